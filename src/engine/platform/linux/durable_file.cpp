/*
 * Writes new files and makes their bytes durable through file descriptors. write_new_file can
 * flush the file itself; with `sync` false the caller can flush later, through flush_file for one
 * file or flush_file_system for many at once. replace_file then puts a file under its final name,
 * but flushes nothing itself.
 */
#include "engine/platform/durable_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tarvel::platform {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

// Opens `path` with `flags` for `flush`; `opening` and `flushing` name their failures.
void flush_through(const std::filesystem::path& path, int flags, int (*flush)(int fd),
                   const char* opening, const char* flushing) {
    // Read-only access is enough for both flushes. O_DIRECTORY in `flags` makes anything but a
    // folder fail here with ENOTDIR.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) fail(opening, path, errno);
    if (flush(fd) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        fail(flushing, path, error);
    }
    ::close(fd);
}

}  // namespace

void write_new_file(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                    bool sync) {
    // O_EXCL makes an existing name fail with EEXIST, even a dangling link, so no file is ever
    // overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create file", path, errno);
    // A megabyte at a time: one write of tens of megabytes takes the kernel several times as
    // long as the same bytes in smaller writes.
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (const std::string_view bytes : pieces) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            // A write may take fewer bytes than offered, so `written` advances by what was taken:
            // a 2.5 MiB piece needs at least three rounds.
            const ssize_t n =
                ::write(fd, bytes.data() + written, std::min(bytes.size() - written, kChunk));
            // Interrupted before any byte was taken; the same range is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int error = errno;
                ::close(fd);
                fail("cannot write file", path, error);
            }
            written += static_cast<std::size_t>(n);
        }
    }
    if ((sync && ::fsync(fd) != 0) || ::close(fd) != 0) fail("cannot write file", path, errno);
}

// fdatasync leaves out metadata not needed to read the data back, such as the modification time.
void flush_file(const std::filesystem::path& path) {
    flush_through(path, 0, ::fdatasync, "cannot open file", "cannot write file");
}

void flush_file_system(const std::filesystem::path& folder) {
    flush_through(folder, O_DIRECTORY, ::syncfs, "cannot open folder", "cannot flush file system");
}

// The rename replaces an existing `to` in one step; across file systems it fails.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::rename(from, to);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& error) noexcept {
    std::filesystem::rename(from, to, error);
}

// A missing file gives no error.
std::error_code remove_file(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    return error;
}

}  // namespace tarvel::platform
