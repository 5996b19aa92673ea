/*
 * Works on path text alone and never asks the disk what exists; the style parameter picks the
 * rules, so Windows paths can be handled on a POSIX host. The helpers at the top find the drive
 * and cut the rest into segments. normalize_path rebuilds a path from those pieces, and
 * relative_path and same_path normalise both sides before they compare. Segments are views into
 * the text they were cut from, so that text has to outlive them. parent_path and leaf_name take
 * their input as it stands, without resolving "." or "..".
 */
#include "engine/paths.hpp"

#include <algorithm>
#include <vector>

#include "engine/text.hpp"

namespace tarvel {

namespace {

// On POSIX a backslash is an ordinary name character, so "a\b" is a single segment there.
bool is_separator(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::windows && c == '\\');
}

std::vector<std::string_view> split_segments(std::string_view rest, PathStyle style) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // Runs one step past the last character so that the final segment is closed like the others.
    // Empty stretches are dropped: "/a//b/" gives "a" and "b".
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || is_separator(rest[i], style)) {
            if (i > start) segments.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    return segments;
}

std::string replace_slashes(std::string_view path, PathStyle style) {
    std::string out(path);
    if (style == PathStyle::windows) {
        for (char& c : out) {
            if (c == '/') c = '\\';
        }
    }
    return out;
}

bool segments_equal(std::string_view a, std::string_view b, PathStyle style) {
    return style == PathStyle::windows ? to_lower(a) == to_lower(b) : a == b;
}

// The length of the drive that split_drive takes off: "C:", or "\\server\share" (both
// slashes count as separators on Windows); 0 on POSIX.
std::size_t drive_length(std::string_view p, PathStyle style) {
    if (style == PathStyle::posix) return 0;
    const auto separator_from = [&](std::size_t from) {
        for (std::size_t i = from; i < p.size(); ++i) {
            if (is_separator(p[i], style)) return i;
        }
        return p.size();
    };
    // Exactly two separators open a network path. With three, as in "\\\a", there is no drive and
    // the path is merely rooted.
    if (p.size() >= 2 && is_separator(p[0], style) && is_separator(p[1], style) &&
        (p.size() == 2 || !is_separator(p[2], style))) {
        // For "\\srv\pub\x" the server ends at 5 and the share at 9, so the drive is "\\srv\pub".
        // Without a share the whole text is the drive.
        const std::size_t server_end = separator_from(2);
        return server_end == p.size() ? p.size() : separator_from(server_end + 1);
    }
    return p.size() >= 2 && p[1] == ':' ? 2 : 0;
}

// Whether normalize_path would give `path` back unchanged; errs towards false, so that only
// the common shape (a root, then single separators between plain segments) takes the fast way.
bool is_normal_form(std::string_view path, PathStyle style) {
    if (path.empty()) return false;
    if (style == PathStyle::windows && path.find('/') != std::string_view::npos) return false;
    std::string_view rest = path.substr(drive_length(path, style));
    if (rest.empty()) return true;
    std::size_t root = is_separator(rest[0], style) ? 1 : 0;
    // Matches the two-slash root that normalize_path keeps; otherwise "//a" would show an empty
    // first segment and take the slow way for nothing.
    if (style == PathStyle::posix && rest.size() >= 2 && rest[0] == '/' && rest[1] == '/' &&
        (rest.size() == 2 || rest[2] != '/')) {
        root = 2;
    }
    rest.remove_prefix(root);
    if (rest.empty()) return true;
    // Windows paths with "/" were turned away above, so one separator is left to look for.
    const char sep = path_separator(style);
    // A separator at the end leaves an empty last segment, so "/a/" is refused here and the full
    // pass removes it. A leading ".." is refused too, though "../a" would come back unchanged.
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(rest.find(sep, start), rest.size());
        const std::string_view segment = rest.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (end == rest.size()) return true;
        start = end + 1;
    }
}

}  // namespace

PathStyle host_path_style() {
#ifdef _WIN32
    return PathStyle::windows;
#else
    return PathStyle::posix;
#endif
}

char path_separator(PathStyle style) {
    return style == PathStyle::windows ? '\\' : '/';
}

std::pair<std::string, std::string> split_drive(std::string_view path, PathStyle style) {
    if (style == PathStyle::posix) return {"", std::string(path)};
    // Slashes are turned first, so on Windows both halves come back with backslashes, whatever the
    // caller wrote.
    const std::string p = replace_slashes(path, style);
    const std::size_t drive = drive_length(p, style);
    return {p.substr(0, drive), p.substr(drive)};
}

std::string normalize_path(std::string_view path, PathStyle style) {
    if (is_normal_form(path, style)) return std::string(path);
    const char sep = path_separator(style);
    auto [drive, rest] = split_drive(replace_slashes(path, style), style);
    std::string root;
    if (!rest.empty() && is_separator(rest[0], style)) {
        root = std::string(1, sep);
        // POSIX keeps exactly two leading slashes, which some systems give a meaning.
        if (style == PathStyle::posix && rest.size() >= 2 && rest[1] == '/' &&
            (rest.size() == 2 || rest[2] != '/')) {
            root = "//";
        }
    }
    // Works as a stack: ".." takes off the last plain segment, and stays only when there is none
    // and no root. So "a/../../b" becomes "../b", while "/a/../../b" becomes "/b". The views point
    // into `rest`, which must stay unchanged until the text is built.
    std::vector<std::string_view> kept;
    for (std::string_view segment : split_segments(rest, style)) {
        if (segment == ".") continue;
        if (segment == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
                continue;
            }
            if (!root.empty()) continue;  // ".." above the root stays at the root
        }
        kept.push_back(segment);
    }
    // No separator is put between drive and segments unless there was a root: "C:a" is relative to
    // the drive's current folder and must not turn into "C:\a".
    std::string out = drive + root;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out.push_back(sep);
        out.append(kept[i]);
    }
    // Empty only when drive, root and segments are all missing, as for "a/..".
    return out.empty() ? "." : out;
}

void normalize_path_in_place(std::string& path, PathStyle style) {
    if (!is_normal_form(path, style)) path = normalize_path(path, style);
}

// Needs a separator right after the drive: "C:\a" is absolute, "C:a" and a bare "C:" are not. On
// Windows "\a" counts as absolute too, with a drive length of 0.
bool is_absolute_path(std::string_view path, PathStyle style) {
    const std::size_t drive = drive_length(path, style);
    return drive < path.size() && is_separator(path[drive], style);
}

std::optional<std::string> relative_path(std::string_view path, std::string_view base,
                                         PathStyle style) {
    const std::string norm_path = normalize_path(path, style);
    const std::string norm_base = normalize_path(base, style);
    // The quick way for the common case of a path under its base. It compares letters exactly, so
    // paths that differ in case go on to the segment comparison below.
    if (const auto below = part_below(norm_path, norm_base, style)) return std::string(*below);
    const auto [path_drive, path_rest] = split_drive(norm_path, style);
    const auto [base_drive, base_rest] = split_drive(norm_base, style);
    if (!segments_equal(path_drive, base_drive, style)) return std::nullopt;
    // With one side rooted and the other not ("C:\a" and "C:b"), there is no shared starting point
    // to count from.
    if (is_absolute_path(norm_path, style) != is_absolute_path(norm_base, style)) {
        return std::nullopt;
    }
    const auto path_segments = split_segments(path_rest, style);
    auto base_segments = split_segments(base_rest, style);
    // A base of "." has no folder name to climb out of; left in, it would add a wrong ".." and
    // turn "a" into "../a".
    if (base_segments.size() == 1 && base_segments[0] == ".") base_segments.clear();
    std::size_t common = 0;
    while (common < path_segments.size() && common < base_segments.size() &&
           segments_equal(path_segments[common], base_segments[common], style)) {
        ++common;
    }
    const char sep = path_separator(style);
    std::string out;
    // One ".." for each base segment past the common start, then the rest of the path. From
    // "/m/a/b" to "/m/c/d" one segment is shared, which gives "../../c/d".
    for (std::size_t i = common; i < base_segments.size(); ++i) {
        if (!out.empty()) out.push_back(sep);
        out.append("..");
    }
    for (std::size_t i = common; i < path_segments.size(); ++i) {
        if (!out.empty()) out.push_back(sep);
        out.append(path_segments[i]);
    }
    return out.empty() ? "." : out;
}

std::optional<std::string_view> part_below(std::string_view path, std::string_view base,
                                           PathStyle style) {
    // An absolute base is never empty, which the call to back() below relies on.
    if (!is_absolute_path(base, style) || !path.starts_with(base)) return std::nullopt;
    std::string_view rest = path.substr(base.size());
    // Only a root such as "/" ends in a separator after normalising. For other bases the next
    // character must be one, or "/music2/a" would pass as lying below "/music".
    if (!is_separator(base.back(), style)) {
        if (rest.empty() || !is_separator(rest[0], style)) return std::nullopt;
        rest.remove_prefix(1);
    }
    if (rest.empty()) return std::nullopt;
    return rest;
}

std::string join_path(std::string_view base, std::string_view name, PathStyle style) {
    // An absolute name wins over the base instead of being appended to it.
    if (base.empty() || is_absolute_path(name, style)) return std::string(name);
    std::string out;
    out.reserve(base.size() + 1 + name.size());  // walks keep millions of these
    out.append(base);
    // Nothing is added after a bare "C:", since "C:a" and "C:\a" are different places.
    if (!is_separator(out.back(), style) && !(style == PathStyle::windows && out.back() == ':')) {
        out.push_back(path_separator(style));
    }
    out.append(name);
    return out;
}

std::string parent_path(std::string_view path, PathStyle style) {
    const auto [drive, rest] = split_drive(path, style);
    std::size_t end = rest.size();
    while (end > 0 && is_separator(rest[end - 1], style)) --end;
    if (end == 0) return std::string(path);  // a root is its own parent
    while (end > 0 && !is_separator(rest[end - 1], style)) --end;
    // `end` now stands just before the last segment, and `keep` drops the separators in front of
    // it: "/a/b" gives 3, then 2, so "/a". For "/a" `keep` falls to 0 and the next test restores
    // the root. A lone name such as "a" has no parent here and gives empty text.
    std::size_t keep = end;
    while (keep > 0 && is_separator(rest[keep - 1], style)) --keep;
    if (keep == 0 && end > 0) keep = end;  // the parent is the root itself
    return drive + rest.substr(0, keep);
}

// A root has no last segment and gives empty text; "C:\a\" gives "a".
std::string leaf_name(std::string_view path, PathStyle style) {
    const std::string_view rest = path.substr(drive_length(path, style));
    std::size_t end = rest.size();
    while (end > 0 && is_separator(rest[end - 1], style)) --end;
    std::size_t begin = end;
    while (begin > 0 && !is_separator(rest[begin - 1], style)) --begin;
    return std::string(rest.substr(begin, end - begin));
}

// Compares text only, so a link and its target count as different paths.
bool same_path(std::string_view a, std::string_view b, PathStyle style) {
    return segments_equal(normalize_path(a, style), normalize_path(b, style), style);
}

std::optional<std::string> plain_name_problem(std::string_view name, PathStyle style) {
    if (name.empty()) return "is empty";
    if (name == "." || name == "..") return "is a folder reference";
    if (name.find('\0') != std::string_view::npos) return "holds a NUL character";
    for (char c : name) {
        if (is_separator(c, style)) return "holds a path separator";
    }
    if (style == PathStyle::posix) return std::nullopt;
    if (name.find(':') != std::string_view::npos) return "holds a drive or stream separator";
    if (name.back() == '.' || name.back() == ' ') return "ends in a dot or a space";
    // Windows keeps device names whatever extension follows ("con.crate" is the console).
    const std::string stem = to_lower(name.substr(0, name.find('.')));
    static constexpr std::string_view devices[] = {"con", "prn", "aux", "nul"};
    // Matches "com1" to "com9" and "lpt1" to "lpt9", but not "com0" or "com10". The length test
    // comes first, so stem[3] is there to read.
    const bool numbered_port = stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
                               stem[3] >= '1' && stem[3] <= '9';
    if (numbered_port || std::find(std::begin(devices), std::end(devices), stem) != std::end(devices)) {
        return "is a name Windows reserves for a device";
    }
    return std::nullopt;
}

std::optional<std::string> typed_name_problem(std::string_view name, PathStyle style) {
    // Before the system's own rules, which would name a trailing space instead.
    if (!name.empty() && trim_white_space(name).empty()) return "is only white space";
    if (auto problem = plain_name_problem(name, style)) return problem;
    // Matters on POSIX, where plain_name_problem lets a backslash through.
    if (name.find('\\') != std::string_view::npos) return "holds a path separator";
    if (escaped_for_display(name) != name) return "holds a control character";
    return std::nullopt;
}

std::filesystem::path to_fs_path(std::string_view utf8) {
#ifdef _WIN32
    // A plain char string would be read in the system's code page on Windows; char8_t marks the
    // bytes as UTF-8.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return std::filesystem::path(std::string(utf8));
#endif
}

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    // The way back from to_fs_path, again through char8_t so that the result is UTF-8 and not the
    // code page.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

}  // namespace tarvel
