#include "core/ipc.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tarvel::ipc {
namespace {

using namespace std::chrono_literals;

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

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port that was free a moment ago, so tests never meet the real instance's port.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A client connection that waits at most 5 seconds for anything it reads.
class Client {
  public:
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const sockaddr_in address = loopback(port);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }

    bool connected() const { return connected_; }
    void send_all_and_finish(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
        ::shutdown(fd_, SHUT_WR);
    }
    // True once the listener has closed the connection (it has then handled the message); a
    // close with bytes left unread resets the connection.
    bool closed_by_listener() {
        char byte;
        const ssize_t got = ::recv(fd_, &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

  private:
    int fd_;
    bool connected_ = false;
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
        Client client(port);
        ASSERT_TRUE(client.connected());
        client.send_all_and_finish(message);
        EXPECT_TRUE(client.closed_by_listener()) << '"' << message << '"';
        expected += shows ? 1 : 0;
        EXPECT_EQ(counter.count(), expected) << '"' << message << '"';
    }
}

TEST(SingleInstance, SilentClientIsDroppedAndTheNextOneIsServed) {
    ShowCounter counter;
    const std::uint16_t port = free_port();
    const auto listener = become_primary(counter.on_show(), port);
    ASSERT_TRUE(listener);

    Client silent(port);
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(notify_primary(port));
    EXPECT_TRUE(silent.closed_by_listener());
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
    Client silent(port);
    ASSERT_TRUE(silent.connected());

    listener.reset();  // must not wait for the silent client
    EXPECT_FALSE(notify_primary(port));
    EXPECT_TRUE(become_primary(counter.on_show(), port));
}

}  // namespace
}  // namespace tarvel::ipc
