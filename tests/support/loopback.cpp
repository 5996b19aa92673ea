/*
 * Plain TCP on the loopback address for tests of a local listener, with the differences between
 * Winsock and POSIX kept in a few helpers at the top. free_port finds a port to listen on, and
 * LoopbackClient connects, sends and then reads once to learn how the connection ended. The
 * helpers that look at the last error must run straight after the call that failed, before another
 * call can replace it.
 */
#include "support/loopback.hpp"

#include <cerrno>
#include <stdexcept>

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

namespace tarvel::testing {

namespace {

// The few socket calls that differ between Winsock and POSIX.
#ifdef _WIN32
using Socket = SOCKET;
using Length = int;
constexpr int SEND_FLAGS = 0;
constexpr int HANG_UP = SD_SEND;

// Runs while the program's globals are set up, because Winsock calls fail until WSAStartup has
// been called.
const bool winsock_started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();

void close_socket(Socket socket) {
    ::closesocket(socket);
}
void set_read_limit(Socket socket, std::chrono::seconds limit) {
    // Winsock takes this limit as a count of milliseconds, so 5 seconds become 5000; POSIX takes a
    // timeval.
    const DWORD milliseconds = static_cast<DWORD>(limit.count() * 1000);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
                 sizeof milliseconds);
}
bool last_error_is_refusal() {
    return ::WSAGetLastError() == WSAECONNREFUSED;
}
bool last_error_is_time_out() {
    return ::WSAGetLastError() == WSAETIMEDOUT;
}
#else
using Socket = int;
using Length = socklen_t;
// Without this flag, sending to a peer that has hung up would raise SIGPIPE and end the test
// program.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
constexpr int HANG_UP = SHUT_WR;

void close_socket(Socket socket) {
    ::close(socket);
}
void set_read_limit(Socket socket, std::chrono::seconds limit) {
    const timeval value{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}
bool last_error_is_refusal() {
    return errno == ECONNREFUSED;
}
bool last_error_is_time_out() {
    // A read that passes SO_RCVTIMEO reports one of these, not ETIMEDOUT.
    return errno == EAGAIN || errno == EWOULDBLOCK;
}
#endif

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Socket socket_of(std::uintptr_t handle) {
    return static_cast<Socket>(handle);
}

}  // namespace

std::uint16_t free_port() {
    const Socket socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 asks the system to choose a free port at bind; getsockname then writes the chosen one
    // into address.
    sockaddr_in address = loopback(0);
    Length size = sizeof address;
    const bool found = ::bind(socket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    // Closed before the port is returned, so that the caller can bind it. Nothing reserves it from
    // here on, so it should be used soon.
    close_socket(socket);
    if (!found) throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

LoopbackClient::LoopbackClient(std::uint16_t port, std::chrono::seconds read_limit)
    : socket_(static_cast<std::uintptr_t>(::socket(AF_INET, SOCK_STREAM, 0))) {
    set_read_limit(socket_of(socket_), read_limit);
    const sockaddr_in address = loopback(port);
    connected_ = ::connect(socket_of(socket_), reinterpret_cast<const sockaddr*>(&address),
                           sizeof address) == 0;
    // The error is looked at only after a failed connect, as a successful one leaves an older
    // value in place.
    refused_ = !connected_ && last_error_is_refusal();
}

LoopbackClient::~LoopbackClient() {
    close_socket(socket_of(socket_));
}

bool LoopbackClient::send_and_finish(std::string_view bytes) {
    // An empty message skips the call and counts as 0 bytes sent, which equals its size and so
    // gives true.
    const long long sent = bytes.empty() ? 0
                                         : ::send(socket_of(socket_), bytes.data(),
                                                  static_cast<int>(bytes.size()), SEND_FLAGS);
    ::shutdown(socket_of(socket_), HANG_UP);
    return sent == static_cast<long long>(bytes.size());
}

LoopbackClient::Ending LoopbackClient::await_end() {
    char byte;
    // Waits at most the limit set in the constructor. A result of 0 is an orderly close, and an
    // error other than a time-out, such as a reset, counts as closed too.
    const auto got = ::recv(socket_of(socket_), &byte, 1, 0);
    if (got > 0) return Ending::got_bytes;
    return got < 0 && last_error_is_time_out() ? Ending::timed_out : Ending::closed;
}

bool served(std::uint16_t port, std::string_view bytes) {
    LoopbackClient client(port);
    if (!client.connected()) return false;
    // The result is left aside: a listener may close before it has taken the whole message, and
    // that still counts as served.
    client.send_and_finish(bytes);
    return client.await_end() == LoopbackClient::Ending::closed;
}

}  // namespace tarvel::testing
