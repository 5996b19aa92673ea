// The Windows services behind the platform interface: environment, process list and drives.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include "engine/platform/platform.hpp"
#include "engine/platform/windows/wide_text.hpp"

namespace tarvel::platform {

std::string env_var(const char* name) {
    const wchar_t* value = ::_wgetenv(wide_text(name).c_str());
    return value ? utf8_text(value) : "";
}

std::string home_dir() {
    return env_var("USERPROFILE");
}

std::vector<std::string> mount_points() {
    std::vector<std::string> roots;
    for (const std::string& drive : get_logical_drives()) roots.push_back(drive_root(drive));
    return roots;
}

// The snapshot lists image names only ("Serato DJ Pro.exe"), which is all the search needs,
// and starts no process.
std::optional<std::string> running_processes_text(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool listed = ::Process32FirstW(snapshot, &entry);
    for (; listed; listed = ::Process32NextW(snapshot, &entry)) {
        if (std::chrono::steady_clock::now() > deadline) break;
        text.append(utf8_text(entry.szExeFile)).append("\n");
    }
    const bool complete = !listed && ::GetLastError() == ERROR_NO_MORE_FILES;
    ::CloseHandle(snapshot);
    if (!complete) return std::nullopt;
    return text;
}

std::vector<std::string> get_logical_drives() {
    const DWORD mask = ::GetLogicalDrives();
    std::vector<std::string> drives;
    for (int bit = 0; bit < 26; ++bit) {
        if (mask & (DWORD{1} << bit))
            drives.push_back(std::string(1, static_cast<char>('A' + bit)));
    }
    return drives;
}

DriveType drive_type(const std::string& drive) {
    return static_cast<DriveType>(::GetDriveTypeW(wide_text(drive_root(drive)).c_str()));
}

std::string drive_root(const std::string& drive) {
    return drive + ":\\";
}

// Through the system's own listing on the long-path form: the C library's is bound to 260
// characters, and a folder deeper than that would go unlisted.
std::optional<std::vector<FolderEntry>> list_folder(
    const std::string& path, const std::function<bool(std::string_view name)>& wants_size) {
    std::wstring pattern = long_path_form(wide_text(path));
    if (!pattern.ends_with(L'\\')) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE listing = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                              FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        FolderEntry entry{utf8_text(name), EntryKind::other, {}};
        const DWORD attributes = found.dwFileAttributes;
        // A link or junction is a reparse point: never followed, as a symbolic link elsewhere.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                entry.kind = EntryKind::folder;
            } else {
                entry.kind = EntryKind::file;
                if (wants_size(entry.name)) {
                    entry.size = (std::uintmax_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
                }
            }
        }
        entries.push_back(std::move(entry));
    } while (::FindNextFileW(listing, &found));
    const DWORD stopped = ::GetLastError();
    ::FindClose(listing);
    if (stopped != ERROR_NO_MORE_FILES) return std::nullopt;
    return entries;
}

namespace {

// FILETIME counts 100 ns steps from 1601; FileVersion counts nanoseconds from 1970.
std::int64_t unix_ns(const FILETIME& time) {
    const auto ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (ticks - 116'444'736'000'000'000) * 100;
}

}  // namespace

std::optional<FileVersion> file_version(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide_text(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return std::nullopt;
    }
    const auto size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return FileVersion{size, unix_ns(data.ftLastWriteTime), 0, 0};
}

std::int64_t wall_clock_ns() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return unix_ns(now);
}

}  // namespace tarvel::platform
