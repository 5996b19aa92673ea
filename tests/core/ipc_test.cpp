#include "core/ipc.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "support/loopback.hpp"

namespace tarvel::ipc {
namespace {

using namespace std::chrono_literals;
using testing::free_port;
using testing::LoopbackClient;

struct ShowCounter {
    std::mutex mutex;
    std::condition_variable changed;
    int shows = 0;

    std::function<void()> on_show() {
        return [this] {
            const std::lock_guard lock(mutex);
            ++shows;
            changed.notify_all();
        };
    }
    int count() {
        const std::lock_guard lock(mutex);
        return shows;
    }
    bool wait_for(int expected) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return shows >= expected; });
    }
};

TEST(SingleInstance, AcceptsExactlyShowWithSurroundingWhiteSpace) {
    const struct {
        std::string message;
        bool shows;
    } cases[] = {
        {"show", true},       {" show\n", true},
        {"\tshow\r\n", true}, {"\v show \f", true},
        {"SHOW", false},      {"shows", false},
        {"show now", false},  {"", false},
        {"sh", false},        {std::string(70, ' ') + "show", false},
    };
    ShowCounter counter;
    const std::uint16_t port = free_port();
    const auto listener = become_primary(counter.on_show(), port);
    ASSERT_TRUE(listener);

    int expected = 0;
    for (const auto& [message, shows] : cases) {
        LoopbackClient client(port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send_and_finish(message));
        EXPECT_EQ(client.await_end(), LoopbackClient::Ending::closed) << '"' << message << '"';
        expected += shows ? 1 : 0;
        EXPECT_EQ(counter.count(), expected) << '"' << message << '"';
    }
}

TEST(SingleInstance, SilentClientIsDroppedAndTheNextOneIsServed) {
    ShowCounter counter;
    const std::uint16_t port = free_port();
    const auto listener = become_primary(counter.on_show(), port);
    ASSERT_TRUE(listener);

    LoopbackClient silent(port);
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(notify_primary(port));
    EXPECT_EQ(silent.await_end(), LoopbackClient::Ending::closed);
    EXPECT_TRUE(counter.wait_for(1));
}

TEST(SingleInstance, EveryNotificationGivesOneShow) {
    ShowCounter counter;
    const std::uint16_t port = free_port();
    const auto listener = become_primary(counter.on_show(), port);
    ASSERT_TRUE(listener);

    EXPECT_TRUE(notify_primary(port));
    EXPECT_TRUE(notify_primary(port));
    EXPECT_TRUE(counter.wait_for(2));
}

TEST(SingleInstance, SecondStartFailsAndAsksTheFirstToShow) {
    ShowCounter first;
    ShowCounter second;
    const std::uint16_t port = free_port();
    const auto listener = become_primary(first.on_show(), port);
    ASSERT_TRUE(listener);

    EXPECT_FALSE(become_primary(second.on_show(), port));
    EXPECT_TRUE(first.wait_for(1));
    EXPECT_EQ(second.count(), 0);
}

TEST(SingleInstance, StoppedListenerFreesThePortAtOnce) {
    ShowCounter counter;
    const std::uint16_t port = free_port();
    auto listener = become_primary(counter.on_show(), port);
    ASSERT_TRUE(listener);
    LoopbackClient silent(port);
    ASSERT_TRUE(silent.connected());

    listener.reset();  // must not wait for the silent client
    EXPECT_FALSE(notify_primary(port));
    EXPECT_TRUE(become_primary(counter.on_show(), port));
}

}  // namespace
}  // namespace tarvel::ipc
