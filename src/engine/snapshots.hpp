// Numbered zip snapshots of the Subcrates folder: taking, pruning, listing, counting and
// putting one back. The state record is saved by the callers, and by a restore through the
// saver its caller gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config.hpp"
#include "engine/platform/platform.hpp"

namespace tarvel {

// A restore that could not start; the Subcrates folder and the state are unchanged.
class RestoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Said wherever a restore is reported: a restore pauses syncing, so that the next change in the
// music folders does not write the plan over the restored crates.
inline constexpr std::string_view kPausedAfterRestore =
    "Syncing paused after restore; resume to mirror your folders again";

// Saves the state record for a restore at the moments a kill must find it saved.
using StateSaver = std::function<void(const AppState&)>;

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

// The Subcrates folder as one listing saw it: every entry, each regular file with its version.
struct SubcratesListing {
    std::vector<platform::FolderEntry> entries;
    std::int64_t taken_ns = 0;  // the wall clock when the listing began
};

// Nothing when the folder can't be listed (or does not exist).
std::optional<SubcratesListing> list_subcrates(const std::string& subcrates_dir);

// What a snapshot may take from a listing made earlier, by a sync that read the folder before:
// the files named in `changing`, which the sync is about to replace or delete, are looked at
// again, so that the archive holds what the change takes away. Any other file is archived as
// the listing saw it, and one gone since is left out: it is no longer there to be lost.
struct EarlierListing {
    const SubcratesListing& listing;
    const std::vector<std::string>& changing;
};

// The record of owned crates a snapshot wrote last, kept by whoever takes snapshots again and
// again (the background app's cache): one taken while the owned names are still the very same
// ones links that record rather than writing it again.
struct WrittenOwnedRecord {
    SharedValue<std::vector<std::string>> owned;
    std::filesystem::path path;
    platform::FileVersion version;  // as written: a record changed since is not linked
};

// Archives every regular file directly in the Subcrates folder into the next build's
// "Subcrates.zip", writes the state's manifest into the record "owned.json" beside it, records
// it in `state` with the state's exclusions and prunes, sparing `keep_path`. Entries that hold
// their manifest themselves (from older state files) have it moved into their records.
// Gives nothing, and changes nothing, when the Subcrates folder does not exist, or when the
// newest snapshot holds its files as they are and leaves out the same tracks. Symbolic links,
// sub-folders (the staging folder of interrupted writes among them) and files larger than any crate
// (kCrateSizeLimit) are left out; names are archived as the bytes they are, UTF-8 or not.
// The folder is listed here unless `earlier` gives a listing. Write failures are thrown.
// `last_record`, where given, is the record written last, and then this one.
std::optional<std::filesystem::path> snapshot_subcrates(
    const Config& cfg, AppState& state, const std::string& keep_path = "",
    const EarlierListing* earlier = nullptr,
    std::optional<WrittenOwnedRecord>* last_record = nullptr);

// Deletes the oldest snapshots beyond `snapshot_limit`, archive and record; the entry whose path
// is `keep_path` is neither deleted nor counted. Deletion failures are ignored.
void prune_snapshots(const Config& cfg, AppState& state, const std::string& keep_path = "");

// Adds to the state an entry for every numbered build folder whose "Subcrates.zip" opens but
// that the state does not list (a kill before the state listed it, a state file lost), stamped
// with the archive's time. Such an entry has the crates owned when it was taken when their
// record is beside the archive.
void recover_lost_snapshots(const Config& cfg, AppState& state);

// Carries through a restore that was cut short after its files were all prepared, and saves
// the state; clears away one cut short before that, once it is an hour old. True when a
// restore was finished.
bool finish_interrupted_restore(const Config& cfg, AppState& state, const StateSaver& save);

// Copies of the state's entries, highest build first.
std::vector<SnapshotEntry> list_snapshots(const AppState& state);

// The crate files in an archive and the track references in them; (0, 0) when the archive
// can't be read. A crate that can't be read or decoded counts with no tracks.
SnapshotCounts snapshot_counts(const std::filesystem::path& archive);

// A whole number, or RestoreError("invalid build number: 'x'").
std::int64_t parse_build_number(std::string_view text);

// Puts one snapshot back into the Subcrates folder, the newest when `build` is absent, and
// gives its entry; snapshots on disk that the state lost are found first. All or nothing: the
// archive is read and checked whole, and its files (flattened to their bare names) are written
// into the staging folder, before anything changes; a missing or damaged archive, an unknown
// build or a name the file system refuses throws RestoreError, a write that fails (read-only
// folder, full disk) std::filesystem::filesystem_error. Then the safety snapshot is taken and
// saved, and the prepared files replace the regular files in the folder. The manifest becomes
// the restored crates that were owned when the snapshot was taken (for a snapshot that did
// not record them, or whose record is missing or damaged, which is logged: those owned now),
// the exclusions those of the snapshot (for a snapshot that
// did not record them, those of now without the tracks that its crates of those names hold),
// syncing is paused, and the state is saved. Entries larger
// than any crate are not restored, and files larger than any crate in the folder stay; an
// archive claiming more than a restore reads is refused before anything is inflated.
SnapshotEntry restore_snapshot(const Config& cfg, AppState& state,
                               std::optional<std::int64_t> build = std::nullopt,
                               const StateSaver& save = {});
// The same for a build number typed by a user; an empty list is reported before a bad number.
SnapshotEntry restore_snapshot(const Config& cfg, AppState& state, std::string_view build_text,
                               const StateSaver& save = {});

}  // namespace tarvel
