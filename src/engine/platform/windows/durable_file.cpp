#include "engine/platform/durable_file.hpp"

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "engine/platform/windows/in_use.hpp"
#include "engine/platform/windows/wide_text.hpp"

namespace tarvel::platform {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(
        what, path, std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

// The form of the path that is not bound to 260 characters.
std::wstring long_form(const std::filesystem::path& path) {
    return long_path_form(path.wstring());
}

}  // namespace

// Windows offers users no flush of a whole volume, so every file is flushed as it is written.
void write_new_file(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                    bool) {
    const HANDLE file = ::CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("cannot create file", path);
    for (std::string_view bytes : pieces) {
        while (!bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
                const DWORD error = ::GetLastError();
                ::CloseHandle(file);
                ::SetLastError(error);
                fail("cannot write file", path);
            }
            bytes.remove_prefix(written);
        }
    }
    const bool flushed = ::FlushFileBuffers(file);
    if (!::CloseHandle(file) || !flushed) fail("cannot write file", path);
}

void flush_file(const std::filesystem::path&) {}
void flush_file_system(const std::filesystem::path&) {}

// A plain rename on Windows refuses to replace an existing file. Nor can a file be replaced
// while another process reads it.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& error) noexcept {
    const DWORD code = while_in_use([&] {
        return ::MoveFileExW(long_form(from).c_str(), long_form(to).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    });
    error = code == ERROR_SUCCESS ? std::error_code()
                                  : std::error_code(static_cast<int>(code), std::system_category());
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    replace_file(from, to, error);
    if (error) throw std::filesystem::filesystem_error("cannot replace file", from, to, error);
}

// Nor can a file be removed while another process reads it.
std::error_code remove_file(const std::filesystem::path& path) {
    const DWORD error = while_in_use([&] { return ::DeleteFileW(long_form(path).c_str()); });
    if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return {};
    return std::error_code(static_cast<int>(error), std::system_category());
}

}  // namespace tarvel::platform
