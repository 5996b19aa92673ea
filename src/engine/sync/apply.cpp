#include "engine/sync/apply.hpp"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/app_lock.hpp"
#include "engine/atomic_file.hpp"
#include "engine/crates.hpp"
#include "engine/folder_presence.hpp"
#include "engine/log.hpp"
#include "engine/platform/durable_file.hpp"
#include "engine/platform/files.hpp"
#include "engine/platform/platform.hpp"
#include "engine/snapshots.hpp"
#include "engine/sync/decider.hpp"
#include "engine/text.hpp"

namespace tarvel {

namespace fs = std::filesystem;

namespace {

// The keys names are found by: the names themselves, or lowered where the folder takes names
// in either case as one. Keys are views, so that a library's names are not copied for them.
class NameKeys {
  public:
    explicit NameKeys(bool ignore_case) : ignore_case_(ignore_case) {}
    NameKeys(const NameKeys&) = delete;
    NameKeys& operator=(const NameKeys&) = delete;

    // The key of `name`, valid while both it and this object are.
    std::string_view kept(const std::string& name) {
        return ignore_case_ ? std::string_view(lowered_.emplace_back(to_lower(name)))
                            : std::string_view(name);
    }
    // The key of `name` for one lookup, valid until the next call.
    std::string_view lookup(std::string_view name) const {
        if (!ignore_case_) return name;
        scratch_.clear();
        append_lower(scratch_, name);
        return scratch_;
    }

  private:
    bool ignore_case_;
    std::deque<std::string> lowered_;  // a deque keeps each key where it is as it grows
    mutable std::string scratch_;
};

// Finds crate files by name, exactly or ignoring case as the folder's file system does. Where
// names tell case, the crates' own map serves, rather than an index of every name made anew.
// Refers to `existing`, which must outlive it.
class CrateIndex {
  public:
    using Entry = ExistingCrates::value_type;

    CrateIndex(const ExistingCrates& existing, bool ignore_case)
        : existing_(existing), ignore_case_(ignore_case), keys_(ignore_case) {
        if (!ignore_case) return;
        by_key_.reserve(existing.size());
        for (const Entry& entry : existing) by_key_.emplace(keys_.kept(entry.first), &entry);
    }

    // The name under which the folder holds `fname`, if it does: `fname` itself where names
    // tell case.
    const std::string* stored_name(const std::string& fname) const {
        if (!ignore_case_) return existing_.contains(fname) ? &fname : nullptr;
        const Entry* entry = find(fname);
        return entry ? &entry->first : nullptr;
    }

    // How the folder holds `fname`, told by one lookup: under which name (as stored_name()),
    // and whether under exactly that name with tracks of `digest`.
    struct Held {
        const std::string* stored = nullptr;
        bool same = false;
    };
    Held held(const std::string& fname, const TracksDigest& digest) const {
        if (!ignore_case_) {
            const TracksDigest* found = existing_.find(fname);
            return {found ? &fname : nullptr, found && *found == digest};
        }
        const Entry* entry = find(fname);
        if (!entry) return {};
        return {&entry->first, entry->first == fname && entry->second == digest};
    }

  private:
    const Entry* find(std::string_view fname) const {
        const auto found = by_key_.find(keys_.lookup(fname));
        return found == by_key_.end() ? nullptr : found->second;
    }

    const ExistingCrates& existing_;
    const bool ignore_case_;
    NameKeys keys_;
    std::unordered_map<std::string_view, const Entry*> by_key_;  // where names ignore case
};

// Owned names the plan does not produce, in the order given. Where names tell case, the plan's
// own map serves, rather than a set of its names made anew.
std::vector<std::string> stale_names(const std::vector<std::string>& owned, const CratePlan& plan,
                                     bool ignore_case) {
    if (owned.empty()) return {};
    NameKeys keys(ignore_case);
    std::unordered_set<std::string_view> planned;  // by the keys of the crate names
    if (ignore_case) {
        planned.reserve(plan.size());
        for (const auto& [name, tracks] : plan) planned.insert(keys.kept(name));
    }
    std::vector<std::string> stale;
    std::string crate;  // the name looked up, kept to spare an allocation each
    for (const std::string& fname : owned) {
        // Lowering keeps the suffix a suffix, so the key of a planned file name is the key of
        // its crate name with the suffix.
        const std::optional<std::string_view> name = crate_name_of(keys.lookup(fname));
        const bool in_plan =
            name && (ignore_case ? planned.count(*name) != 0 : plan.contains(crate.assign(*name)));
        if (!in_plan) stale.push_back(fname);
    }
    return stale;
}

// The names the apply leaves owned, by lookup key: a crate rewritten under another case replaces
// its old name. Refers to `owned`, which must outlive it.
class OwnedNames {
  public:
    OwnedNames(const std::vector<std::string>& owned, bool ignore_case) : keys_(ignore_case) {
        by_key_.reserve(owned.size());
        for (const std::string& fname : owned) {
            // Two names of one file, where the folder ignores case, leave one owned.
            if (!by_key_.insert_or_assign(keys_.kept(fname), fname).second) changed_ = true;
        }
    }

    // Owned under exactly this name from now on.
    void own(const std::string& fname) {
        const auto found = by_key_.find(keys_.lookup(fname));
        if (found != by_key_.end() && found->second == fname) return;
        changed_ = true;
        const std::string& name = added_.emplace_back(fname);
        if (found != by_key_.end()) {
            found->second = name;
        } else {
            by_key_.emplace(keys_.kept(name), name);
        }
    }

    void disown(std::string_view fname) {
        if (by_key_.erase(keys_.lookup(fname))) changed_ = true;
    }

    // Replaces `manifest` (the owned names it was made of) with the owned names, sorted.
    void update(SharedValue<std::vector<std::string>>& manifest) const {
        if (!changed_ && std::is_sorted(manifest->begin(), manifest->end())) return;
        std::vector<std::string> names;
        names.reserve(by_key_.size());
        for (const auto& [key, fname] : by_key_) names.emplace_back(fname);
        std::sort(names.begin(), names.end());
        manifest = std::move(names);
    }

  private:
    NameKeys keys_;
    std::deque<std::string> added_;  // names not in the manifest it was made of
    std::unordered_map<std::string_view, std::string_view> by_key_;
    bool changed_ = false;
};

// Moves a staged crate into place. When the folder holds it under another case, the old
// name goes, so the file ends up under the planned name; a failure puts the old file back.
void commit_crate(AtomicFileBatch& batch, const fs::path& folder, const std::string& fname,
                  const std::string* stored) {
    const fs::path target = folder / to_fs_path(fname);
    if (!stored || *stored == fname) {
        batch.commit(target);
        return;
    }
    const fs::path old_file = folder / to_fs_path(*stored);
    const fs::path old_copy = temporary_path_for(old_file);
    platform::replace_file(old_file, old_copy);
    std::error_code ignored;
    try {
        batch.commit(target);
    } catch (...) {
        platform::replace_file(old_copy, old_file, ignored);
        platform::remove_empty_folder(old_copy.parent_path());  // the staging folder
        throw;
    }
    platform::remove_file(old_copy);
    platform::remove_empty_folder(old_copy.parent_path());
}

std::string error_text(const std::exception& error) {
    if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
        return fs_error->code().message();
    }
    return error.what();
}

// Gives the observer the state as it must be kept should the apply stop halfway: owned are
// the names owned now and every name the apply may write (`written`). Mostly those are owned
// already, and the state is given as it is.
void announce_changes(SyncObserver& observer, const AppState& state,
                      const std::vector<std::string>& written) {
    // The manifest is kept sorted; one that is not only makes a name look unowned, which the
    // checkpoint then lists once all the same.
    const std::vector<std::string>& owned = *state.manifest;
    std::vector<std::string_view> not_owned;
    for (const std::string& fname : written) {
        if (!std::binary_search(owned.begin(), owned.end(), fname)) not_owned.push_back(fname);
    }
    if (not_owned.empty()) {
        observer.before_changes(state);
        return;
    }
    AppState checkpoint = state;
    std::vector<std::string> names(not_owned.begin(), not_owned.end());
    names.insert(names.end(), owned.begin(), owned.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    checkpoint.manifest = std::move(names);
    observer.before_changes(checkpoint);
}

// Whether the owned names are the file names of the plan's crates and no others, sorted. Where
// names tell case and none is stale (`none_stale`), as many strictly increasing names as the
// plan has crates are those.
bool owned_are_planned(const std::vector<std::string>& owned, const CratePlan& plan,
                       bool none_stale, bool ignore_case) {
    return !ignore_case && none_stale && owned.size() == plan.size() &&
           std::adjacent_find(owned.begin(), owned.end(), std::greater_equal<>()) == owned.end();
}

// Spares the crates in `kept`, and files too large to be crates, which no snapshot holds.
void delete_all_crate_files(const fs::path& folder, const ExistingCrates& existing,
                            const std::set<std::string>& kept) {
    for (const auto& [fname, tracks] : existing) {
        if (kept.count(fname)) continue;
        const fs::path file = folder / to_fs_path(fname);
        if (too_large_for_a_crate(file)) continue;
        platform::remove_file(file);
    }
}

// Each owned crate's music folder: the plan's for the crates it made, the one recorded before
// for the others.
void find_roots(AppState& state, const CratePlan& plan, const PlanSources* sources) {
    std::string name;  // of the crate a file name is made of, kept to spare an allocation each
    // The music folder the plan read for the crate of that file name, if it read one.
    const auto source_root = [&](const std::string& fname) -> const std::string* {
        constexpr std::string_view suffix = ".crate";
        if (!sources || !fname.ends_with(suffix)) return nullptr;
        name.assign(fname, 0, fname.size() - suffix.size());
        return sources->crate_roots.find(name);
    };
    const auto root_of = [&](const std::string& fname) -> const std::string* {
        const std::string* root = source_root(fname);
        return root && plan.contains(name) ? root : state.crate_roots->find(fname);
    };
    // Mostly every root is as recorded, in the manifest's order, and nothing needs making anew.
    auto recorded = state.crate_roots->begin();
    bool as_recorded = true;
    for (const std::string& fname : *state.manifest) {
        if (recorded != state.crate_roots->end() && recorded->first == fname) {
            // Another root than the recorded one counts only for a crate the plan made.
            const std::string* root = source_root(fname);
            if (root && *root != recorded->second && plan.contains(name)) {
                as_recorded = false;
                break;
            }
            ++recorded;
        } else if (root_of(fname)) {
            as_recorded = false;
            break;
        }
    }
    if (as_recorded && recorded == state.crate_roots->end()) return;
    TextMap roots;
    for (const std::string& fname : *state.manifest) {
        if (const std::string* root = root_of(fname)) roots.set(fname, *root);
    }
    state.crate_roots = std::move(roots);
}

// find_roots(), but for records that it made so for this plan before (`recorded`); and the mount
// point of each music folder that was read.
void record_sources(AppState& state, const CratePlan& plan, const PlanSources* sources,
                    std::optional<RecordedRoots>* recorded) {
    if (sources) {
        for (const auto& [root, mount] : sources->root_volumes) state.volumes.set(root, mount);
    }
    if (recorded && *recorded && (*recorded)->manifest.shares_value_with(state.manifest) &&
        (*recorded)->crate_roots.shares_value_with(state.crate_roots)) {
        return;
    }
    find_roots(state, plan, sources);
    if (recorded) *recorded = RecordedRoots{state.manifest, state.crate_roots};
}

// Nothing, with a warning, for a file that can't be read: present with no tracks, it is
// rewritten when planned and otherwise left as it is.
std::optional<std::vector<std::string>> tracks_if_readable(const std::string& subcrates_dir,
                                                           const std::string& fname) {
    try {
        return read_crate_paths(to_fs_path(subcrates_dir) / to_fs_path(fname));
    } catch (const std::exception& error) {
        logger("tarvel")->warn("crate {} cannot be read: {}; taken as holding no tracks", fname,
                               error_text(error));
        return std::nullopt;
    }
}

}  // namespace

TracksDigest tracks_digest(const std::vector<std::string>& tracks) {
    // One update for the whole list: the library's cost per call exceeds that of a short path.
    // Each path ends in a NUL, which no path holds.
    std::size_t length = 0;
    for (const std::string& track : tracks) length += track.size() + 1;
    std::string joined;
    joined.reserve(length);
    for (const std::string& track : tracks) joined.append(track).push_back('\0');
    platform::Sha1 sha1;
    sha1.update(joined);
    return sha1.digest();
}

PlanDigests plan_digests(const CratePlan& plan) {
    PlanDigests digests;
    digests.reserve(plan.size());
    for (const auto& [name, tracks] : plan) digests.push_back(tracks_digest(tracks));
    return digests;
}

ExistingCrates existing_crates(const std::string& subcrates_dir,
                               const std::vector<platform::FolderEntry>& entries,
                               CrateReuse* reuse) {
    ExistingCrates crates;
    crates.reserve(entries.size());
    for (const platform::FolderEntry& entry : entries) {
        if (!is_crate_file_name(entry.name)) continue;
        if (reuse && entry.version) {
            if (auto known = reuse->known_digest(entry.name, *entry.version)) {
                crates.set(entry.name, *known);
                continue;
            }
        }
        std::optional<std::vector<std::string>> tracks =
            tracks_if_readable(subcrates_dir, entry.name);
        const TracksDigest digest = tracks_digest(tracks.value_or(std::vector<std::string>{}));
        if (reuse && entry.version && tracks) reuse->was_read(entry.name, *entry.version, digest);
        crates.set(entry.name, digest);
    }
    return crates;
}

ExistingCrates existing_crates(const std::string& subcrates_dir) {
    const std::optional<SubcratesListing> listing = list_subcrates(subcrates_dir);
    return listing ? existing_crates(subcrates_dir, listing->entries) : ExistingCrates{};
}

CrateTracks crate_tracks(const std::string& subcrates_dir) {
    const std::optional<std::vector<platform::FolderEntry>> entries =
        platform::list_folder(subcrates_dir);
    CrateTracks crates;
    if (!entries) return crates;
    crates.reserve(entries->size());
    for (const platform::FolderEntry& entry : *entries) {
        if (!is_crate_file_name(entry.name)) continue;
        crates.set(
            entry.name,
            tracks_if_readable(subcrates_dir, entry.name).value_or(std::vector<std::string>{}));
    }
    return crates;
}

bool subcrates_ignore_case(const std::string& subcrates_dir, const ExistingCrates& existing) {
    const fs::path folder = to_fs_path(subcrates_dir);
    // Every entry named like a crate was read, so a crate name's other spelling is among them.
    const auto listed = [&](const std::string& fname) { return existing.contains(fname); };
    for (const auto& [fname, digest] : existing) {
        if (const auto answer = name_tells_case(folder, fname, listed)) return *answer;
    }
    return folder_ignores_case(folder);  // no crate with a letter in its name
}

namespace {

// `fname` is room for the crate's file name, kept by the caller to spare an allocation each.
CrateHolding holding_of(const CrateIndex& index, const std::string& name,
                        const TracksDigest& digest, std::string& fname) {
    make_crate_file_name(fname, name);
    const CrateIndex::Held held = index.held(fname, digest);
    return !held.stored ? CrateHolding::absent
           : held.same  ? CrateHolding::same
                        : CrateHolding::other;
}

}  // namespace

CrateHoldings crate_holdings(const CratePlan& plan, const ExistingCrates& existing,
                             const PlanDigests& digests, bool ignore_case) {
    const CrateIndex index(existing, ignore_case);
    CrateHoldings holdings;
    holdings.reserve(plan.size());
    std::string fname;
    for (const auto& [name, tracks] : plan) {
        holdings.push_back(holding_of(index, name, digests[holdings.size()], fname));
    }
    return holdings;
}

void crate_holdings_again(CrateHoldings& holdings, const CratePlan& plan,
                          const ExistingCrates& existing, const PlanDigests& digests,
                          const std::function<bool(const std::vector<std::string>&)>& look_again) {
    const CrateIndex index(existing, false);
    std::size_t position = 0;
    std::string fname;
    for (const auto& [name, tracks] : plan) {
        if (look_again(tracks))
            holdings[position] = holding_of(index, name, digests[position], fname);
        ++position;
    }
}

PlanReport plan_report(const CratePlan& plan, const CrateHoldings& holdings,
                       const std::vector<std::string>& manifest, bool ignore_case) {
    PlanReport report;
    std::size_t position = 0;
    std::string fname;
    for (const auto& [name, tracks] : plan) {
        make_crate_file_name(fname, name);
        ReportEntry entry{fname, static_cast<std::int64_t>(tracks.size())};
        switch (holdings[position++]) {
            case CrateHolding::absent:
                report.create.push_back(std::move(entry));
                break;
            case CrateHolding::same:
                report.skip.push_back(std::move(entry));
                break;
            case CrateHolding::other:
                report.update.push_back(std::move(entry));
                break;
        }
    }
    report.delete_ = stale_names(manifest, plan, ignore_case);
    return report;
}

PlanReport plan_report(const CratePlan& plan, const ExistingCrates& existing,
                       const std::vector<std::string>& manifest, bool ignore_case,
                       const PlanDigests* digests) {
    const PlanDigests computed = digests ? PlanDigests{} : plan_digests(plan);
    return plan_report(plan,
                       crate_holdings(plan, existing, digests ? *digests : computed, ignore_case),
                       manifest, ignore_case);
}

std::string format_report(const PlanReport& report, const CratePlan& plan) {
    // Sorted by reference and appended piece by piece: a plan has thousands of lines.
    auto sorted = [](const std::vector<ReportEntry>& entries) {
        std::vector<const ReportEntry*> order;
        order.reserve(entries.size());
        for (const ReportEntry& entry : entries) order.push_back(&entry);
        std::sort(order.begin(), order.end(),
                  [](const ReportEntry* a, const ReportEntry* b) { return a->fname < b->fname; });
        return order;
    };
    std::string text = "=== TARVEL BOT SYNC PLAN ===";
    auto add_entries = [&](std::string_view tag, const std::vector<ReportEntry>& entries) {
        for (const ReportEntry* entry : sorted(entries)) {
            text.append("\n").append(tag).append(" ").append(escaped_for_display(entry->fname));
            text.append(" (");
            text.append(std::to_string(entry->tracks)).append(" tracks)");
        }
    };
    add_entries("[CREATE]", report.create);
    add_entries("[UPDATE]", report.update);
    std::vector<std::string> deletions = report.delete_;
    std::sort(deletions.begin(), deletions.end());
    for (const std::string& fname : deletions) text += "\n[DELETE] " + escaped_for_display(fname);
    add_entries("[SKIP]  ", report.skip);
    text += "\nTotal crates: " + std::to_string(plan.size());
    return text;
}

std::optional<std::string> apply_plan(const Config& cfg, const CratePlan& plan, AppState& state,
                                      bool clean, SyncObserver* observer, BaseDecider* decider,
                                      CaseProbe ignores_case, const ReportReading* read_for_report,
                                      const PlanSources* sources, const KeptFromApplies& kept) {
    SyncObserver quiet;
    BaseDecider headless;
    if (!observer) observer = &quiet;
    if (!decider) decider = &headless;
    const fs::path folder = to_fs_path(cfg.serato_subcrates);
    const std::vector<std::string> mounts = platform::mount_points();
    const std::string* recorded_mount = state.volumes.find(cfg.serato_subcrates);
    if (folder_presence(cfg.serato_subcrates, recorded_mount ? *recorded_mount : "", mounts) ==
        FolderPresence::unmounted) {
        throw SyncStopped("Subcrates folder not available: " + cfg.serato_subcrates + " (" +
                          std::string(presence_text(FolderPresence::unmounted)) +
                          "); nothing was written");
    }
    platform::create_folders(folder);
    // While this process holds the application folder's lock no other Tarvel can be writing
    // here, so every temporary file is a killed one's; without it, only old ones are surely so.
    const auto age =
        AppFolderLock::held_in_this_process() ? std::chrono::minutes(0) : std::chrono::hours(1);
    if (const std::size_t removed = remove_stale_temporaries(folder, age)) {
        logger("tarvel")->info("removed {} temporary file(s) left by an interrupted sync", removed);
    }
    const bool ignore_case = read_for_report ? read_for_report->ignore_case : ignores_case(folder);
    // Owned crates of folders the plan could not read: never stale, never deleted.
    std::set<std::string> hidden;
    if (sources && sources->hides_any()) {
        for (const std::string& fname : *state.manifest) {
            if (sources->may_hide(fname, state.crate_roots->find(fname))) hidden.insert(fname);
        }
    }

    std::optional<std::string> snapshot;
    bool snapshot_taken = false;
    // The folder's crates: as the caller read them, or read here; a clean rebuild reads what its
    // deletions left, while a snapshot leaves the crate files as they are.
    ExistingCrates read_here;
    const ExistingCrates* existing = read_for_report ? &read_for_report->existing : nullptr;
    const auto read_folder = [&] {
        read_here = existing_crates(cfg.serato_subcrates);
        existing = &read_here;
    };
    if (!existing) read_folder();
    const PlanDigests digested_here = read_for_report ? PlanDigests{} : plan_digests(plan);
    const PlanDigests& digests = read_for_report ? read_for_report->digests : digested_here;
    if (clean) {
        if (auto taken = snapshot_subcrates(cfg, state, "", nullptr, kept.owned_record))
            snapshot = path_text(*taken);
        snapshot_taken = true;
        std::vector<std::string> every_crate;
        for (const auto& [name, tracks] : plan) every_crate.push_back(crate_file_name(name));
        announce_changes(*observer, state, every_crate);
        delete_all_crate_files(folder, *existing, hidden);
        state.manifest = std::vector<std::string>(hidden.begin(), hidden.end());
        read_folder();
    }
    // Held here: the owned names below refer to it until the state's list is replaced.
    const SharedValue<std::vector<std::string>> owned = state.manifest;
    // How the folder holds the planned crates: as the report found it, unless a clean rebuild
    // read the folder again.
    CrateHoldings found_here;
    const CrateHoldings* holdings =
        read_for_report && !clean ? &read_for_report->holdings : nullptr;
    if (!holdings) {
        found_here = crate_holdings(plan, *existing, digests, ignore_case);
        holdings = &found_here;
    }
    const auto unchanged = [&](std::size_t position) {
        return (*holdings)[position] == CrateHolding::same;
    };
    const CrateIndex index(*existing, ignore_case);
    // The file names of the crates to write, and the names under which the folder holds the
    // files they replace.
    std::vector<std::string> written;
    std::vector<std::string> changing;
    std::string fname;  // of the crate at hand
    std::size_t position = 0;
    for (const auto& [name, tracks] : plan) {
        if (unchanged(position++)) continue;
        make_crate_file_name(fname, name);
        written.push_back(fname);
        // Where the folder ignores case, the file it holds under another spelling is this one.
        const std::string* stored = index.stored_name(fname);
        changing.push_back(stored ? *stored : fname);
    }
    // The owned crates the plan no longer produces: as the report found them, unless a clean
    // rebuild left other crates owned.
    std::vector<std::string> stale_here;
    const std::vector<std::string>* found_stale =
        read_for_report && !clean ? &read_for_report->stale : nullptr;
    if (!found_stale) {
        std::vector<std::string> in_reach;
        if (!hidden.empty()) {
            for (const std::string& owned_name : *owned) {
                if (!hidden.count(owned_name)) in_reach.push_back(owned_name);
            }
        }
        stale_here = stale_names(hidden.empty() ? *owned : in_reach, plan, ignore_case);
        found_stale = &stale_here;
    }
    const std::vector<std::string>& stale = *found_stale;
    const bool change_is_due = !stale.empty() || !changing.empty();
    if (!snapshot_taken && change_is_due) {
        // The listing the folder was read by serves the snapshot where the caller kept it; the
        // archive then holds every file the sync replaces or deletes as it is now.
        changing.insert(changing.end(), stale.begin(), stale.end());
        const SubcratesListing* listing = read_for_report ? read_for_report->listing : nullptr;
        std::optional<fs::path> taken;
        if (listing) {
            const EarlierListing earlier{*listing, changing};
            taken = snapshot_subcrates(cfg, state, "", &earlier, kept.owned_record);
        } else {
            taken = snapshot_subcrates(cfg, state, "", nullptr, kept.owned_record);
        }
        if (taken) snapshot = path_text(*taken);
        announce_changes(*observer, state, written);
    }

    const auto total = static_cast<std::int64_t>(plan.size() + stale.size());
    std::int64_t step = 0;

    // Mostly the owned crates are exactly the planned ones: writing or skipping those then owns
    // nothing new, and the owned names need no index.
    std::optional<OwnedNames> owned_now;
    if (!owned_are_planned(*owned, plan, hidden.empty() && stale.empty(), ignore_case)) {
        owned_now.emplace(*owned, ignore_case);
    }

    // Every changed crate is staged and the folder flushed once; then each one is moved into
    // place in plan order.
    AtomicFileBatch batch;
    std::vector<std::string> stage_errors(plan.size());
    position = 0;
    for (const auto& [name, tracks] : plan) {
        if (!unchanged(position)) {
            try {
                make_crate_file_name(fname, name);
                batch.stage(folder / to_fs_path(fname), build_crate_bytes(tracks));
            } catch (const std::exception& error) {
                stage_errors[position] = error_text(error);
            }
        }
        ++position;
    }
    batch.flush();

    position = 0;
    for (const auto& [name, tracks] : plan) {
        ++step;
        const bool is_unchanged = unchanged(position);
        const std::string& stage_error = stage_errors[position++];
        make_crate_file_name(fname, name);
        const auto count = static_cast<std::int64_t>(tracks.size());
        if (is_unchanged) {
            if (owned_now) owned_now->own(fname);
            observer->on_crate(fname, CrateAction::skip, count, step, total, "");
            continue;
        }
        if (!stage_error.empty()) {
            logger("tarvel")->error("could not write crate {}: {}", fname, stage_error);
            observer->on_crate(fname, CrateAction::write_failed, count, step, total, stage_error);
            continue;
        }
        const std::string* stored = index.stored_name(fname);
        try {
            commit_crate(batch, folder, fname, stored);
        } catch (const std::exception& error) {
            logger("tarvel")->error("could not write crate {}: {}", fname, error_text(error));
            observer->on_crate(fname, CrateAction::write_failed, count, step, total,
                               error_text(error));
            continue;
        }
        if (owned_now) owned_now->own(fname);
        observer->on_crate(fname, stored ? CrateAction::update : CrateAction::create, count, step,
                           total, "");
    }

    // The stale crates still there are confirmed together, in one question.
    std::vector<std::string> present;
    std::vector<bool> is_present(stale.size(), false);
    for (std::size_t i = 0; i < stale.size(); ++i) {
        if (platform::path_taken(folder / to_fs_path(stale[i]))) {
            present.push_back(stale[i]);
            is_present[i] = true;
        } else {
            if (owned_now) owned_now->disown(stale[i]);
        }
    }
    const bool delete_confirmed = !present.empty() && decider->confirm_delete(present);
    for (std::size_t i = 0; i < stale.size(); ++i) {
        ++step;
        if (!delete_confirmed || !is_present[i]) continue;
        const std::string& stale_name = stale[i];
        const std::error_code error = platform::remove_file(folder / to_fs_path(stale_name));
        if (error) {
            logger("tarvel")->error("could not delete crate {}: {}", stale_name, error.message());
            observer->on_crate(stale_name, CrateAction::remove_failed, 0, step, total,
                               error.message());
        } else {
            if (owned_now) owned_now->disown(stale_name);
            logger("tarvel")->info("deleted stale crate {}", stale_name);
            observer->on_crate(stale_name, CrateAction::remove, 0, step, total, "");
        }
    }

    if (owned_now) owned_now->update(state.manifest);
    record_sources(state, plan, sources, kept.roots);
    state.volumes.set(cfg.serato_subcrates, mount_point_holding(cfg.serato_subcrates, mounts));
    return snapshot;
}

}  // namespace tarvel
