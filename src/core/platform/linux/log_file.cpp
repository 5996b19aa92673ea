/*
 * Opens the shared log for appending, writes flushed lines to it, and tells whether the process
 * has a standard output.
 */
#include "core/platform/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvel::platform {

std::FILE* open_shared_log(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) {
        throw std::filesystem::filesystem_error("cannot open the log file", path,
                                                std::error_code(errno, std::generic_category()));
    }
    return file;
}

// The file's append mode puts each line's one write at the end.
void append_line(std::FILE* file, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

bool has_standard_output() {
    // F_GETFD fails on a closed descriptor; output redirected to a file still counts.
    return ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

}  // namespace tarvel::platform
