// Drives attached to the machine and mirroring a drive's music folders into the drive's own
// crate library (<root>/_Serato_/Subcrates, track paths relative to the drive's root).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

#include "engine/config.hpp"
#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "engine/platform/platform.hpp"
#include "engine/sync/plan.hpp"

namespace tarvel {

// Where the drives come from: the system, or folders standing in for drives in tests.
// A drive is named by an identifier: a letter ("E") on Windows, a mount point on Linux.
class DriveProvider {
  public:
    virtual ~DriveProvider() = default;
    // The drives present now, sorted; empty when the query fails.
    virtual std::vector<std::string> drives() = 0;
    // The drive's type; `unknown` when the query fails.
    virtual platform::DriveType type(const std::string& drive) = 0;
    // The drive's root folder.
    virtual std::string root(const std::string& drive) = 0;
};

// The system's drives, through the platform services.
class SystemDrives : public DriveProvider {
  public:
    std::vector<std::string> drives() override;
    platform::DriveType type(const std::string& drive) override;
    std::string root(const std::string& drive) override;
};

// The skip list used when the settings' `skip_drives` is empty.
extern const std::vector<std::string> SKIP_DRIVES;

// Top-level folder names that come first among a drive's candidates (lower case).
extern const std::array<std::string_view, 5> PREFERRED_FOLDER_NAMES;

// Whether two identifiers name the same drive: Windows letters ignore case, POSIX mount
// points are compared after removing redundant separators.
bool same_drive(std::string_view a, std::string_view b, PathStyle style = host_path_style());

// Whether mirroring skips the drive. The list is `skip_drives`, or SKIP_DRIVES when that is
// empty; on Windows drive C is always skipped. On POSIX the default "C" matches no mount point,
// and the system's own disk is never mounted below the drive folders.
bool drive_is_skipped(std::string_view drive, const std::vector<std::string>& skip_drives,
                      PathStyle style = host_path_style());

// The top-level folders (full paths) of a drive's root that may hold music: preferred names
// first, in reverse alphabetical order, then the rest alphabetically. Symbolic links and
// ignored names are left out; a root that can't be listed gives nothing.
std::vector<std::string> music_folder_candidates(const std::string& root);

// Whether the folder or any folder below it holds an audio file. Symbolic links are not
// followed; folders that can't be listed hold nothing, and their paths are added to
// `unreadable` (of those looked at before audio was found).
bool drive_has_audio(const std::string& folder, std::vector<std::string>* unreadable = nullptr);

// The crates of the candidate folders that hold audio: every sub-folder with audio files is a
// crate named from the candidate down, and a later candidate's crate replaces an earlier
// one of the same name. Files of any size count; names that differ only by case both stay.
// Names that are not valid UTF-8 are left out, their paths added to `not_utf8`; the paths of
// folders that could not be listed are added to `unreadable`.
CratePlan build_drive_plan(const std::string& root, const std::vector<std::string>& folders,
                           std::vector<std::string>* not_utf8 = nullptr,
                           std::vector<std::string>* unreadable = nullptr);

// Writes the drive's plan into its crate library and gives the crate file names written.
// Gives nothing when the drive is skipped, already has a Serato library or has no crates.
// Throws std::filesystem::filesystem_error when the library folder or a crate can't be
// written; the crates written before stay.
std::vector<std::string> mirror_drive(
    const std::string& drive, DriveProvider& drives, const Config& cfg,
    const std::shared_ptr<spdlog::logger>& log = logger("tarvel.drives"));

}  // namespace tarvel
