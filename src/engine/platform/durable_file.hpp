// Writing files so that they survive a crash or a power cut: the system's own calls behind the
// atomic writes (atomic_file.hpp). Failures throw std::filesystem::filesystem_error.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace tarvel::platform {

// Creates `path`, which must not exist yet, with the pieces' bytes one after the other; `sync`
// makes them durable before it returns (Windows makes every file durable as it is written).
void write_new_file(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                    bool sync);
inline void write_new_file(const std::filesystem::path& path, std::string_view bytes, bool sync) {
    write_new_file(path, std::span(&bytes, 1), sync);
}

// Makes the bytes of a file written without `sync` durable.
void flush_file(const std::filesystem::path& path);

// Makes every file written on the file system that holds `folder` durable, in one call; where
// the system has no such call, each file was made durable as it was written.
void flush_file_system(const std::filesystem::path& folder);

// Moves `from` over `to`, replacing a file there in one step; a folder moves to a name not
// taken. The second form gives the system's error instead of throwing.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& error) noexcept;

// Removes a file (a link itself, never what it points to); nothing there is no error. The
// system's error when it can't.
std::error_code remove_file(const std::filesystem::path& path);

}  // namespace tarvel::platform
