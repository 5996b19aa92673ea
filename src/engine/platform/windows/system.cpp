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

// The wide call avoids the process's code page, in which the narrow one would answer. Unset
// variables come back as an empty string.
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
    // The steady clock keeps the limit true when the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    PROCESSENTRY32W entry{};
    // Must be set before the first call, which otherwise fails.
    entry.dwSize = sizeof entry;
    bool listed = ::Process32FirstW(snapshot, &entry);
    for (; listed; listed = ::Process32NextW(snapshot, &entry)) {
        // `listed` stays true on this way out, so running past the limit gives no result instead
        // of a partial list.
        if (std::chrono::steady_clock::now() > deadline) break;
        text.append(utf8_text(entry.szExeFile)).append("\n");
    }
    // Read before CloseHandle can overwrite it. Another error than ERROR_NO_MORE_FILES means that
    // the listing broke off early.
    const bool complete = !listed && ::GetLastError() == ERROR_NO_MORE_FILES;
    ::CloseHandle(snapshot);
    if (!complete) return std::nullopt;
    return text;
}

std::vector<std::string> get_logical_drives() {
    const DWORD mask = ::GetLogicalDrives();
    std::vector<std::string> drives;
    for (int bit = 0; bit < 26; ++bit) {
        // The lowest bit is drive A: a mask of 5 (binary 101) gives "A" and "C".
        if (mask & (DWORD{1} << bit))
            drives.push_back(std::string(1, static_cast<char>('A' + bit)));
    }
    return drives;
}

// The cast needs the enumerators of DriveType to keep the numbers that GetDriveTypeW returns.
DriveType drive_type(const std::string& drive) {
    return static_cast<DriveType>(::GetDriveTypeW(wide_text(drive_root(drive)).c_str()));
}

// Takes the letter alone, as get_logical_drives lists it: "D" becomes "D:\".
std::string drive_root(const std::string& drive) {
    return drive + ":\\";
}

namespace {

std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// A listing of the folder (in the long-path form) at its first entry, or INVALID_HANDLE_VALUE.
HANDLE first_entry(std::wstring folder, WIN32_FIND_DATAW& found) {
    // A drive root already ends in a separator. A second one would not be tidied away, since the
    // system takes the long-path form literally.
    if (!folder.ends_with(L'\\')) folder += L'\\';
    // FindExInfoBasic leaves out the short 8.3 names, which are not used here.
    return ::FindFirstFileExW((folder + L'*').c_str(), FindExInfoBasic, &found,
                              FindExSearchNameMatch, nullptr, 0);
}

// Calls `visit` with the name and attributes of each entry of the folder (in the long-path
// form), without "." and "..". Whether the whole folder was listed.
template <typename Visit>
bool for_each_entry(const std::wstring& folder, Visit visit) {
    WIN32_FIND_DATAW found{};
    const HANDLE listing = first_entry(folder, found);
    if (listing == INVALID_HANDLE_VALUE) return false;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") visit(name, found);
    } while (::FindNextFileW(listing, &found));
    // FindClose may change the last error, so it is saved and set again. Both the result below and
    // the error that list_folder reports depend on it.
    const DWORD stopped = ::GetLastError();
    ::FindClose(listing);
    ::SetLastError(stopped);
    return stopped == ERROR_NO_MORE_FILES;
}

// Removes a folder's entries and then the folder; `folder` is in the long-path form.
bool remove_folder_tree(const std::wstring& folder) {
    // A failure is noted and the walk goes on, so as much as possible is removed even when the
    // final answer is false.
    bool removed = true;
    const bool listed =
        for_each_entry(folder, [&](std::wstring_view name, const WIN32_FIND_DATAW& found) {
            const std::wstring path = folder + L'\\' + std::wstring(name);
            const DWORD attributes = found.dwFileAttributes;
            // A link to a file has no folder attribute and is deleted here as a link, leaving its
            // target alone.
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                if (!::DeleteFileW(path.c_str())) removed = false;
            } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                if (!::RemoveDirectoryW(path.c_str())) removed = false;  // the link, not its target
            } else if (!remove_folder_tree(path)) {
                removed = false;
            }
        });
    // The listing is closed by now, so its own handle does not hold the folder. Success needs all
    // three: the folder gone, the listing complete and no entry refused.
    return ::RemoveDirectoryW(folder.c_str()) && listed && removed;
}

// A link or junction is a reparse point: never followed, as a symbolic link elsewhere.
FolderEntry folder_entry(std::wstring_view name, const WIN32_FIND_DATAW& found,
                         const std::function<bool(std::string_view name)>& wants_version) {
    FolderEntry entry{utf8_text(name), EntryKind::other, {}};
    const DWORD attributes = found.dwFileAttributes;
    // Comes before the folder test because a link to a folder has both attributes. Such an entry
    // stays EntryKind::other and gets no version.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return entry;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = EntryKind::folder;
        return entry;
    }
    entry.kind = EntryKind::file;
    // An empty function means that no versions are wanted, and calling it would throw. The size
    // and time come from the listing itself, so no file is opened for them.
    if (wants_version && wants_version(entry.name)) {
        const std::uint64_t size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
        entry.version = FileVersion{size, unix_ns(found.ftLastWriteTime), 0, 0};
    }
    return entry;
}

}  // namespace

// Through the system's own listing on the long-path form: the C library's lists another folder
// in place of one whose path is longer than 260 characters.
std::optional<std::vector<FolderEntry>> list_folder(
    const std::string& path, const std::function<bool(std::string_view name)>& wants_version,
    std::error_code* error) {
    std::vector<FolderEntry> entries;
    const bool listed =
        for_each_entry(long_path_form(wide_text(path)),
                       [&](std::wstring_view name, const WIN32_FIND_DATAW& found) {
                           entries.push_back(folder_entry(name, found, wants_version));
                       });
    // Entries gathered before a failure are dropped, so a caller never takes part of a folder for
    // the whole.
    if (!listed) {
        if (error) *error = last_error();
        return std::nullopt;
    }
    return entries;
}

// Asks for the first entry only, so the cost does not grow with the size of the folder.
bool folder_listable(const std::string& path) {
    WIN32_FIND_DATAW found{};
    const HANDLE listing = first_entry(long_path_form(wide_text(path)), found);
    if (listing == INVALID_HANDLE_VALUE) return false;
    ::FindClose(listing);
    return true;
}

// The long form as UTF-8: "C:/Music" becomes "\\?\C:\Music". A relative path only has its slashes
// turned.
std::string library_path_text(const std::string& path) {
    return utf8_text(long_path_form(wide_text(path)));
}

bool remove_tree(const std::string& path) {
    // Trailing separators are cut because remove_folder_tree adds its own before every name, and
    // the long form allows no doubled one.
    std::wstring target = long_path_form(wide_text(path));
    while (target.size() > 1 && target.ends_with(L'\\')) target.pop_back();
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        // A path that is already gone counts as removed. Other causes, such as a refused access,
        // are a failure.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ::DeleteFileW(target.c_str());
    // Removes the link or junction alone. Walking into it would delete the contents of its target.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ::RemoveDirectoryW(target.c_str());
    return remove_folder_tree(target);
}

std::optional<FileVersion> file_version(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Queries the path itself without following a link. Links and folders are then turned down
    // along with paths that cannot be read.
    if (!GetFileAttributesExW(long_path_form(wide_text(path)).c_str(), GetFileExInfoStandard,
                              &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return std::nullopt;
    }
    const auto size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return FileVersion{size, unix_ns(data.ftLastWriteTime), 0, 0};
}

// Uses the same conversion as file_version, so a write time can be compared with the present.
std::int64_t wall_clock_ns() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return unix_ns(now);
}

}  // namespace tarvel::platform
