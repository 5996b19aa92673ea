// Advisory file locks with flock: a lock belongs to the open file, so it ends with the last
// descriptor of it, which the system closes when the process dies.
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "engine/platform/platform.hpp"

namespace tarvel::platform {

LockHandle open_lock_file(const std::string& path) {
    // Close-on-exec, so that a program started from here never keeps the lock alive.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw std::filesystem::filesystem_error("cannot open the lock file", path,
                                                std::error_code(errno, std::generic_category()));
    }
    return fd;
}

bool lock_file(LockHandle handle, bool wait) {
    while (::flock(handle, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        throw std::system_error(errno, std::generic_category(), "cannot lock the lock file");
    }
    return true;
}

void close_lock_file(LockHandle handle) noexcept {
    ::close(handle);
}

}  // namespace tarvel::platform
