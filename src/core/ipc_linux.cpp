// The single-instance channel over POSIX sockets.
#include "core/ipc.hpp"
#include "core/ipc_system.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/logging.hpp"
#include "engine/log.hpp"

namespace tarvel::ipc {

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, HOST, &address.sin_addr);
    return address;
}

// Tells errors that concern one waiting connection or a passing moment from those that end the
// listener: serve() goes back to waiting on these and stops on any other, such as EMFILE.
bool accept_failure_is_passing(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
           error == EPROTO;
}

// Finishes a connect that returned EINPROGRESS. POLLOUT only says that the attempt has ended, well
// or badly, so SO_ERROR has to tell which. A timeout (2000 ms) or a failed poll counts as not
// connected.
bool wait_connected(int fd) {
    pollfd connecting{fd, POLLOUT, 0};
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout);
    if (::poll(&connecting, 1, static_cast<int>(timeout.count())) != 1) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

// On success the caller owns the listening socket. Every failure gives nullopt, so a port in use
// can't be told from other errors.
std::optional<Socket> claim_port(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    // The system has no exclusive-use option; address reuse still refuses a second listener.
    const int on = 1;
    const sockaddr_in address = loopback_address(port);
    // The option must be set before bind to count. It lets the port be claimed again while old
    // connections on it linger in TIME_WAIT.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kBacklog) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

void close_socket(Socket socket) {
    ::close(socket);
}

// True means that the kernel took the whole message, not that the primary has read it.
bool notify_primary(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const sockaddr_in address = loopback_address(port);
    bool sent = false;
    const int connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno is read only when connect has failed, and before any other call can change it.
    if (connected == 0 || (errno == EINPROGRESS && wait_connected(fd))) {
        // Four bytes always fit a fresh connection's buffer, so the send never waits.
        sent = ::send(fd, kShow.data(), kShow.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(kShow.size());
    }
    ::close(fd);
    return sent;
}

void PrimaryListener::serve() {
    const auto log = logger("tarvel.ipc");
    try {
        while (stop_.wait_readable(socket_) == StopPipe::Wait::ready) {
            // On Linux the accepted socket doesn't inherit the listener's non-blocking mode, hence
            // MSG_DONTWAIT in serve_connection().
            const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (accept_failure_is_passing(errno)) continue;
                log->warn("the single-instance listener stopped: {}", std::strerror(errno));
                return;
            }
            serve_connection(connection);
            ::close(connection);
        }
    } catch (...) {
        log_failure(*log, "the single-instance listener stopped");
    }
}

// Reads once and leaves closing to serve(). Connections are served in turn, so a silent one holds
// up the rest until kTimeout. Bytes past the first 64 are never looked at, and a peer that closes
// without sending gives size 0 and no message.
void PrimaryListener::serve_connection(int connection) {
    if (stop_.wait_readable(connection, kTimeout) != StopPipe::Wait::ready) return;
    char message[kLargestMessage];
    const ssize_t size = ::recv(connection, message, sizeof message, MSG_DONTWAIT);
    if (size > 0) handle_message(std::string_view(message, static_cast<std::size_t>(size)));
}

}  // namespace tarvel::ipc
