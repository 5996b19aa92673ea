#include "core/ipc.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace tarvel::ipc {
namespace {

using namespace std::chrono_literals;

// The few socket calls that differ between Winsock and POSIX.
#ifdef _WIN32
using Socket = SOCKET;
const bool winsock_started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
void close_socket(Socket socket) {
    ::closesocket(socket);
}
void set_receive_limit(Socket socket, std::chrono::seconds limit) {
    const DWORD milliseconds = static_cast<DWORD>(limit.count() * 1000);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
                 sizeof milliseconds);
}
bool send_all_then_end(Socket socket, const std::string& bytes) {
    const bool sent = ::send(socket, bytes.data(), static_cast<int>(bytes.size()), 0) ==
                      static_cast<int>(bytes.size());
    ::shutdown(socket, SD_SEND);
    return sent;
}
bool connection_was_reset() {
    return ::WSAGetLastError() == WSAECONNRESET;
}
#else
using Socket = int;
void close_socket(Socket socket) {
    ::close(socket);
}
void set_receive_limit(Socket socket, std::chrono::seconds limit) {
    const timeval value{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}
bool send_all_then_end(Socket socket, const std::string& bytes) {
    const bool sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(bytes.size());
    ::shutdown(socket, SHUT_WR);
    return sent;
}
bool connection_was_reset() {
    return errno == ECONNRESET;
}
#endif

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
    const Socket socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size), 0);
    close_socket(socket);
    return ntohs(address.sin_port);
}

// A client connection that waits at most 5 seconds for anything it reads.
class Client {
  public:
    explicit Client(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        set_receive_limit(socket_, 5s);
        const sockaddr_in address = loopback(port);
        connected_ =
            ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close_socket(socket_); }

    bool connected() const { return connected_; }
    void send_all_and_finish(const std::string& bytes) {
        ASSERT_TRUE(send_all_then_end(socket_, bytes));
    }
    // True once the listener has closed the connection (it has then handled the message); a
    // close with bytes left unread resets the connection.
    bool closed_by_listener() {
        char byte;
        const auto got = ::recv(socket_, &byte, 1, 0);
        return got == 0 || (got < 0 && connection_was_reset());
    }

  private:
    Socket socket_;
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
