#include "engine/ordered_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace tarvel {
namespace {

using Map = OrderedMap<std::string, int>;

std::vector<std::string> keys_of(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) keys.push_back(key);
    return keys;
}

TEST(OrderedMapTest, KeepsTheOrderOfFirstInsertion) {
    Map map{{"b", 1}, {"a", 2}, {"c", 3}};
    map.set("a", 20);  // in place
    map["d"] = 4;
    EXPECT_TRUE(map.erase("b"));
    EXPECT_FALSE(map.erase("b"));
    map.set("b", 10);  // back, at the end
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "c", "d", "b"}));
    EXPECT_EQ(*map.find("a"), 20);
    EXPECT_EQ(map.find("e"), nullptr);
}

// Many keys added and erased at random, against std::map: every key must stay findable
// after the erasures before it, the index growing and the map copied or moved.
TEST(OrderedMapTest, FindsEveryKeyThroughErasuresGrowthCopiesAndMoves) {
    std::mt19937 random(7);
    Map map;
    std::map<std::string, int> expected;
    for (int step = 0; step < 20000; ++step) {
        const std::string key = "Crate " + std::to_string(random() % 3000);
        if (random() % 3 == 0) {
            EXPECT_EQ(map.erase(key), expected.erase(key) == 1);
        } else {
            map.set(key, step);
            expected[key] = step;
        }
        if (step % 5000 == 0) map = Map(map);
        if (step % 7000 == 0) map = Map(std::move(map));
    }
    ASSERT_EQ(map.size(), expected.size());
    for (int k = 0; k < 3000; ++k) {
        const std::string key = "Crate " + std::to_string(k);
        const auto found = expected.find(key);
        const int* value = map.find(key);
        ASSERT_EQ(value != nullptr, found != expected.end()) << key;
        if (value) {
            EXPECT_EQ(*value, found->second) << key;
        }
    }
}

}  // namespace
}  // namespace tarvel
