// Autostart through the value "Tarvel Pro" under the current user's Run key, which Windows
// reads at login.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "engine/platform/platform.hpp"
#include "engine/platform/windows/wide_text.hpp"

namespace tarvel::platform {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Tarvel Pro";

// Takes the status as an argument because the registry calls return their error and do not set the
// thread's last error.
[[noreturn]] void fail(const std::string& what, LSTATUS status) {
    throw std::filesystem::filesystem_error(
        what, std::error_code(static_cast<int>(status), std::system_category()));
}

// The Run key opened for `access`; nothing when it does not exist. Windows makes the key for
// every user, so it is never created here.
HKEY open_run_key(REGSAM access) {
    HKEY key = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key);
    if (status == ERROR_FILE_NOT_FOUND) return nullptr;
    if (status != ERROR_SUCCESS) fail("cannot open the Run key of the registry", status);
    return key;
}

// Quoted, since the path may hold blanks.
std::wstring quoted_command(const std::string& exe_path) {
    return L"\"" + wide_text(exe_path) + L"\"";
}

}  // namespace

bool autostart_enabled(const std::string& exe_path) {
    const HKEY key = open_run_key(KEY_QUERY_VALUE);
    if (!key) return false;
    // Room for 32,768 characters, or 65,536 bytes. A longer value makes the query fail with
    // ERROR_MORE_DATA, which counts as not enabled.
    std::wstring value(32768, L'\0');
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    const LSTATUS status = ::RegQueryValueExW(key, kValueName, nullptr, &type,
                                              reinterpret_cast<BYTE*>(value.data()), &size);
    ::RegCloseKey(key);
    // A missing value, a failed read and a value that is not text all count as off. Only a Run key
    // that exists but cannot be opened throws.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // The query has set `size` to the bytes stored, which may or may not include a terminator. For
    // C:\a.exe the quoted command has 10 characters, so set_autostart stores 22 bytes: that gives
    // 11 characters here, and the loop below drops the last.
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    // Paths on Windows ignore case.
    const std::wstring wanted = quoted_command(exe_path);
    // The whole command must match, so a value that starts a copy of the program in another folder
    // counts as not enabled.
    return ::CompareStringOrdinal(value.c_str(), static_cast<int>(value.size()), wanted.c_str(),
                                  static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
}

void set_autostart(bool enabled, const std::string& exe_path) {
    const HKEY key = open_run_key(KEY_SET_VALUE);
    if (!key) {
        // Without the key there is no value to delete, so turning autostart off has nothing left
        // to do.
        if (!enabled) return;
        fail("cannot turn on autostart: the Run key of the registry is missing",
             ERROR_FILE_NOT_FOUND);
    }
    LSTATUS status;
    if (enabled) {
        const std::wstring command = quoted_command(exe_path);
        // The size is in bytes and counts the terminator, which a REG_SZ value is expected to
        // hold.
        status = ::RegSetValueExW(key, kValueName, 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(command.c_str()),
                                  static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
        status = ::RegDeleteValueW(key, kValueName);
        // A value that is already gone is the wanted result, so turning autostart off twice
        // succeeds.
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) fail("cannot change the autostart value in the registry", status);
}

std::string executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // The call does not report the length it needs: when the path is cut short it returns the
        // full buffer size. A result below the buffer size therefore proves that the path fitted,
        // and otherwise the buffer grows from 260 to 520, 1040 and so on.
        const DWORD size =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (size == 0) {
            throw std::filesystem::filesystem_error(
                "cannot find the running program",
                std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
        }
        if (size < path.size()) {
            path.resize(size);
            return utf8_text(path);
        }
        path.resize(path.size() * 2);  // cut short: try a larger buffer
    }
}

}  // namespace tarvel::platform
