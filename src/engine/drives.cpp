/*
 * Finds the music folders on a drive and writes their crates into a library on that same drive.
 * mirror_drive leads the run: it turns away drives that are skipped, already hold a Serato library
 * or can't be listed, has music_folder_candidates pick the top-level folders, and has
 * build_drive_plan drop those without audio and merge the rest into one plan. Paths that had to be
 * left out are gathered in lists passed down through these calls and logged before anything is
 * written. SystemDrives answers the drive queries from the platform layer.
 */
#include "engine/drives.hpp"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/atomic_file.hpp"
#include "engine/crates.hpp"
#include "engine/paths.hpp"
#include "engine/platform/platform.hpp"
#include "engine/text.hpp"

namespace tarvel {

namespace fs = std::filesystem;

// Windows lists its system drive (never offered anyway) so the user sees it; there is no
// such drive letter among mount points.
#ifdef _WIN32
const std::vector<std::string> SKIP_DRIVES{"C"};
#else
const std::vector<std::string> SKIP_DRIVES{};
#endif

// Names are only tested for membership, so the order of this list has no effect on the order of
// the candidates.
const std::array<std::string_view, 5> PREFERRED_FOLDER_NAMES = {"music", "audio", "songs",
                                                                "downloads", "download"};

std::vector<std::string> SystemDrives::drives() {
    return platform::get_logical_drives();
}

platform::DriveType SystemDrives::type(const std::string& drive) {
    return platform::drive_type(drive);
}

std::string SystemDrives::root(const std::string& drive) {
    return platform::drive_root(drive);
}

bool same_drive(std::string_view a, std::string_view b, PathStyle style) {
    if (style == PathStyle::windows) return to_lower(a) == to_lower(b);
    return normalize_path(a, style) == normalize_path(b, style);
}

bool drive_is_skipped(std::string_view drive, const std::vector<std::string>& skip_drives,
                      PathStyle style) {
    // A list from the settings replaces the default rather than adding to it, so drive C needs the
    // check of its own below: with {"D"} alone, C would otherwise be mirrored on Windows.
    const std::vector<std::string>& skip = skip_drives.empty() ? SKIP_DRIVES : skip_drives;
    if (style == PathStyle::windows && same_drive(drive, "C", style)) return true;
    return std::any_of(skip.begin(), skip.end(),
                       [&](const std::string& entry) { return same_drive(drive, entry, style); });
}

namespace {

// The sub-folders of a folder as (name, path), sorted by lower-cased name; symbolic links are
// never listed.
std::vector<std::pair<std::string, std::string>> sorted_folders(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> folders;
    const auto entries = platform::list_folder(root);
    if (!entries) return folders;
    for (const platform::FolderEntry& entry : *entries) {
        if (entry.kind == platform::EntryKind::folder) {
            folders.emplace_back(entry.name, join_path(root, entry.name));
        }
    }
    // Names that are equal but for case are ordered by their exact text, "Music" before "music",
    // so the result does not depend on the listing order.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        const std::string lower_a = to_lower(a.first), lower_b = to_lower(b.first);
        return lower_a != lower_b ? lower_a < lower_b : a.first < b.first;
    });
    return folders;
}

bool is_preferred_folder(std::string_view name) {
    const std::string lower = to_lower(name);
    return std::find(PREFERRED_FOLDER_NAMES.begin(), PREFERRED_FOLDER_NAMES.end(), lower) !=
           PREFERRED_FOLDER_NAMES.end();
}

// A "_Serato_" folder without the "database V2" entry does not count as a library. symlink_status
// does not follow a link of that name, so one counts even when its target is gone.
bool has_serato_library(const std::string& root) {
    std::error_code error;
    return fs::exists(fs::symlink_status(to_fs_path(root) / "_Serato_" / "database V2", error));
}

}  // namespace

std::vector<std::string> music_folder_candidates(const std::string& root) {
    // Each preferred folder goes to the front as it is met, so they end up reversed.
    std::deque<std::string> candidates;
    for (auto& [name, path] : sorted_folders(root)) {
        if (is_ignored_folder(name)) continue;
        // The sorted input Audio, Films, Music gives Music, Audio, Films. The order matters later,
        // as a crate of a later candidate replaces an earlier one of the same name.
        if (is_preferred_folder(name)) {
            candidates.push_front(std::move(path));
        } else {
            candidates.push_back(std::move(path));
        }
    }
    return {candidates.begin(), candidates.end()};
}

bool drive_has_audio(const std::string& folder, std::vector<std::string>* unreadable) {
    const auto entries = platform::list_folder(folder);
    if (!entries) {
        if (unreadable) unreadable->push_back(folder);
        return false;
    }
    // Stops at the first hit, going into each sub-folder as it is met, so `unreadable` may be
    // incomplete when the result is true.
    return std::any_of(entries->begin(), entries->end(), [&](const platform::FolderEntry& entry) {
        return (entry.kind == platform::EntryKind::file && is_audio_file(entry.name)) ||
               (entry.kind == platform::EntryKind::folder &&
                drive_has_audio(join_path(folder, entry.name), unreadable));
    });
}

CratePlan build_drive_plan(const std::string& root, const std::vector<std::string>& folders,
                           std::vector<std::string>* not_utf8,
                           std::vector<std::string>* unreadable) {
    WorkingPlan plan;
    for (const std::string& folder : folders) {
        // A folder with audio is walked, and the walk names what it cannot read; one without
        // is not, so the search names them.
        std::vector<std::string> unread_in_search;
        // Kept in a list of its own until the answer is known: passed straight on, the unreadable
        // sub-folders of a folder with audio could be named twice, by the search and by the walk.
        if (!drive_has_audio(folder, &unread_in_search)) {
            if (unreadable) {
                unreadable->insert(unreadable->end(), unread_in_search.begin(),
                                   unread_in_search.end());
            }
            continue;
        }
        const NamedTree named =
            assign_crate_names(walk_folders(folder, 0, unreadable, not_utf8), false, {});
        for (const auto& [name, tracks] : named.plan) plan.set(name, tracks);
    }
    return convert_plan(plan, root);
}

std::vector<std::string> mirror_drive(const std::string& drive, DriveProvider& drives,
                                      const Config& cfg,
                                      const std::shared_ptr<spdlog::logger>& log) {
    if (drive_is_skipped(drive, cfg.skip_drives)) return {};
    const std::string root = drives.root(drive);
    // The code below writes crates but no database, so a drive mirrored earlier passes this test
    // again unless something else has made that file since.
    if (has_serato_library(root)) {
        log->info("drive {} already has a Serato library; leaving it untouched", drive);
        return {};
    }
    if (!platform::list_folder(root)) {  // else it would seem to hold no music folders
        log->warn("drive {}: {}; left out of the crates", drive, unreadable_folder_warning(root));
        return {};
    }
    std::vector<std::string> not_utf8;
    std::vector<std::string> unreadable;
    const CratePlan plan =
        build_drive_plan(root, music_folder_candidates(root), &not_utf8, &unreadable);
    for (const std::string& path : not_utf8) {
        log->warn("drive {}: name is not valid UTF-8, left out of the crates: {}", drive, path);
    }
    for (const std::string& folder : unreadable) {
        log->warn("drive {}: {}; left out of the crates", drive, unreadable_folder_warning(folder));
    }
    // Returning before the library folders are made leaves a drive without music as it was.
    if (plan.empty()) {
        log->info("no music folders found on drive {}", drive);
        return {};
    }
    const fs::path library = to_fs_path(root) / "_Serato_" / "Subcrates";
    fs::create_directories(library);
    std::vector<std::string> written;
    for (const auto& [name, tracks] : plan) {
        const std::string fname = crate_file_name(name);
        write_file_atomically(library / to_fs_path(fname), build_crate_bytes(tracks));
        // Reached only once the write has returned. If a later write throws, the caller gets the
        // exception and no list of the crates already written.
        written.push_back(fname);
        log->info("drive {}: created {} ({} tracks)", drive, fname, tracks.size());
    }
    return written;
}

}  // namespace tarvel
