// Numbered zip snapshots of the Subcrates folder: taking, pruning, listing, counting and
// putting one back. Nothing here saves the state record; callers do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config.hpp"

namespace tarvel {

// A restore that could not start; the Subcrates folder and the state are unchanged.
class RestoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SnapshotCounts {
    std::int64_t crates = 0;
    std::int64_t tracks = 0;
    friend bool operator==(const SnapshotCounts&, const SnapshotCounts&) = default;
};

// The "snapshots_dir" setting when set, else "builds" in the application folder.
std::filesystem::path builds_dir(const Config& cfg);
// The build's folder, its number zero-padded to four digits ("0042").
std::filesystem::path build_path(const Config& cfg, std::int64_t number);
// One above the highest all-digit name in the builds folder, 1 when there is none.
std::int64_t next_build_number(const Config& cfg);

// Archives every regular file directly in the Subcrates folder into the next build's
// "Subcrates.zip", records it in `state` and prunes, sparing `keep_path`. Gives nothing, and
// changes nothing, when the Subcrates folder does not exist. Symbolic links and sub-folders
// (the staging folder of interrupted writes among them) are left out. Write failures are thrown.
std::optional<std::filesystem::path> snapshot_subcrates(const Config& cfg, AppState& state,
                                                        const std::string& keep_path = "");

// Deletes the oldest snapshots beyond `snapshot_limit`; the entry whose path is `keep_path`
// is neither deleted nor counted. Deletion failures are ignored.
void prune_snapshots(const Config& cfg, AppState& state, const std::string& keep_path = "");

// Copies of the state's entries, highest build first.
std::vector<SnapshotEntry> list_snapshots(const AppState& state);

// The crate files in an archive and the track references in them; (0, 0) when the archive
// can't be read. A crate that can't be read or decoded counts with no tracks.
SnapshotCounts snapshot_counts(const std::filesystem::path& archive);

// A whole number, or RestoreError("invalid build number: 'x'").
std::int64_t parse_build_number(std::string_view text);

// Puts one snapshot back into the Subcrates folder, the newest when `build` is absent, and
// gives its entry. The archive is read and checked whole first: a missing or damaged archive
// or an unknown build throws RestoreError before anything changes. Then a safety snapshot is
// taken, the regular files in the folder are replaced by the archive's files (flattened to
// their bare names), and the manifest becomes the restored crate files.
SnapshotEntry restore_snapshot(const Config& cfg, AppState& state,
                               std::optional<std::int64_t> build = std::nullopt);
// The same for a build number typed by a user; an empty list is reported before a bad number.
SnapshotEntry restore_snapshot(const Config& cfg, AppState& state, std::string_view build_text);

}  // namespace tarvel
