// The single-instance listener under a flood of connections that send garbage or nothing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/ipc.hpp"
#include "support/channel_client.hpp"
#include "support/files.hpp"

namespace tarvel::ipc {
namespace {

using namespace std::chrono_literals;
using testing::served;

constexpr int kConnections = 1000;
constexpr int kClients = 4;
constexpr int kShowEvery = 100;  // every hundredth connection sends a real "show"

// Near misses of the one message, and bytes of any kind.
std::string garbage(std::mt19937& random) {
    using namespace std::string_literals;
    static const std::vector<std::string> near_misses{
        "SHOW", "sho", "show show", "showw", "show\0"s, "\0show"s, "s h o w", "hide", "show!"};
    if (random() % 3 == 0) return near_misses[random() % near_misses.size()];
    std::string bytes(random() % 200, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes == "show" ? "" : bytes;
}

TEST(SingleInstanceFlood, KeepsServingAndOnlyShowCounts) {
    std::mutex mutex;
    std::condition_variable changed;
    int shows = 0;
    const testing::TempDir dir;
    const Endpoint endpoint = testing::test_endpoint(dir.path());
    const Claim claim = become_primary(
        [&] {
            const std::lock_guard lock(mutex);
            ++shows;
            changed.notify_all();
        },
        endpoint);
    ASSERT_EQ(claim.outcome, Claim::Outcome::primary);

    // A few clients at a time.
    std::atomic<int> sent_shows = 0;
    std::atomic<int> served_count = 0;
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            std::mt19937 random(client);
            for (int i = client + 1; i <= kConnections; i += kClients) {
                std::string bytes;
                if (i % kShowEvery == 0) {
                    bytes = i % 200 == 0 ? " show\r\n" : "show";
                    ++sent_shows;
                } else if (i % 2 == 0) {
                    bytes = garbage(random);
                }
                if (served(endpoint, bytes)) ++served_count;
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(served_count, kConnections);

    // Every client waited for its connection to be closed: once this last show has been seen,
    // every show of the flood has been handled.
    ASSERT_TRUE(notify_primary(endpoint));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return shows >= sent_shows + 1; }));
    EXPECT_EQ(shows, sent_shows + 1);
}

}  // namespace
}  // namespace tarvel::ipc
