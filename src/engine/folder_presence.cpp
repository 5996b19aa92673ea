/*
 * Judges a folder first against the current list of mount points and then by asking the file
 * system. folder_sight pairs two separate answers: the state from folder_presence and the mount
 * from mount_point_holding. Both normalise each mount point before comparing it, so the list may
 * be passed in as it comes.
 */
#include "engine/folder_presence.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/paths.hpp"
#include "engine/platform/files.hpp"
#include "engine/platform/platform.hpp"

namespace tarvel {

namespace fs = std::filesystem;

namespace {

bool holds(const std::string& mount, const std::string& path) {
    return same_path(mount, path) || part_below(path, mount).has_value();
}

}  // namespace

std::string mount_point_holding(const std::string& path, const std::vector<std::string>& mounts) {
    std::error_code error;
    // Parts of the path that don't exist are allowed here. If resolving fails, the error code is
    // set instead of an exception thrown, and the path is used as given.
    const fs::path resolved = fs::weakly_canonical(to_fs_path(path), error);
    const std::string target = normalize_path(error ? path : path_text(resolved));
    std::string best;
    for (const std::string& raw : mounts) {
        const std::string mount = normalize_path(raw);
        // Nested mounts all match, so the longest wins: of "/" and "/media/usb",
        // "/media/usb/Music" gets the second.
        if (holds(mount, target) && mount.size() > best.size()) best = mount;
    }
    return best;
}

FolderPresence folder_presence(const std::string& path, const std::string& recorded_mount,
                               const std::vector<std::string>& mounts) {
    // Must come before the folder test, which a bare mount point would pass.
    if (!recorded_mount.empty()) {
        const std::string recorded = normalize_path(recorded_mount);
        const bool mounted = std::any_of(mounts.begin(), mounts.end(), [&](const std::string& m) {
            return same_path(normalize_path(m), recorded);
        });
        if (!mounted) return FolderPresence::unmounted;
    }
    if (!platform::is_folder(to_fs_path(path))) return FolderPresence::missing;
    return platform::folder_listable(path) ? FolderPresence::present : FolderPresence::unreadable;
}

FolderSight folder_sight(const std::string& path, const std::string& recorded_mount,
                         const std::vector<std::string>& mounts) {
    return {folder_presence(path, recorded_mount, mounts), mount_point_holding(path, mounts)};
}

std::string_view presence_text(FolderPresence presence) {
    switch (presence) {
        case FolderPresence::present: return "is there";
        case FolderPresence::missing: return "does not exist";
        case FolderPresence::unmounted: return "is on a drive that is not mounted";
        case FolderPresence::unreadable: return "cannot be read";
    }
    return "";
}

}  // namespace tarvel
