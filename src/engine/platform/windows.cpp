// The Windows services behind the platform interface: environment, process list and drives.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include "engine/platform/platform.hpp"

namespace tarvel::platform {

// The size is passed explicitly, so the text needs no terminator. The first call only measures and
// the second fills a buffer of just that length: the two UTF-8 bytes of "é" give a length of 1.
// Empty text leaves early because the system call treats a size of 0 as an error.
std::wstring wide_text(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string utf8_text(std::wstring_view wide) {
    // An empty view leaves early for the same reason as in wide_text: a size of 0 is an error to
    // the system call.
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// Goes through the wide call because the narrow one answers in the process's code page, not in
// UTF-8. An unset variable comes back as an empty string.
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
    // Taken from the steady clock, so a change of the system time neither shortens nor stretches
    // the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    bool listed = ::Process32FirstW(snapshot, &entry);
    for (; listed; listed = ::Process32NextW(snapshot, &entry)) {
        // Leaving here keeps `listed` true, which marks the list as incomplete below, so a late
        // result is given up rather than returned in part.
        if (std::chrono::steady_clock::now() > deadline) break;
        text.append(utf8_text(entry.szExeFile)).append("\n");
    }
    // The last error must be read before CloseHandle, which may overwrite it. Only
    // ERROR_NO_MORE_FILES means that the listing ran to its end.
    const bool complete = !listed && ::GetLastError() == ERROR_NO_MORE_FILES;
    ::CloseHandle(snapshot);
    if (!complete) return std::nullopt;
    return text;
}

std::vector<std::string> get_logical_drives() {
    const DWORD mask = ::GetLogicalDrives();
    std::vector<std::string> drives;
    // Bit 0 stands for A, bit 1 for B and so on: a mask of 12 (binary 1100) gives "C" and "D".
    // When the call fails the mask is 0 and the list is empty.
    for (int bit = 0; bit < 26; ++bit) {
        if (mask & (DWORD{1} << bit))
            drives.push_back(std::string(1, static_cast<char>('A' + bit)));
    }
    return drives;
}

int drive_type(const std::string& drive) {
    return static_cast<int>(::GetDriveTypeW(wide_text(drive_root(drive)).c_str()));
}

// Expects the bare letter as get_logical_drives gives it: "C" becomes "C:\". A colon already there
// would be doubled.
std::string drive_root(const std::string& drive) {
    return drive + ":\\";
}

std::optional<std::vector<FolderEntry>> list_folder(
    const std::string& path, const std::function<bool(std::string_view name)>& wants_size) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator listing(fs::path(wide_text(path)), error);
    if (error) return std::nullopt;
    std::vector<FolderEntry> entries;
    for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
        if (error) break;
        std::error_code entry_error;
        // The status of the entry itself, not of what it leads to, so a symbolic link stays
        // EntryKind::other.
        const fs::file_type type = listing->symlink_status(entry_error).type();
        if (entry_error) continue;
        FolderEntry entry{utf8_text(listing->path().filename().wstring()), EntryKind::other, {}};
        if (type == fs::file_type::directory) entry.kind = EntryKind::folder;
        if (type == fs::file_type::regular) {
            entry.kind = EntryKind::file;
            if (wants_size(entry.name)) {
                entry.size = listing->file_size(entry_error);
                // A file whose wanted size cannot be read is left out of the list instead of being
                // listed without one.
                if (entry_error) continue;
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {

// FILETIME counts 100 ns steps from 1601; FileVersion counts nanoseconds from 1970.
std::int64_t unix_ns(const FILETIME& time) {
    const auto ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // The offset is taken off before scaling, since a present-day tick count times 100 would
    // overflow 64 signed bits. A time 10,000,000 ticks after the start of 1970 gives 1,000,000,000
    // ns, one second.
    return (ticks - 116'444'736'000'000'000) * 100;
}

}  // namespace

std::optional<FileVersion> file_version(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Folders and reparse points, links among them, have no version, just like a path that cannot
    // be queried.
    if (!GetFileAttributesExW(wide_text(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return std::nullopt;
    }
    const auto size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return FileVersion{size, unix_ns(data.ftLastWriteTime), 0, 0};
}

// On the same scale as the write time in file_version, so the two can be compared directly.
std::int64_t wall_clock_ns() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return unix_ns(now);
}

}  // namespace tarvel::platform
