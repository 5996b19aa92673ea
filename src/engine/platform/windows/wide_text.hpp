// Texts, paths and times at the Windows API's boundary, for the Windows implementations.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel::platform {

// UTF-8 texts to and from the UTF-16 of the Windows API; malformed input is replaced.
std::wstring wide_text(std::string_view utf8);
std::string utf8_text(std::wstring_view wide);

// An absolute path in the form that lifts the 260-character limit ("\\?\C:\...",
// "\\?\UNC\server\..."), normalised; a relative path, a device path ("\\.\...") or one in
// the long form already as it is.
std::wstring long_path_form(std::wstring path);

// A file time (100 ns steps since 1601) in nanoseconds since 1970.
std::int64_t unix_ns(const FILETIME& time);

}  // namespace tarvel::platform
