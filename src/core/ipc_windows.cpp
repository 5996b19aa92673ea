// The single-instance channel over Winsock. The listener waits on socket events beside the
// stop event, so it can be stopped at once.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/ipc.hpp"
#include "core/ipc_system.hpp"
#include "core/logging.hpp"
#include "engine/log.hpp"

namespace tarvel::ipc {

namespace {

// Winsock is started once for the life of the process.
bool winsock_started() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, HOST, &address.sin_addr);
    return address;
}

// A socket event, closed with the object.
class SocketEvent {
  public:
    SocketEvent() : event_(::WSACreateEvent()) {
        if (event_ == WSA_INVALID_EVENT) {
            throw std::system_error(::WSAGetLastError(), std::system_category(),
                                    "cannot make a socket event");
        }
    }
    ~SocketEvent() { ::WSACloseEvent(event_); }
    SocketEvent(const SocketEvent&) = delete;
    SocketEvent& operator=(const SocketEvent&) = delete;

    // Signals the event on `events` of `socket` (which becomes non-blocking).
    void select(SOCKET socket, long events) {
        if (::WSAEventSelect(socket, event_, events) != 0) {
            throw std::system_error(::WSAGetLastError(), std::system_category(),
                                    "cannot wait for a socket");
        }
    }
    // Clears what was signalled, so the next wait waits for news.
    void reset(SOCKET socket) {
        WSANETWORKEVENTS seen;
        ::WSAEnumNetworkEvents(socket, event_, &seen);
    }
    WSAEVENT handle() const { return event_; }

  private:
    WSAEVENT event_;
};

}  // namespace

// Exclusive use keeps any other program from binding the port while we hold it; a system without
// the option falls back to address reuse, which still refuses a second listener.
std::optional<Socket> claim_port(std::uint16_t port) {
    if (!winsock_started()) return std::nullopt;
    const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return std::nullopt;
    const BOOL on = TRUE;
    const auto* option = reinterpret_cast<const char*>(&on);
    if (::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, option, sizeof on) != 0) {
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, option, sizeof on);
    }
    const sockaddr_in address = loopback_address(port);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, kBacklog) != 0) {
        ::closesocket(socket);
        return std::nullopt;
    }
    return socket;
}

void close_socket(Socket socket) {
    ::closesocket(socket);
}

bool notify_primary(std::uint16_t port) {
    if (!winsock_started()) return false;
    const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return false;
    bool sent = false;
    try {
        SocketEvent connected;
        connected.select(socket, FD_CONNECT);
        const sockaddr_in address = loopback_address(port);
        const bool started =
            ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
            ::WSAGetLastError() == WSAEWOULDBLOCK;
        const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout);
        WSANETWORKEVENTS seen{};
        if (started &&
            ::WaitForSingleObject(connected.handle(), static_cast<DWORD>(timeout.count())) ==
                WAIT_OBJECT_0 &&
            ::WSAEnumNetworkEvents(socket, connected.handle(), &seen) == 0 &&
            (seen.lNetworkEvents & FD_CONNECT) && seen.iErrorCode[FD_CONNECT_BIT] == 0) {
            // Four bytes always fit a fresh connection's buffer, so the send never waits.
            sent = ::send(socket, kShow.data(), static_cast<int>(kShow.size()), 0) ==
                   static_cast<int>(kShow.size());
        }
    } catch (const std::system_error&) {
        sent = false;
    }
    ::closesocket(socket);
    return sent;
}

void PrimaryListener::serve() {
    const auto log = logger("tarvel.ipc");
    try {
        SocketEvent incoming;
        incoming.select(socket_, FD_ACCEPT);
        while (stop_.wait_readable(incoming.handle()) == StopPipe::Wait::ready) {
            incoming.reset(socket_);
            const SOCKET connection = ::accept(socket_, nullptr, nullptr);
            if (connection == INVALID_SOCKET) {
                const int error = ::WSAGetLastError();
                if (error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAEINTR) {
                    continue;
                }
                log->warn("the single-instance listener stopped: {}",
                          std::system_category().message(error));
                return;
            }
            serve_connection(connection);
            ::closesocket(connection);
        }
    } catch (...) {
        log_failure(*log, "the single-instance listener stopped");
    }
}

void PrimaryListener::serve_connection(Socket connection) {
    // An accepted socket takes over the listener's event selection: give it its own.
    SocketEvent readable;
    readable.select(connection, FD_READ | FD_CLOSE);
    if (stop_.wait_readable(readable.handle(), kTimeout) != StopPipe::Wait::ready) return;
    char message[kLargestMessage];
    const int size = ::recv(connection, message, sizeof message, 0);
    if (size > 0) handle_message(std::string_view(message, static_cast<std::size_t>(size)));
}

}  // namespace tarvel::ipc
