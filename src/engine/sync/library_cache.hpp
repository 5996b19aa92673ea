// What the background application keeps between syncs so that a change costs what changed:
// the music folders as last read, and what each crate file held when it was last read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/config.hpp"
#include "engine/platform/platform.hpp"
#include "engine/snapshots.hpp"
#include "engine/sync/apply.hpp"
#include "engine/sync/plan.hpp"

namespace tarvel {

// Where the folder watch saw changes since they were last taken: the paths of changed
// entries (files or folders; for a move both names), or everything when it cannot tell
// (changes were lost, or nobody watched).
struct FolderChanges {
    bool everything = false;
    std::set<std::string> paths;
    // The names of the entries directly in the Subcrates folder that changed, Tarvel's own
    // writes among them, as a watch of that folder saw them; nothing when no watch saw every
    // change there.
    std::optional<std::set<std::string>> crate_files;

    void add(std::string path) { paths.insert(std::move(path)); }
    void add_everything() {
        everything = true;
        paths.clear();
    }
};

// A plan the cache shares with the sync that asked for it, with what the sync needs beside it.
struct SharedPlan {
    std::shared_ptr<const CratePlan> plan;
    std::shared_ptr<const PlanSources> sources;
};

class LibraryCache {
  public:
    // A crate file changed within `settle` before it is read may change again within the file
    // system's time step without its times telling: it is read again next time rather than
    // remembered.
    explicit LibraryCache(std::chrono::nanoseconds settle = std::chrono::seconds(2))
        : settle_(settle) {}

    // The plan of the music folders of `cfg`, as plan_from_readings() makes it, the other
    // arguments as there. With `changes`, only the folders they name are read again (a changed
    // folder with its whole sub-tree, the folder holding a changed entry by its listing);
    // everything is walked afresh when the kept trees cannot be relied on: none kept, other
    // roots or minimum size, a root not present or found otherwise than before, a folder that
    // could not be read, or a change of a root itself. Where only the files inside folders
    // changed, and each such folder alone makes its crate, the last plan is changed in place
    // rather than made again. The plan is shared, never copied: one still held by a sync when
    // it changes again is copied first.
    SharedPlan plan(const Config& cfg, const TextMap& volumes, const FolderChanges* changes,
                    BaseDecider* decider, std::vector<std::string>* warnings, RenameMap* rename_map,
                    CollisionKeeps* collision_keeps);

    // Whether the last call of plan() walked every music folder.
    bool walked_everything() const { return walked_everything_; }
    // Whether the last call of plan() changed the plan before it in place.
    bool changed_in_place() const { return changed_in_place_; }

    struct Rereading;  // what reading folders again changed

    // plan_digests() of `plan`, the last plan() as leave_out_exclusions() with `exclusions` left
    // it: a crate the exclusions name is digested afresh, any other one only when its tracks
    // changed since it was last digested.
    PlanDigests digests(const CratePlan& plan, const std::optional<TrackExclusions>& exclusions);

    struct SubcratesReading {
        std::shared_ptr<const SubcratesListing> listing;  // none when it can't be listed
        std::shared_ptr<const ExistingCrates> existing;
        bool ignore_case = false;  // subcrates_ignore_case()
    };
    // The Subcrates folder read for a sync: its listing, its crates as existing_crates() reads
    // them (but a crate file unchanged since it was last read, same size, times and file number,
    // is not read again) and whether it ignores case. The folder is listed afresh unless the
    // plan() calls since the last reading were all told which of its entries changed
    // (`FolderChanges::crate_files`) and that reading found it telling names by case: then the
    // last listing is taken with only those entries looked at again, and those expect_writes()
    // named, and only the crates among those read again. Where the folder ignores case, a look
    // at one name would find a file of another.
    SubcratesReading read_subcrates(const std::string& subcrates_dir);

    // Whether the last read_subcrates() listed the folder whole.
    bool listed_subcrates() const { return listed_subcrates_; }

    // crate_holdings() of `plan` in `existing`, as the last read_subcrates() gave it. For the last
    // plan() itself, whose holdings were found before, in a folder that tells names by case, only
    // the crates whose tracks changed in place since and those whose files were looked at again
    // are looked up again.
    CrateHoldings holdings(const CratePlan& plan, const ExistingCrates& existing,
                           const PlanDigests& digests, bool ignore_case);

    // What the cache keeps of the applies of its syncs, for the next apply of `plan` (apply_plan):
    // the records of the crates' music folders only where it is the last plan() itself.
    KeptFromApplies kept_from_applies(const CratePlan& plan);

    // The crate files that the sync prepared from the last reading creates, rewrites or deletes:
    // the next reading looks at them again, whether a watch reports them in time or not.
    void expect_writes(const PlanReport& report);

  private:
    class Reuse;
    // The last plan made whole, with what it depended on beyond the folder trees.
    struct LastPlan {
        std::shared_ptr<CratePlan> plan;
        std::shared_ptr<const PlanSources> sources;
        PlanResult result;  // but its plan and sources
        std::string subcrates_dir;
        bool merge_sets_on_name_match = false;
        std::optional<RenameMap> rename_map;
        std::optional<CollisionKeeps> collision_keeps;
    };
    struct CrateRecord {
        platform::FileVersion version;
        TracksDigest tracks_digest;
        std::uint64_t seen_in = 0;  // the last reading of the folder that found it so
    };
    struct Key {
        std::vector<RootEntry> roots;
        std::int64_t min_file_size = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };

    void take_crate_changes(const FolderChanges* changes);
    bool update(const Config& cfg, const TextMap& volumes, const FolderChanges& changes,
                Rereading& rereading);
    void walk(const Config& cfg, const TextMap& volumes);
    bool change_in_place(const Config& cfg, const Rereading& rereading, const RenameMap* rename_map,
                         const CollisionKeeps* collision_keeps);
    // Drops what was kept of the last plan's crates: their digests, holdings and records.
    void forget_the_plans_crates();

    std::optional<Key> key_;
    std::vector<RootReading> roots_;
    bool walked_everything_ = false;
    bool changed_in_place_ = false;
    std::optional<LastPlan> last_plan_;
    // The last plan's holdings as last found, and what may have changed them since. Gone when the
    // plan is made or copied anew, or the Subcrates folder listed whole.
    struct KnownHoldings {
        CrateHoldings holdings;
        std::unordered_set<const std::vector<std::string>*> tracks_changed;  // in the plan
        std::set<std::string> files_looked_at;  // again, in the Subcrates folder
    };
    std::optional<KnownHoldings> known_holdings_;
    std::optional<RecordedRoots> recorded_roots_;  // by the last plan's last apply
    std::optional<WrittenOwnedRecord> owned_record_;
    // The digests of the last plan's crates, by their tracks there.
    std::unordered_map<const std::vector<std::string>*, TracksDigest> digests_;

    std::chrono::nanoseconds settle_;
    std::string subcrates_dir_;
    std::unordered_map<std::string, CrateRecord> crates_;  // by file name
    std::uint64_t crate_readings_ = 0;
    // The last reading's listing and crates, kept while every change of the folder since is
    // known, and the names of the entries to look at again.
    std::shared_ptr<SubcratesListing> listing_;
    std::shared_ptr<ExistingCrates> existing_;
    std::set<std::string> changed_since_listing_;
    bool ignore_case_ = false;  // as the last reading found the folder
    bool listed_subcrates_ = false;
};

}  // namespace tarvel
