#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/platform/platform.hpp"

namespace tarvel::platform {

void open_path(const std::string& path) {
    // The opener runs as a grandchild, so it never lingers as a zombie of this process.
    const pid_t child = ::fork();
    if (child < 0) throw std::system_error(errno, std::generic_category(), "cannot start xdg-open");
    if (child == 0) {
        if (::fork() == 0) {
            const char* argv[] = {"xdg-open", path.c_str(), nullptr};
            ::execvp(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace tarvel::platform
