/*
 * Converts text between UTF-8 and the UTF-16 of Windows calls, brings paths into the form that is
 * free of the 260-character limit, and turns file times into Unix nanoseconds. The path conversion
 * passes through UTF-8 and back, because the normalizing step works on UTF-8 text.
 */
#include "engine/platform/windows/wide_text.hpp"

#include <windows.h>

#include <algorithm>

#include "engine/paths.hpp"

namespace tarvel::platform {

std::wstring wide_text(std::string_view utf8) {
    // The system call rejects a size of 0, so empty text is answered here.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string utf8_text(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// The system takes the long form as it is, so it is made of the normal form: no "." or ".."
// segment, no doubled separator.
std::wstring long_path_form(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    if (path.starts_with(LR"(\\?\)") || path.starts_with(LR"(\\.\)")) return path;
    const bool unc = path.starts_with(LR"(\\)");
    const bool drive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
    // Relative paths stay as they are, since the long form needs a full path.
    if (!unc && !drive) return path;
    path = wide_text(normalize_path(utf8_text(path), PathStyle::windows));
    // For a network path the two leading separators give way to the prefix: "\\server\share"
    // becomes "\\?\UNC\server\share".
    return unc ? LR"(\\?\UNC\)" + path.substr(2) : LR"(\\?\)" + path;
}

std::int64_t unix_ns(const FILETIME& time) {
    const auto ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // Subtracting before scaling keeps present-day times within 64 signed bits.
    return (ticks - 116'444'736'000'000'000) * 100;
}

}  // namespace tarvel::platform
