/*
 * Answers simple questions about a path, reads whole files and makes chains of folders, on top of
 * path_status, InputFile and create_folder. The yes-or-no questions turn a failed look into a
 * plain no, while read_file and create_folders report failure by throwing.
 */
#include "engine/platform/files.hpp"

#include <algorithm>
#include <vector>

namespace tarvel::platform {

bool path_taken(const std::filesystem::path& path) {
    const PathKind kind = path_status(path, Links::kept).kind;
    return kind != PathKind::missing && kind != PathKind::unknown;
}

bool is_folder(const std::filesystem::path& path) {
    return path_status(path, Links::followed).kind == PathKind::folder;
}

bool is_file(const std::filesystem::path& path) {
    return path_status(path, Links::followed).kind == PathKind::file;
}

void read_file(const std::filesystem::path& path, std::string& bytes, std::uint64_t max_bytes) {
    InputFile file(path);
    const std::uint64_t expected = file.size();
    if (expected > max_bytes) {
        throw std::filesystem::filesystem_error("file too large", path,
                                                std::make_error_code(std::errc::file_too_large));
    }
    // One byte more than expected, so that a file that grew meanwhile is read to its end too.
    bytes.resize(static_cast<std::size_t>(expected) + 1);
    std::size_t read = 0;
    for (;;) {
        // A full buffer means the end has not been seen yet. A file of 10 bytes that stays the
        // same gets 11: the first read can fill 10, the next finds the end, and nothing grows. The
        // room left is never 0 at the read, so a result of 0 means the end.
        if (read == bytes.size()) {
            if (bytes.size() > max_bytes) {
                throw std::filesystem::filesystem_error(
                    "file too large", path, std::make_error_code(std::errc::file_too_large));
            }
            bytes.resize(2 * bytes.size());
        }
        const std::size_t got = file.read(bytes.data() + read, bytes.size() - read);
        if (got == 0) break;
        read += got;
    }
    bytes.resize(read);
}

std::string read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    std::string bytes;
    read_file(path, bytes, max_bytes);
    return bytes;
}

// One folder at a time from the first that is missing: the system has no call that makes a
// whole path of folders.
void create_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    // Gathers the deepest folder first, so the loop below runs backwards: with only "/a" there,
    // "/a/b/c" makes "/a/b" and then "/a/b/c".
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        if (path_status(at, Links::followed).kind != PathKind::missing) break;
        missing.push_back(at);
        // A root is its own parent, so without this a missing root would loop forever.
        if (at == at.parent_path()) break;
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        // Another process may make the same folder meanwhile.
        const std::error_code error = create_folder(*at);
        if (error && (error != std::errc::file_exists || !is_folder(*at))) {
            throw std::filesystem::filesystem_error("cannot create folder", *at, error);
        }
    }
    // The climb stopped at once, so something other than a folder is there or the look failed; a
    // failed look keeps the system's own error.
    if (missing.empty() && !is_folder(folder)) {
        std::error_code error;
        if (path_status(folder, Links::followed, &error).kind != PathKind::unknown)
            error = std::make_error_code(std::errc::not_a_directory);
        throw std::filesystem::filesystem_error("cannot create folder", folder, error);
    }
}

}  // namespace tarvel::platform
