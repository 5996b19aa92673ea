#include "engine/atomic_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarvel {

namespace {

constexpr std::string_view kTemporaryMarker = ".tarvel-tmp-";

#ifndef _WIN32
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

void write_and_sync(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create file", path, errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            fail("cannot write file", path, error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) fail("cannot write file", path, errno);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::rename(from, to);
}
#else
[[noreturn]] void fail_windows(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(
        what, path, std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

void write_and_sync(const std::filesystem::path& path, std::string_view bytes) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail_windows("cannot create file", path);
    while (!bytes.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            ::SetLastError(error);
            fail_windows("cannot write file", path);
        }
        bytes.remove_prefix(written);
    }
    const bool flushed = ::FlushFileBuffers(file);
    if (!::CloseHandle(file) || !flushed) fail_windows("cannot write file", path);
}

// A plain rename on Windows refuses to replace an existing file.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail_windows("cannot replace file", to);
    }
}
#endif

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
    std::filesystem::path temporary = target;
    temporary += std::string(kTemporaryMarker) + suffix;
    return temporary;
}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path temporary = temporary_path_for(target);
    try {
        write_and_sync(temporary, bytes);
        replace_file(temporary, target);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

bool is_temporary_file_name(std::string_view name) {
    return name.find(kTemporaryMarker) != std::string_view::npos;
}

}  // namespace tarvel
