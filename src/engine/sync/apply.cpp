#include "engine/sync/apply.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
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
#include "engine/platform/platform.hpp"
#include "engine/snapshots.hpp"
#include "engine/sync/decider.hpp"
#include "engine/text.hpp"

namespace tarvel {

namespace fs = std::filesystem;

namespace {

// Finds crate files by name, exactly or ignoring case as the folder's file system does.
class CrateIndex {
  public:
    CrateIndex(const ExistingCrates& existing, bool ignore_case)
        : existing_(existing), ignore_case_(ignore_case) {
        for (const auto& [fname, tracks] : existing) by_key_.emplace(key(fname), fname);
    }

    // The name under which the folder holds `fname`, if it does.
    const std::string* stored_name(const std::string& fname) const {
        const auto found = by_key_.find(key(fname));
        return found == by_key_.end() ? nullptr : &found->second;
    }

    // Whether the folder holds `fname` under exactly that name with tracks of that digest.
    bool holds_same(const std::string& fname, const TracksDigest& digest) const {
        const std::string* stored = stored_name(fname);
        return stored && *stored == fname && *existing_.find(*stored) == digest;
    }

    std::string key(const std::string& fname) const {
        return ignore_case_ ? to_lower(fname) : fname;
    }

  private:
    const ExistingCrates& existing_;
    bool ignore_case_;
    std::unordered_map<std::string, std::string> by_key_;
};

std::vector<std::string> planned_file_names(const CratePlan& plan) {
    std::vector<std::string> names;
    names.reserve(plan.size());
    for (const auto& [name, tracks] : plan) names.push_back(crate_file_name(name));
    return names;
}

// Owned names the plan does not produce, in the order given.
std::vector<std::string> stale_names(const std::vector<std::string>& owned, const CratePlan& plan,
                                     const CrateIndex& index) {
    if (owned.empty()) return {};
    std::unordered_set<std::string> expected;
    expected.reserve(plan.size());
    for (const std::string& fname : planned_file_names(plan)) expected.insert(index.key(fname));
    std::vector<std::string> stale;
    for (const std::string& fname : owned) {
        if (!expected.count(index.key(fname))) stale.push_back(fname);
    }
    return stale;
}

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
    fs::rename(old_file, old_copy);
    std::error_code ignored;
    try {
        batch.commit(target);
    } catch (...) {
        fs::rename(old_copy, old_file, ignored);
        fs::remove(old_copy.parent_path(), ignored);  // the staging folder, once empty
        throw;
    }
    fs::remove(old_copy, ignored);
    fs::remove(old_copy.parent_path(), ignored);
}

std::string error_text(const std::exception& error) {
    if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
        return fs_error->code().message();
    }
    return error.what();
}

// Gives the observer the state as it must be kept should the apply stop halfway: owned are
// the names owned now and every name the apply may write. Mostly the plan names only crates
// owned already, and the state is given as it is.
void announce_changes(SyncObserver& observer, const AppState& state, const CratePlan& plan) {
    const std::vector<std::string>& owned = state.manifest;
    const std::unordered_set<std::string_view> owned_names(owned.begin(), owned.end());
    std::vector<std::string> names;
    for (std::string& fname : planned_file_names(plan)) {
        if (!owned_names.count(fname)) names.push_back(std::move(fname));
    }
    if (names.empty()) {
        observer.before_changes(state);
        return;
    }
    AppState checkpoint = state;
    names.insert(names.end(), owned.begin(), owned.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    checkpoint.manifest = std::move(names);
    observer.before_changes(checkpoint);
}

// Spares the crates in `kept`, and files too large to be crates, which no snapshot holds.
void delete_all_crate_files(const fs::path& folder, const ExistingCrates& existing,
                            const std::set<std::string>& kept) {
    for (const auto& [fname, tracks] : existing) {
        if (kept.count(fname)) continue;
        const fs::path file = folder / to_fs_path(fname);
        std::error_code ignored;
        const std::uintmax_t size = fs::file_size(file, ignored);
        if (!ignored && size > kCrateSizeLimit) continue;
        platform::remove_file(file);
    }
}

// Each owned crate's music folder: the plan's for the crates it made, the one recorded before
// for the others; and the mount point of each music folder that was read.
void record_sources(AppState& state, const CratePlan& plan, const PlanSources* sources) {
    if (sources) {
        for (const auto& [root, mount] : sources->root_volumes) state.volumes.set(root, mount);
    }
    std::string name;  // of the crate a file name is made of, kept to spare an allocation each
    const auto root_of = [&](const std::string& fname) -> const std::string* {
        constexpr std::string_view suffix = ".crate";
        if (sources && fname.ends_with(suffix)) {
            name.assign(fname, 0, fname.size() - suffix.size());
            const std::string* root = sources->crate_roots.find(name);
            if (root && plan.contains(name)) return root;
        }
        return state.crate_roots.find(fname);
    };
    // Mostly every root is as recorded, in the manifest's order, and nothing needs making anew.
    auto recorded = state.crate_roots.begin();
    bool as_recorded = true;
    for (const std::string& fname : state.manifest) {
        const std::string* root = root_of(fname);
        if (!root) continue;
        if (recorded == state.crate_roots.end() || recorded->first != fname ||
            recorded->second != *root) {
            as_recorded = false;
            break;
        }
        ++recorded;
    }
    if (as_recorded && recorded == state.crate_roots.end()) return;
    TextMap roots;
    for (const std::string& fname : state.manifest) {
        if (const std::string* root = root_of(fname)) roots.set(fname, *root);
    }
    state.crate_roots = std::move(roots);
}

// Each entry of the folder named like a crate file, in listing order, with its version where it
// is a regular file whose version could be read. A folder that does not exist has none.
void for_each_crate_file(const std::string& subcrates_dir,
                         const std::function<void(const platform::FolderEntry&)>& visit) {
    const std::optional<std::vector<platform::FolderEntry>> listing =
        platform::list_folder(subcrates_dir, is_crate_file_name);
    if (!listing) return;
    for (const platform::FolderEntry& entry : *listing) {
        if (is_crate_file_name(entry.name)) visit(entry);
    }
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

ExistingCrates existing_crates(const std::string& subcrates_dir, CrateReuse* reuse) {
    ExistingCrates crates;
    for_each_crate_file(subcrates_dir, [&](const platform::FolderEntry& entry) {
        if (reuse && entry.version) {
            if (auto known = reuse->known_digest(entry.name, *entry.version)) {
                crates.set(entry.name, std::move(*known));
                return;
            }
        }
        std::optional<std::vector<std::string>> tracks =
            tracks_if_readable(subcrates_dir, entry.name);
        TracksDigest digest = tracks_digest(tracks.value_or(std::vector<std::string>{}));
        if (reuse && entry.version && tracks) reuse->was_read(entry.name, *entry.version, digest);
        crates.set(entry.name, std::move(digest));
    });
    return crates;
}

CrateTracks crate_tracks(const std::string& subcrates_dir) {
    CrateTracks crates;
    for_each_crate_file(subcrates_dir, [&](const platform::FolderEntry& entry) {
        crates.set(
            entry.name,
            tracks_if_readable(subcrates_dir, entry.name).value_or(std::vector<std::string>{}));
    });
    return crates;
}

PlanReport plan_report(const CratePlan& plan, const ExistingCrates& existing,
                       const std::vector<std::string>& manifest, bool ignore_case,
                       const PlanDigests* digests) {
    const PlanDigests computed = digests ? PlanDigests{} : plan_digests(plan);
    if (!digests) digests = &computed;
    const CrateIndex index(existing, ignore_case);
    PlanReport report;
    std::size_t position = 0;
    for (const auto& [name, tracks] : plan) {
        const std::string fname = crate_file_name(name);
        const ReportEntry entry{fname, static_cast<std::int64_t>(tracks.size())};
        if (!index.stored_name(fname)) {
            report.create.push_back(entry);
        } else if (index.holds_same(fname, (*digests)[position])) {
            report.skip.push_back(entry);
        } else {
            report.update.push_back(entry);
        }
        ++position;
    }
    report.delete_ = stale_names(manifest, plan, index);
    return report;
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
                                      const PlanSources* sources) {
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
    fs::create_directories(folder);
    // While this process holds the application folder's lock no other Tarvel can be writing
    // here, so every temporary file is a killed one's; without it, only old ones are surely so.
    const auto age =
        AppFolderLock::held_in_this_process() ? std::chrono::minutes(0) : std::chrono::hours(1);
    if (const std::size_t removed = remove_stale_temporaries(folder, age)) {
        logger("tarvel")->info("removed {} temporary file(s) left by an interrupted sync", removed);
    }
    const bool ignore_case = read_for_report ? read_for_report->ignore_case : ignores_case(folder);
    std::vector<std::string> owned = state.manifest;
    // Owned crates of folders the plan could not read: never stale, never deleted.
    std::set<std::string> hidden;
    if (sources) {
        for (const std::string& fname : owned) {
            if (sources->may_hide(fname, state.crate_roots.find(fname))) hidden.insert(fname);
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
        if (auto taken = snapshot_subcrates(cfg, state)) snapshot = path_text(*taken);
        snapshot_taken = true;
        announce_changes(*observer, state, plan);
        delete_all_crate_files(folder, *existing, hidden);
        owned.assign(hidden.begin(), hidden.end());
        state.manifest = owned;
        read_folder();
    }
    const CrateIndex index(*existing, ignore_case);
    // Which planned crates the folder already holds as planned, in plan order.
    std::vector<bool> unchanged;
    unchanged.reserve(plan.size());
    for (const auto& [name, tracks] : plan) {
        unchanged.push_back(index.holds_same(crate_file_name(name), digests[unchanged.size()]));
    }
    std::vector<std::string> in_reach;
    for (const std::string& fname : owned) {
        if (!hidden.count(fname)) in_reach.push_back(fname);
    }
    const std::vector<std::string> stale = stale_names(in_reach, plan, index);
    const bool change_is_due =
        !stale.empty() || std::find(unchanged.begin(), unchanged.end(), false) != unchanged.end();
    if (!snapshot_taken && change_is_due) {
        if (auto taken = snapshot_subcrates(cfg, state)) snapshot = path_text(*taken);
        announce_changes(*observer, state, plan);
    }

    const auto total = static_cast<std::int64_t>(plan.size() + stale.size());
    std::int64_t step = 0;

    // Owned names by lookup key, so that a crate rewritten under another case replaces its
    // old name in the manifest.
    std::unordered_map<std::string, std::string> owned_by_key;
    for (const std::string& fname : owned) owned_by_key[index.key(fname)] = fname;

    // Every changed crate is staged and the folder flushed once; then each one is moved into
    // place in plan order.
    AtomicFileBatch batch;
    std::vector<std::string> stage_errors(plan.size());
    std::size_t position = 0;
    for (const auto& [name, tracks] : plan) {
        if (!unchanged[position]) {
            try {
                batch.stage(folder / to_fs_path(crate_file_name(name)), build_crate_bytes(tracks));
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
        const bool is_unchanged = unchanged[position];
        const std::string& stage_error = stage_errors[position++];
        const std::string fname = crate_file_name(name);
        const auto count = static_cast<std::int64_t>(tracks.size());
        if (is_unchanged) {
            owned_by_key[index.key(fname)] = fname;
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
        owned_by_key[index.key(fname)] = fname;
        observer->on_crate(fname, stored ? CrateAction::update : CrateAction::create, count, step,
                           total, "");
    }

    // The stale crates still there are confirmed together, in one question.
    std::vector<std::string> present;
    std::vector<bool> is_present(stale.size(), false);
    for (std::size_t i = 0; i < stale.size(); ++i) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(folder / to_fs_path(stale[i]), error))) {
            present.push_back(stale[i]);
            is_present[i] = true;
        } else {
            owned_by_key.erase(index.key(stale[i]));
        }
    }
    const bool delete_confirmed = !present.empty() && decider->confirm_delete(present);
    for (std::size_t i = 0; i < stale.size(); ++i) {
        ++step;
        if (!delete_confirmed || !is_present[i]) continue;
        const std::string& fname = stale[i];
        const std::error_code error = platform::remove_file(folder / to_fs_path(fname));
        if (error) {
            logger("tarvel")->error("could not delete crate {}: {}", fname, error.message());
            observer->on_crate(fname, CrateAction::remove_failed, 0, step, total, error.message());
        } else {
            owned_by_key.erase(index.key(fname));
            logger("tarvel")->info("deleted stale crate {}", fname);
            observer->on_crate(fname, CrateAction::remove, 0, step, total, "");
        }
    }

    state.manifest.clear();
    for (const auto& [key, fname] : owned_by_key) state.manifest.push_back(fname);
    std::sort(state.manifest.begin(), state.manifest.end());
    record_sources(state, plan, sources);
    state.volumes.set(cfg.serato_subcrates, mount_point_holding(cfg.serato_subcrates, mounts));
    return snapshot;
}

}  // namespace tarvel
