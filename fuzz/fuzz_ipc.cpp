// Any bytes sent to the single-instance listener, through a real listener on a free loopback
// port (the message check is private to it): only a message that is "show" once ASCII white
// space is stripped from both ends shows the window, and the listener keeps serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/ipc.hpp"

namespace {

constexpr std::size_t kLargestMessage = 64;

std::atomic<int> g_shows = 0;
std::uint16_t g_port = 0;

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
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::abort();
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool is_show(std::string_view message) {
    constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
    const auto first = message.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return false;
    return message.substr(first, message.find_last_not_of(kWhiteSpace) - first + 1) == "show";
}

// Sends the bytes in one write, hangs up its side and waits until the listener has closed the
// connection, which it does once it has handled the message. False when no connection could
// be had for a reason other than the listener: at ten thousand connections a second the
// loopback runs out of address pairs while the listener's closed ones linger.
bool send_and_wait(std::string_view bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in address = loopback(g_port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED) std::abort();  // the listener stopped serving
        ::close(fd);
        return false;
    }
    if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    // A close with bytes left unread resets the connection, which shows as one error or
    // another depending on when it arrives; only a time-out means the listener hung.
    if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) std::abort();
    ::close(fd);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_port = free_port();
    static const auto listener = tarvel::ipc::become_primary([] { ++g_shows; }, g_port);
    if (!listener) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const int before = g_shows;
    if (!send_and_wait(bytes)) return 0;
    // One write of up to 64 bytes arrives whole on loopback, and the listener reads once.
    if (size <= kLargestMessage && g_shows - before != (is_show(bytes) ? 1 : 0)) std::abort();
    if (g_shows - before > 1) std::abort();
    return 0;
}
