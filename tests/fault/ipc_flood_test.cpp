// The single-instance listener under a flood of connections that send garbage or nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/ipc.hpp"

namespace tarvel::ipc {
namespace {

using namespace std::chrono_literals;

constexpr int kConnections = 1000;
constexpr int kClients = 4;
constexpr int kShowEvery = 100;  // every hundredth connection sends a real "show"

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Connects, sends `bytes` (nothing when empty), hangs up its side and waits at most 5 seconds
// for the listener to close the connection; true once it has.
bool served(std::uint16_t port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in address = loopback(port);
    bool closed = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char byte;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        // A close with bytes left unread resets the connection; only a time-out means the
        // listener did not serve it.
        closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    ::close(fd);
    return closed;
}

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
    const std::uint16_t port = free_port();
    const auto listener = become_primary(
        [&] {
            const std::lock_guard lock(mutex);
            ++shows;
            changed.notify_all();
        },
        port);
    ASSERT_TRUE(listener);

    // A few clients at a time, as many as the listener's queue holds.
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
                if (served(port, bytes)) ++served_count;
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(served_count, kConnections);

    // Served one after another: once the last show has been seen, the flood is through.
    ASSERT_TRUE(notify_primary(port));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return shows >= sent_shows + 1; }));
    EXPECT_EQ(shows, sent_shows + 1);
}

}  // namespace
}  // namespace tarvel::ipc
