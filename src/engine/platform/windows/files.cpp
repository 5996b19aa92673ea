/*
 * Queries, identifies, opens, creates and removes files and folders through the Win32 API, giving
 * it paths in the form long_form makes. Failures travel in the thread's last-error value, which a
 * later Win32 call may overwrite, so it is read right after the failing call, saved before
 * CloseHandle, or put back with SetLastError. InputFile throws it through fail; the free functions
 * return a code, an unknown or empty result, or false.
 */
#include "engine/platform/files.hpp"

#include <windows.h>

#include <algorithm>

#include "engine/platform/windows/in_use.hpp"
#include "engine/platform/windows/wide_text.hpp"

namespace tarvel::platform {

namespace {

std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, last_error());
}

std::wstring long_form(const std::filesystem::path& path) {
    return long_path_form(path.wstring());
}

// The errors that say a path names nothing, as the C library's calls take them.
bool names_nothing(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return true;
        default: return false;
    }
}

PathStatus status_of(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& written) {
    // Tested first because a link to a folder carries the folder attribute too and would otherwise
    // pass for a plain folder.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {PathKind::link};
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {PathKind::folder, 0, unix_ns(written)};
    // The size comes in two 32-bit halves, widened before the shift: high 1 and low 5 give
    // 4294967301.
    return {PathKind::file, (std::uint64_t{size_high} << 32) | size_low, unix_ns(written)};
}

PathStatus failed_status(std::error_code* error) {
    const DWORD code = ::GetLastError();
    // Absence is an answer, not a failure, so `error` stays untouched. A refusal such as
    // ERROR_ACCESS_DENIED is not in that list and becomes unknown, so callers don't take an
    // unreadable path for a missing one.
    if (names_nothing(code)) return {};
    if (error) *error = std::error_code(static_cast<int>(code), std::system_category());
    return {PathKind::unknown};
}

}  // namespace

// A link is followed by opening what it leads to, which the attribute query does not.
PathStatus path_status(const std::filesystem::path& path, Links links, std::error_code* error) {
    const std::wstring target = long_form(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) {
        return failed_status(error);
    }
    const PathStatus status =
        status_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                  data.ftLastWriteTime);
    if (status.kind != PathKind::link || links == Links::kept) return status;
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through the link to its target; backup
    // semantics are what let that target be a folder. A dangling link fails here and counts as
    // naming nothing.
    const HANDLE handle = ::CreateFileW(
        target.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed_status(error);
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(handle, &info);
    // Saved now because CloseHandle may change the last error.
    const std::error_code cause = last_error();
    ::CloseHandle(handle);
    if (!known) {
        if (error) *error = cause;
        return {PathKind::unknown};
    }
    // The target can carry a reparse attribute of its own; with the bit cleared, a followed path
    // comes out as file or folder, never as link.
    return status_of(info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT},
                     info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

std::optional<FolderIdentity> folder_identity(const std::filesystem::path& path) {
    const HANDLE handle = ::CreateFileW(
        long_form(path).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
    // Volume serial number and file index together tell folders apart, so two spellings of a path,
    // or a path through a link, give equal identities.
    return FolderIdentity{info.dwVolumeSerialNumber,
                          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

InputFile::InputFile(const std::filesystem::path& path) : handle_(nullptr), path_(path) {
    const std::wstring target = long_form(path);
    HANDLE handle = INVALID_HANDLE_VALUE;
    const DWORD error = while_in_use([&] {
        // Sharing delete access too lets others rename or delete the file while it is being read.
        handle = ::CreateFileW(target.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    if (error != ERROR_SUCCESS) {
        ::SetLastError(error);
        fail("cannot open file", path);
    }
    // Pipes and devices open like files but have no dependable size. The handle is closed by hand,
    // as a throwing constructor runs no destructor.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        ::SetLastError(ERROR_INVALID_FUNCTION);
        fail("cannot read file", path);
    }
    handle_ = handle;
}

InputFile::~InputFile() {
    ::CloseHandle(handle_);
}

std::uint64_t InputFile::size() const {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_, &size)) fail("cannot read file", path_);
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t InputFile::read(char* into, std::size_t size) {
    // ReadFile counts in 32 bits: a 4 GiB request cast directly would become 0 and look like the
    // end of the file. Callers must repeat until 0 comes back, since one call gives at most 1 GiB.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle_, into, piece, &got, nullptr)) fail("cannot read file", path_);
    return got;
}

std::error_code create_folder(const std::filesystem::path& folder) {
    if (::CreateDirectoryW(long_form(folder).c_str(), nullptr)) return {};
    // The name may be taken by a file as well as by a folder.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
    return last_error();
}

// The system removes a link to a folder as if it were the folder.
bool remove_empty_folder(const std::filesystem::path& folder) {
    const std::wstring target = long_form(folder);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    // Fails on a folder that still has entries, so callers may try it without checking for
    // emptiness first.
    return ::RemoveDirectoryW(target.c_str());
}

}  // namespace tarvel::platform
