// Advisory file locks with LockFileEx on the file's first byte: the system gives a lock up when
// its handle is closed, and closes every handle of a process that ends.
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "engine/platform/platform.hpp"
#include "engine/platform/windows/wide_text.hpp"

namespace tarvel::platform {

LockHandle open_lock_file(const std::string& path) {
    // Not inherited, so that a program started from here never keeps the lock alive.
    const HANDLE handle =
        ::CreateFileW(long_path_form(wide_text(path)).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw std::filesystem::filesystem_error(
            "cannot open the lock file", std::filesystem::path(wide_text(path)),
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
    return handle;
}

bool lock_file(LockHandle handle, bool wait) {
    OVERLAPPED first_byte{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (::LockFileEx(handle, flags, 0, 1, 0, &first_byte)) return true;
    const DWORD error = ::GetLastError();
    if (!wait && (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)) return false;
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot lock the lock file");
}

void close_lock_file(LockHandle handle) noexcept {
    ::CloseHandle(handle);
}

}  // namespace tarvel::platform
