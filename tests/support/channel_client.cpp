/*
 * Talks to a single-instance listener as a client, over a named pipe on Windows and a Unix socket
 * elsewhere. Both versions keep the system's handle as an integer, so the header needs no system
 * types. The calls go in one order: connect in the constructor, send_and_finish, then await_end,
 * which tells a close from stray bytes or silence. served runs that whole path for one message.
 */
#include "support/channel_client.hpp"

#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "engine/paths.hpp"

namespace tarvel::testing {

#ifdef _WIN32

namespace {

HANDLE pipe_of(std::uintptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

ChannelClient::ChannelClient(const ipc::Endpoint& endpoint, std::chrono::milliseconds read_limit)
    : handle_(reinterpret_cast<std::uintptr_t>(INVALID_HANDLE_VALUE)), read_limit_(read_limit) {
    const std::wstring name = to_fs_path(endpoint.name).wstring();
    // Opened for overlapped calls, because await_end needs a read it can give up after a time
    // limit.
    const HANDLE pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    handle_ = reinterpret_cast<std::uintptr_t>(pipe);
    connected_ = pipe != INVALID_HANDLE_VALUE;
}

ChannelClient::~ChannelClient() {
    if (connected_) ::CloseHandle(pipe_of(handle_));
}

bool ChannelClient::send_and_finish(std::string_view bytes) {
    if (!connected_) return false;
    // Nothing is written for an empty message, as a zero-byte write on a pipe can reach the reader
    // as a message of its own.
    if (bytes.empty()) return true;
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    const bool done =
        ::WriteFile(pipe_of(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                    &overlapped) ||
        ::GetLastError() == ERROR_IO_PENDING;
    // Waits until the write has finished, however long that takes; read_limit_ applies to reads
    // alone.
    const bool sent = done && ::GetOverlappedResult(pipe_of(handle_), &overlapped, &written, TRUE);
    ::CloseHandle(overlapped.hEvent);
    return sent && written == bytes.size();
}

ChannelClient::Ending ChannelClient::await_end() {
    char byte;
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE pipe = pipe_of(handle_);
    DWORD read = 0;
    // Stays closed when the read fails or ends without a byte, which is how a pipe reports that
    // the other end has gone.
    Ending ending = Ending::closed;
    if (::ReadFile(pipe, &byte, 1, nullptr, &overlapped) ||
        ::GetLastError() == ERROR_IO_PENDING) {
        // After a time-out the read is cancelled and then waited for, because the system may still
        // write to byte and overlapped, which live in this stack frame.
        if (::WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(read_limit_.count())) !=
            WAIT_OBJECT_0) {
            ::CancelIoEx(pipe, &overlapped);
            ::GetOverlappedResult(pipe, &overlapped, &read, TRUE);
            ending = Ending::timed_out;
        } else if (::GetOverlappedResult(pipe, &overlapped, &read, FALSE) && read > 0) {
            ending = Ending::got_bytes;
        }
    }
    ::CloseHandle(overlapped.hEvent);
    return ending;
}

#else

ChannelClient::ChannelClient(const ipc::Endpoint& endpoint, std::chrono::milliseconds read_limit)
    : handle_(static_cast<std::uintptr_t>(-1)), read_limit_(read_limit) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Stored before connecting, so that the destructor closes the socket even when the connection
    // fails.
    handle_ = static_cast<std::uintptr_t>(fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves the last byte of the zeroed field alone, which keeps the path terminated.
    std::strncpy(address.sun_path, endpoint.name.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

ChannelClient::~ChannelClient() {
    if (handle_ != static_cast<std::uintptr_t>(-1)) ::close(static_cast<int>(handle_));
}

bool ChannelClient::send_and_finish(std::string_view bytes) {
    const int fd = static_cast<int>(handle_);
    if (!connected_) return false;
    // MSG_NOSIGNAL turns a listener that has already hung up into a failed send; otherwise SIGPIPE
    // would end the test program.
    if (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                              static_cast<ssize_t>(bytes.size())) {
        return false;
    }
    // Closes the sending half only: the listener sees the end of the message, while await_end can
    // still read.
    return ::shutdown(fd, SHUT_WR) == 0;
}

ChannelClient::Ending ChannelClient::await_end() {
    const int fd = static_cast<int>(handle_);
    pollfd readable{fd, POLLIN, 0};
    // Returns 0 only on a time-out; a hang-up also wakes it, and the read below then sorts out
    // which ending it was.
    if (::poll(&readable, 1, static_cast<int>(read_limit_.count())) == 0) return Ending::timed_out;
    char byte;
    // Both 0, an orderly close, and -1, such as a reset after bytes were left unread, count as
    // closed.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) > 0 ? Ending::got_bytes : Ending::closed;
}

#endif

bool served(const ipc::Endpoint& endpoint, std::string_view bytes) {
    ChannelClient client(endpoint);
    return client.connected() && client.send_and_finish(bytes) &&
           client.await_end() == ChannelClient::Ending::closed;
}

}  // namespace tarvel::testing
