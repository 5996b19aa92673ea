// Path rules as pure text functions, for Windows and POSIX alike, so both are testable anywhere.
// File-system calls take std::filesystem paths made with to_fs_path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvel {

enum class PathStyle { windows, posix };

PathStyle host_path_style();

char path_separator(PathStyle style);

// Splits "C:\x" into ("C:", "\x") and "\\server\share\x" into ("\\server\share", "\x");
// POSIX paths have no drive.
std::pair<std::string, std::string> split_drive(std::string_view path, PathStyle style);

// Removes redundant separators and "." segments and resolves ".." lexically;
// on Windows "/" becomes "\". An empty path becomes ".".
std::string normalize_path(std::string_view path, PathStyle style = host_path_style());
// The same for a path the caller gives up: one in normal form already stays as it is, uncopied.
void normalize_path_in_place(std::string& path, PathStyle style = host_path_style());

bool is_absolute_path(std::string_view path, PathStyle style = host_path_style());

// The relative form of `path` seen from `base` (both normalised first), or nothing when
// there is none: a path on another Windows drive. Windows compares segments ignoring case.
std::optional<std::string> relative_path(std::string_view path, std::string_view base,
                                         PathStyle style = host_path_style());

// For an absolute, normalised `base` and a normalised `path` that begins with it as written:
// the part of the path below it, as relative_path would give it. Nothing otherwise, also when
// the two name the same folder.
std::optional<std::string_view> part_below(std::string_view path, std::string_view base,
                                           PathStyle style = host_path_style());

std::string join_path(std::string_view base, std::string_view name,
                      PathStyle style = host_path_style());

// The containing folder of a normalised path ("C:\Music" gives "C:\", "/a" gives "/").
std::string parent_path(std::string_view path, PathStyle style = host_path_style());

// The last segment, with separators at the end removed first.
std::string leaf_name(std::string_view path, PathStyle style = host_path_style());

// Whether two paths name the same file under the style's rule for names
// (Windows ignores case).
bool same_path(std::string_view a, std::string_view b, PathStyle style = host_path_style());

// Why `name` can't stand as one file name inside a folder (empty, "." or "..", a separator, a
// NUL; on Windows also a device name such as CON or COM1, or a trailing dot or space), or
// nothing when it can. Names read from records pass here before they become files.
std::optional<std::string> plain_name_problem(std::string_view name,
                                              PathStyle style = host_path_style());

// Why `name`, typed by the user as a new crate or folder name, can't be taken: whatever
// plain_name_problem refuses, and also a backslash (a separator wherever the library is read
// on Windows), a name of nothing but white space, and a character that escaped_for_display
// shows otherwise than typed (a line break, a tab, a mark that turns the text around).
std::optional<std::string> typed_name_problem(std::string_view name,
                                              PathStyle style = host_path_style());

// Conversion between the UTF-8 texts the records hold and file-system paths.
std::filesystem::path to_fs_path(std::string_view utf8);
std::string path_text(const std::filesystem::path& path);

}  // namespace tarvel
