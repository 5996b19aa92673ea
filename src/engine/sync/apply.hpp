// What a sync would change in the Subcrates folder, and the sync itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/case_probe.hpp"
#include "engine/config.hpp"
#include "engine/ordered_map.hpp"
#include "engine/platform/platform.hpp"
#include "engine/snapshots.hpp"
#include "engine/sync/plan.hpp"

namespace tarvel {

class BaseDecider;

// A sync that stopped before changing anything, with the reason for the user.
class SyncStopped : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A digest of a crate's track list. Rebuilding a crate from its track list gives the same bytes
// exactly when the lists are equal, so a sync compares crates by their digests alone: foreign
// columns and records never count as a difference, and no crate's tracks are held in memory.
using TracksDigest = platform::Sha1::Digest;
TracksDigest tracks_digest(const std::vector<std::string>& tracks);
// The digest of each planned crate's tracks, in plan order.
using PlanDigests = std::vector<TracksDigest>;
PlanDigests plan_digests(const CratePlan& plan);

// Crate file name, as the folder lists it -> the digest of its tracks (of none when unreadable).
using ExistingCrates = OrderedMap<std::string, TracksDigest>;
// Crate file name, as the folder lists it -> its track paths (empty when unreadable).
using CrateTracks = OrderedMap<std::string, std::vector<std::string>>;

struct ReportEntry {
    std::string fname;
    std::int64_t tracks = 0;
    friend bool operator==(const ReportEntry&, const ReportEntry&) = default;
};

struct PlanReport {
    std::vector<ReportEntry> create;   // no file of that name yet
    std::vector<ReportEntry> update;   // a file with other tracks
    std::vector<ReportEntry> skip;     // a file with the same tracks
    std::vector<std::string> delete_;  // owned names the plan no longer produces
    friend bool operator==(const PlanReport&, const PlanReport&) = default;
};

// What an apply did with one crate file.
enum class CrateAction { create, update, skip, remove, write_failed, remove_failed };

constexpr bool is_failure(CrateAction action) {
    return action == CrateAction::write_failed || action == CrateAction::remove_failed;
}

// Told of every step of an apply; the default does nothing.
class SyncObserver {
  public:
    virtual ~SyncObserver() = default;
    // `message`: the system's text of a failure.
    virtual void on_crate(const std::string& /*fname*/, CrateAction /*action*/,
                          std::int64_t /*tracks*/, std::int64_t /*index*/, std::int64_t /*total*/,
                          const std::string& /*message*/) {}
    // Called once before the first crate file is written or deleted, after the snapshot, with
    // the state to save in case the apply never reaches its end: the snapshot listed and every
    // planned crate owned, so that neither the snapshot nor a crate written before a crash is
    // forgotten. A throw ends the apply before anything changes.
    virtual void before_changes(const AppState& /*state*/) {}
};

// Lets a reader of the Subcrates folder pass over crate files whose tracks it knows.
class CrateReuse {
  public:
    virtual ~CrateReuse() = default;
    // The digest of the crate file's tracks, when this version of it is known without reading.
    virtual std::optional<TracksDigest> known_digest(const std::string& fname,
                                                     const platform::FileVersion& version) = 0;
    // What a file of that version held, once read; not called for a file that can't be.
    virtual void was_read(const std::string& fname, const platform::FileVersion& version,
                          const TracksDigest& digest) = 0;
};

// The crates among the entries of a listing of the folder (list_subcrates), or of one made
// here; a folder that does not exist has no crates.
ExistingCrates existing_crates(const std::string& subcrates_dir,
                               const std::vector<platform::FolderEntry>& entries,
                               CrateReuse* reuse = nullptr);
ExistingCrates existing_crates(const std::string& subcrates_dir);
CrateTracks crate_tracks(const std::string& subcrates_dir);
// folder_ignores_case() of the Subcrates folder, told by its crates as existing_crates() just
// read them rather than by a listing of its own.
bool subcrates_ignore_case(const std::string& subcrates_dir, const ExistingCrates& existing);

// How the Subcrates folder holds a planned crate's file.
enum class CrateHolding : std::uint8_t {
    absent,  // not at all
    same,    // under exactly its name, with the planned tracks
    other,   // with other tracks, or under another case where names ignore case
};
// Per planned crate, in plan order.
using CrateHoldings = std::vector<CrateHolding>;

// With `ignore_case`, names that differ only by case are the same file.
CrateHoldings crate_holdings(const CratePlan& plan, const ExistingCrates& existing,
                             const PlanDigests& digests, bool ignore_case);
// The same, in a folder whose names tell case, found again in `holdings` (of this plan's crates)
// only for the crates `look_again` tells by their tracks in the plan.
void crate_holdings_again(CrateHoldings& holdings, const CratePlan& plan,
                          const ExistingCrates& existing, const PlanDigests& digests,
                          const std::function<bool(const std::vector<std::string>&)>& look_again);

// What a report was made from, so that the apply after it acts on the same reading.
struct ReportReading {
    const ExistingCrates& existing;  // the Subcrates folder's crates
    const PlanDigests& digests;      // the plan's, by plan_digests()
    const CrateHoldings& holdings;   // of the plan's crates in `existing`
    // The owned names the plan no longer produces.
    const std::vector<std::string>& stale;
    bool ignore_case = false;  // whether the folder takes names in either case as one
    // The listing they were read from, for the snapshot; none when the folder couldn't be listed.
    const SubcratesListing* listing = nullptr;
};

// `manifest`: the owned names, those the plan does not produce to be deleted.
PlanReport plan_report(const CratePlan& plan, const CrateHoldings& holdings,
                       const std::vector<std::string>& manifest, bool ignore_case);
// The same, the holdings found here. Without `digests` (the plan's), they are computed here.
PlanReport plan_report(const CratePlan& plan, const ExistingCrates& existing,
                       const std::vector<std::string>& manifest, bool ignore_case = false,
                       const PlanDigests* digests = nullptr);

std::string format_report(const PlanReport& report, const CratePlan& plan);

// The owned crates and their music folders as an apply of a plan left them, kept by whoever keeps
// the plan between syncs (the background app's cache): the next apply of that plan to the very
// same records finds them as recorded without a look at each crate.
struct RecordedRoots {
    SharedValue<std::vector<std::string>> manifest;
    SharedValue<TextMap> crate_roots;
};

// What a caller that syncs again and again keeps of its applies (the background app's cache),
// for the next one to skip work whose outcome is known; each is brought up to date.
struct KeptFromApplies {
    std::optional<RecordedRoots>* roots = nullptr;              // of this very plan's last apply
    std::optional<WrittenOwnedRecord>* owned_record = nullptr;  // the last snapshot's
};

// Writes the plan into the Subcrates folder: a snapshot first when anything will change,
// changed crates written whole, stale owned crates deleted once the decider agrees to all of
// them in one answer. `clean` (already confirmed) deletes every crate file before writing.
// Updates the state's manifest and snapshots; gives the snapshot's path when one was taken.
// `read_for_report` is what the caller read for its report just before, so that the sync acts
// on what the report showed and the folder is read and probed once; without it the folder is
// read here and `ignores_case` probes it (and after a clean rebuild's deletions it is read
// again).
// `sources` tells which music folders the plan could not read: their owned crates are kept,
// also by a clean rebuild. Each written crate's music folder is recorded in the state. `kept`
// spares the work whose outcome the applies before tell.
// A Subcrates folder on a drive that is no longer mounted where it was throws SyncStopped
// before anything is written or created.
std::optional<std::string> apply_plan(const Config& cfg, const CratePlan& plan, AppState& state,
                                      bool clean = false, SyncObserver* observer = nullptr,
                                      BaseDecider* decider = nullptr,
                                      CaseProbe ignores_case = folder_ignores_case,
                                      const ReportReading* read_for_report = nullptr,
                                      const PlanSources* sources = nullptr,
                                      const KeptFromApplies& kept = {});

}  // namespace tarvel
