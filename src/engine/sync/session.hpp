// One sync from the records to the Subcrates folder, in two steps: prepare reads the music
// folders and the Subcrates folder and settles the plan's questions; apply writes it. Every
// sync goes through here: the command line, the background application, the window and the
// first start's offer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/config.hpp"
#include "engine/sync/apply.hpp"
#include "engine/sync/library_cache.hpp"
#include "engine/sync/plan.hpp"

namespace tarvel {

class BaseDecider;

struct PreparedSync {
    // Shared with the library cache the sync read through, when it kept nothing out of it.
    std::shared_ptr<const CratePlan> plan;
    PlanDigests digests;  // of the plan's crates
    // Of the Subcrates folder, for the snapshot: read through the cache (shared with it), when
    // the folder could be listed and the sync changes anything.
    std::shared_ptr<const SubcratesListing> listing;
    // The Subcrates folder's crates, as the report read them; shared as the listing is.
    std::shared_ptr<const ExistingCrates> existing;
    bool ignore_case = false;  // whether the Subcrates folder takes names in either case as one
    CrateHoldings holdings;    // of the plan's crates in `existing`
    PlanReport report;
    std::vector<std::string> warnings;  // what the plan left out or settled alone
    // Which folders it read: the owned crates of the others are kept. Shared as the plan is.
    std::shared_ptr<const PlanSources> sources;
    // What the cache keeps of the applies before (apply_plan).
    KeptFromApplies kept;

    // Whether applying it creates, rewrites or deletes any crate.
    bool changes_anything() const;
};

enum class SyncMode { mirror, clean_rebuild };

struct SyncOutcome {
    bool cancelled = false;               // the clean rebuild was not confirmed: nothing changed
    std::optional<std::string> snapshot;  // the snapshot taken before the first change
};

// Without a decider the plan settles its questions alone (Sets merges go ahead, case
// collisions keep the larger crate) and says so in the warnings. Folder renames and
// collisions settled by a keep that were answered earlier are taken from `state`, and new
// answers are added to it; the tracks the user took out of owned crates as duplicates stay
// out.
// With a `cache`, the music folders and crate files are read through it and it keeps what was
// read for the next sync; `changes` (where the watch saw changes since the last sync through the
// cache) lets it read only those folders again. The plan is the one a sync without them makes.
PreparedSync prepare_sync(const Config& cfg, AppState& state, BaseDecider* decider,
                          LibraryCache* cache = nullptr, const FolderChanges* changes = nullptr);

// Writes what `prepare_sync` prepared and updates the state's manifest and snapshots. A clean
// rebuild is confirmed through the decider first (headless: yes).
SyncOutcome apply_sync(const Config& cfg, const PreparedSync& prepared, AppState& state,
                       SyncMode mode, SyncObserver* observer, BaseDecider* decider);

}  // namespace tarvel
