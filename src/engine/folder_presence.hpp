// Whether a folder the settings name can be read now, told apart from an empty folder left
// behind where a drive used to be mounted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

enum class FolderPresence {
    present,
    missing,     // no folder of that name
    unmounted,   // the volume that held it is no longer mounted
    unreadable,  // there, but its entries can't be listed
};

// The longest of `mounts` that is `path` or one of its parent folders ("" when none is).
// `path` is resolved first, so a path through a symbolic link finds the real mount.
std::string mount_point_holding(const std::string& path, const std::vector<std::string>& mounts);

// `recorded_mount` is the mount point that held the folder when it was last read, "" when
// none was recorded: a folder whose recorded mount point is no longer in `mounts` is the bare
// mount point of a drive that is gone, not an empty folder.
FolderPresence folder_presence(const std::string& path, const std::string& recorded_mount,
                               const std::vector<std::string>& mounts);

// How a folder looks at one moment: a drive mounted over a bare mount point changes `mount`
// even where the bare folder was readable.
struct FolderSight {
    FolderPresence presence = FolderPresence::missing;
    std::string mount;  // mount_point_holding() of the folder
    friend bool operator==(const FolderSight&, const FolderSight&) = default;
};

FolderSight folder_sight(const std::string& path, const std::string& recorded_mount,
                         const std::vector<std::string>& mounts);

// For the user: why the folder can't be used ("is not mounted", ...).
std::string_view presence_text(FolderPresence presence);

}  // namespace tarvel
