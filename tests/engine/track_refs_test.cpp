/*
 * Fills TrackRefs with crate, path and optional size, reads them back through its iterators, and
 * compares one filled by add with others made from braced lists.
 */
#include "engine/track_refs.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tarvel {
namespace {

// Crate names shared by neighbours, a crate that comes back, empty texts, and sizes that
// start only after the first references.
const std::vector<TrackRef> kRefs = {
    {"", "", std::nullopt},
    {"", "a.mp3", std::nullopt},
    {"House", "h/1.mp3", std::nullopt},
    {"House", "h/2.mp3", 0},
    {"Deep", "", 7},
    {"House", "h/1.mp3", std::nullopt},
    {"House", "h/3.mp3", 9},
};

TEST(TrackRefs, GiveBackEachReferenceAsItWasAdded) {
    // Each prefix is built afresh: counts 0 to 3 hold no size at all, and count 4 brings the
    // first, which is 0.
    for (std::size_t count = 0; count <= kRefs.size(); ++count) {
        const std::vector<TrackRef> added(kRefs.begin(), kRefs.begin() + count);
        TrackRefs refs;
        for (const TrackRef& ref : added) refs.add(ref.crate, ref.path, ref.size);
        EXPECT_EQ(refs.size(), count);
        EXPECT_EQ(std::vector<TrackRef>(refs.begin(), refs.end()), added) << count;
    }
}

TEST(TrackRefs, AreEqualWhenEveryReferenceIs) {
    const TrackRefs unmeasured = {{"A", "a.mp3", std::nullopt}, {"A", "b.mp3", std::nullopt}};
    TrackRefs built;
    built.add("A", "a.mp3");
    built.add("A", "b.mp3");
    EXPECT_EQ(built, unmeasured);
    // A size of 0 is a measured size, so it must not equal an absent one.
    EXPECT_NE(unmeasured, (TrackRefs{{"A", "a.mp3", std::nullopt}, {"A", "b.mp3", 0}}));
    EXPECT_NE(unmeasured, (TrackRefs{{"A", "a.mp3", std::nullopt}, {"B", "b.mp3", std::nullopt}}));
    // Matching first references are not enough: the lengths must agree too.
    EXPECT_NE(unmeasured, (TrackRefs{{"A", "a.mp3", std::nullopt}}));
}

}  // namespace
}  // namespace tarvel
