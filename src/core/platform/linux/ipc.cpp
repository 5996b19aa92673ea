// The single-instance channel over a Unix-domain socket. A lock file beside the socket tells who
// serves it, so a socket left by a killed instance is replaced rather than taken for a live one.
#include "core/ipc.hpp"
#include "core/ipc_system.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/logging.hpp"
#include "engine/config.hpp"
#include "engine/log.hpp"
#include "engine/paths.hpp"

namespace tarvel::ipc {

// Owns the listening socket, the lock and the socket file for as long as this instance is the
// primary.
struct PrimaryListener::Channel {
    Channel(int socket, platform::LockHandle lock, std::string path)
        : socket(socket), lock(lock), path(std::move(path)) {}
    // The order matters: were the lock released first, a new instance could take it and bind its
    // own socket at the path, and the unlink would then remove that live socket.
    ~Channel() {
        ::close(socket);
        ::unlink(path.c_str());  // while the lock still says it is ours
        platform::close_lock_file(lock);
    }
    // A copy would close the same descriptor and lock twice.
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int socket;
    platform::LockHandle lock;
    std::string path;
};

// Stands after Channel's definition because delete needs the complete type to run the destructor.
void PrimaryListener::CloseChannel::operator()(Channel* channel) const noexcept {
    delete channel;
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so call it before anything else that may change it.
std::string system_error_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Fails when the path would leave no room for a terminating zero, which comes from clearing the
// address first. With Linux's 108-byte sun_path, 107 bytes fit and 108 are refused.
bool socket_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Whether the process at the other end runs as this process's user.
bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// A folder of this user's own that nobody else may write into.
bool is_private_folder(const std::string& path) {
    struct stat folder{};
    return !path.empty() && ::stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
           folder.st_uid == ::geteuid() && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An accepted connection that has not spoken yet. It doesn't close fd itself; serve() does.
struct Pending {
    int fd;
    Clock::time_point deadline;
};

}  // namespace

// Every instance has to arrive at the same path to find the others. With a runtime folder
// /run/user/1000 of mode 0700, the name "x" gives /run/user/1000/x.sock; with mode 0770 the folder
// is passed over for app_dir().
Endpoint user_endpoint(std::string_view name) {
    const std::string runtime = platform::env_var("XDG_RUNTIME_DIR");
    const std::filesystem::path folder = is_private_folder(runtime) ? to_fs_path(runtime) : app_dir();
    return {path_text(folder / (std::string(name) + ".sock"))};
}

// The lock decides who is primary, so it is taken before the socket path is touched. Only its
// holder may treat a socket found there as stale and remove it.
ChannelClaim claim_channel(const Endpoint& endpoint) {
    const std::string& path = endpoint.name;
    sockaddr_un address;
    if (!socket_address(path, address)) return Unavailable{"the socket path is too long: " + path};
    platform::LockHandle lock;
    bool taken = false;
    try {
        lock = platform::open_lock_file(path + ".lock");
        // The inner catch closes the lock file that was opened; the outer one also covers a failed
        // open, where there is nothing to close.
        try {
            taken = platform::lock_file(lock, false);
        } catch (...) {
            platform::close_lock_file(lock);
            throw;
        }
    } catch (const std::exception& error) {
        return Unavailable{error.what()};
    }
    if (!taken) {
        platform::close_lock_file(lock);
        return HeldElsewhere{};
    }
    // Failures past this point must release the lock, or later claims would report the channel as
    // held elsewhere.
    const auto give_up = [&](const std::string& reason) {
        platform::close_lock_file(lock);
        return Unavailable{reason};
    };
    struct stat found{};
    // lstat judges a symbolic link itself, so a link is refused rather than followed. A stale
    // socket has to go because bind fails on an existing path.
    if (::lstat(path.c_str(), &found) == 0) {
        if (!S_ISSOCK(found.st_mode)) return give_up(path + " is taken by something else");
        ::unlink(path.c_str());  // left by an instance that is gone
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return give_up(system_error_text("cannot make a socket"));
    // Nobody can connect before listen, so the permissions are already narrowed when the first
    // connection is possible.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, kBacklog) != 0) {
        // Taken before close and unlink, which may overwrite errno.
        const std::string reason = system_error_text("cannot listen on " + path);
        ::close(fd);
        ::unlink(path.c_str());
        return give_up(reason);
    }
    // From here the Channel owns the socket and the lock.
    return PrimaryListener::ChannelHandle(new PrimaryListener::Channel(fd, lock, path));
}

// False covers every failure, including a path too long, no listener, or a listener of another
// user, which is sent nothing.
bool notify_primary(const Endpoint& endpoint) {
    sockaddr_un address;
    if (!socket_address(endpoint.name, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // A local connection is made at once or refused (a full queue too); it never waits.
    const bool sent =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        peer_is_this_user(fd) &&
        ::send(fd, kShow.data(), kShow.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(kShow.size());
    ::close(fd);
    return sent;
}

// Serves up to kMostConnections on one thread, so a silent client doesn't delay the others. The
// listening socket stays open on return; it belongs to the Channel.
void PrimaryListener::serve() {
    const auto log = logger("tarvel.ipc");
    const int listening = channel_->socket;
    std::vector<Pending> pending;
    const auto close_all = [&] {
        for (const Pending& connection : pending) ::close(connection.fd);
    };
    try {
        for (;;) {
            // The stop pipe, the listening socket while there is room, and every connection
            // that has not spoken yet, each until its own deadline.
            std::vector<pollfd> watched{{stop_.stopped(), POLLIN, 0}};
            const bool room = pending.size() < kMostConnections;
            // poll skips a negative descriptor and reports no events for it. The entry stays in
            // place so that pending[i] is always watched[i + 2].
            watched.push_back({room ? listening : -1, POLLIN, 0});
            for (const Pending& connection : pending) watched.push_back({connection.fd, POLLIN, 0});
            int timeout_ms = -1;
            if (!pending.empty()) {
                const auto next = std::min_element(pending.begin(), pending.end(),
                                                   [](const Pending& a, const Pending& b) {
                                                       return a.deadline < b.deadline;
                                                   })->deadline;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
                // The cast drops fractions, so one is added to keep poll from waking just before
                // the deadline and spinning: 1.4 ms left gives 2. A deadline 5 ms past gives
                // max(0, -4) = 0, which doesn't wait.
                timeout_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(
                    0, left.count() + 1));
            }
            if (::poll(watched.data(), watched.size(), timeout_ms) < 0) {
                if (errno == EINTR) continue;
                log->warn("the single-instance listener stopped: {}", std::strerror(errno));
                break;
            }
            // Stopping comes first: messages that are ready in the same round are left unread.
            if (watched[0].revents != 0) break;

            const auto now = Clock::now();
            std::vector<Pending> still;
            for (std::size_t i = 0; i < pending.size(); ++i) {
                const Pending& connection = pending[i];
                // Hang-ups and errors count too; recv then returns at once with 0 or less. This is
                // tested before the deadline, so a message that arrives just in time is still
                // read.
                if (watched[i + 2].revents != 0) {
                    char message[kLargestMessage];
                    const ssize_t size = ::recv(connection.fd, message, sizeof message, 0);
                    if (size > 0) {
                        handle_message(std::string_view(message, static_cast<std::size_t>(size)));
                    }
                    ::close(connection.fd);
                } else if (now >= connection.deadline) {
                    ::close(connection.fd);  // silent for too long
                } else {
                    still.push_back(connection);
                }
            }
            // Replaced only after the pass, since the indexes into watched rely on the old list.
            pending = std::move(still);

            if (watched[1].revents == 0) continue;
            // The listening socket is non-blocking, so accept4 fails once the queue is empty and
            // ends the loop. When the list is full, the rest wait in the queue.
            while (pending.size() < kMostConnections) {
                const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) break;  // nothing more waiting, or it went away
                // Owner-only permissions keep other users out; this also holds where they
                // can't be had.
                if (!peer_is_this_user(connection)) {
                    ::close(connection);
                    continue;
                }
                // The deadline runs from the accept and is never extended.
                pending.push_back({connection, Clock::now() + kTimeout});
            }
        }
    } catch (...) {
        log_failure(*log, "the single-instance listener stopped");
    }
    close_all();
}

}  // namespace tarvel::ipc
