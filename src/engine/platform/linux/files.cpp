/*
 * Answers questions about paths with stat calls and reads regular files through a descriptor that
 * InputFile owns from constructor to destructor. The path functions report failure in their
 * results, while InputFile throws filesystem_error with the path it keeps for that purpose. Calls
 * that InputFile makes after opening use the descriptor, so they stay with the same file even if
 * its path is renamed or replaced.
 */
#include "engine/platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvel::platform {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

// Holds before the epoch too, as tv_nsec counts forward: -1 s and 500'000'000 ns give
// -500'000'000.
std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A link shows up only in a mode from lstat, since stat reports the link's target.
PathKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return PathKind::file;
    if (S_ISDIR(mode)) return PathKind::folder;
    if (S_ISLNK(mode)) return PathKind::link;
    return PathKind::other;
}

}  // namespace

PathStatus path_status(const std::filesystem::path& path, Links links, std::error_code* error) {
    struct stat info {};
    const int result =
        links == Links::followed ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0) {
        // Nothing at the path, or a parent that is not a folder, is an answer and not a failure:
        // `error` stays untouched. Other causes, such as a folder that may not be searched, give
        // `unknown`.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        if (error) *error = std::error_code(errno, std::generic_category());
        return {PathKind::unknown};
    }
    const PathKind kind = kind_of(info.st_mode);
    // Only regular files report a size; for the other kinds it is 0.
    return {kind, kind == PathKind::file ? static_cast<std::uint64_t>(info.st_size) : 0,
            nanoseconds(info.st_mtim)};
}

// Inode numbers are unique only within one file system, hence the device beside them. stat follows
// links, so a link to a folder has that folder's identity.
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino)};
}

// Opened without waiting: a FIFO in a file's place would otherwise block until a writer came.
InputFile::InputFile(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), path_(path) {
    if (fd_ < 0) fail("cannot open file", path, errno);
    struct stat info {};
    // Checked on the open descriptor, not the path, so the file examined is the one later read.
    // Opening a folder read-only succeeds, so it has to be turned down here.
    const int error = ::fstat(fd_, &info) != 0 ? errno
                      : S_ISREG(info.st_mode) ? 0
                      : S_ISDIR(info.st_mode) ? EISDIR
                                              : EINVAL;
    // The destructor does not run when the constructor throws, so the descriptor is closed here.
    if (error != 0) {
        ::close(fd_);
        fail("cannot read file", path, error);
    }
}

InputFile::~InputFile() {
    ::close(fd_);
}

// Asked anew at each call, so it follows a file that grows or shrinks.
std::uint64_t InputFile::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) fail("cannot read file", path_, errno);
    return static_cast<std::uint64_t>(info.st_size);
}

// May return fewer bytes than asked for; 0 for a nonzero `size` means the end of the file.
std::size_t InputFile::read(char* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, into, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail("cannot read file", path_, errno);
    }
}

// Makes one level only: a missing parent gives ENOENT, an existing path EEXIST. The umask narrows
// the mode.
std::error_code create_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    return {errno, std::generic_category()};
}

// rmdir never removes a link.
bool remove_empty_folder(const std::filesystem::path& folder) {
    return ::rmdir(folder.c_str()) == 0;
}

}  // namespace tarvel::platform
