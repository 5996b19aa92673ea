#include "engine/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarvel {

namespace {

constexpr std::string_view kTemporaryMarker = ".tarvel-tmp-";

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

#ifndef _WIN32
void write_new_file(const std::filesystem::path& path, std::string_view bytes, bool sync) {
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
    if ((sync && ::fsync(fd) != 0) || ::close(fd) != 0) fail("cannot write file", path, errno);
}

// One flush of the file system that holds `folder`.
void flush_file_system(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("cannot open folder", folder, errno);
    if (::syncfs(fd) != 0) {
        const int error = errno;
        ::close(fd);
        fail("cannot flush file system", folder, error);
    }
    ::close(fd);
}
#else
void write_new_file(const std::filesystem::path& path, std::string_view bytes, bool) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) fail("cannot write file", path, EIO);
}

void flush_file_system(const std::filesystem::path&) {}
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
        write_new_file(temporary, bytes, true);
        std::filesystem::rename(temporary, target);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

AtomicFileBatch::~AtomicFileBatch() {
    for (const auto& [target, temporary] : staged_) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    }
}

void AtomicFileBatch::stage(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path temporary = temporary_path_for(target);
    try {
        write_new_file(temporary, bytes, false);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
    if (auto [old, added] = staged_.emplace(target, temporary); !added) {
        std::error_code ignored;
        std::filesystem::remove(old->second, ignored);
        old->second = temporary;
    }
}

void AtomicFileBatch::flush() {
    std::set<std::filesystem::path> folders;
    for (const auto& [target, temporary] : staged_) {
        folders.insert(temporary.has_parent_path() ? temporary.parent_path() : ".");
    }
    for (const auto& folder : folders) flush_file_system(folder);
}

void AtomicFileBatch::commit(const std::filesystem::path& target) {
    const auto found = staged_.find(target);
    if (found == staged_.end()) fail("nothing staged for", target, ENOENT);
    const std::filesystem::path temporary = found->second;
    staged_.erase(found);
    try {
        std::filesystem::rename(temporary, target);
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
