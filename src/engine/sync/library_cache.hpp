// What the background application keeps between syncs so that a change costs what changed:
// the music folders as last read, and what each crate file held when it was last read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/config.hpp"
#include "engine/platform/platform.hpp"
#include "engine/sync/apply.hpp"
#include "engine/sync/plan.hpp"

namespace tarvel {

// Where the folder watch saw changes since they were last taken: the paths of changed
// entries (files or folders; for a move both names), or everything when it cannot tell
// (changes were lost, or nobody watched).
struct FolderChanges {
    bool everything = false;
    std::set<std::string> paths;

    void add(std::string path) { paths.insert(std::move(path)); }
    void add_everything() {
        everything = true;
        paths.clear();
    }
};

class LibraryCache {
  public:
    // A crate file changed within `settle` before it is read may change again within the file
    // system's time step without its times telling: it is read again next time rather than
    // remembered.
    explicit LibraryCache(std::chrono::nanoseconds settle = std::chrono::seconds(2))
        : settle_(settle) {}

    // The music folders of `cfg`, one reading for each root in order. With `changes`, only the
    // folders they name are read again (a changed folder with its whole sub-tree, the folder
    // holding a changed entry by its listing); everything is walked afresh when the kept
    // trees cannot be relied on: none kept, other roots or minimum size, a root not present or
    // found otherwise than before, a folder that could not be read, or a change of a root
    // itself. The cache keeps its own copy.
    std::vector<RootReading> readings(const Config& cfg, const TextMap& volumes,
                                      const FolderChanges* changes);

    // Whether the last call of readings() walked every music folder.
    bool walked_everything() const { return walked_everything_; }

    // The Subcrates folder's crates, as existing_crates() reads them, except that a crate file
    // unchanged since it was last read (same size, times and file number) is not read again.
    ExistingCrates existing(const std::string& subcrates_dir);

  private:
    class Reuse;
    struct CrateRecord {
        platform::FileVersion version;
        TracksDigest tracks_digest;
    };
    struct Key {
        std::vector<RootEntry> roots;
        std::int64_t min_file_size = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };

    bool update(const Config& cfg, const TextMap& volumes, const FolderChanges& changes);
    void walk(const Config& cfg, const TextMap& volumes);

    std::optional<Key> key_;
    std::vector<RootReading> roots_;
    bool walked_everything_ = false;

    std::chrono::nanoseconds settle_;
    std::string subcrates_dir_;
    std::unordered_map<std::string, CrateRecord> crates_;  // by file name
};

}  // namespace tarvel
