/*
 * Takes chosen track paths out of crate files and keeps the in-memory state in step with what
 * really changed on disk. merge_duplicates has each listed crate rewritten or deleted, and the
 * outcome decides whether its paths become exclusions; the manifest and crate roots follow once,
 * after the loop. exclude_tracks and include_tracks edit the same exclusions in opposite
 * directions.
 */
#include "engine/merge.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_set>

#include "engine/atomic_file.hpp"
#include "engine/crates.hpp"
#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "engine/platform/durable_file.hpp"
#include "engine/platform/files.hpp"
#include "engine/sync/apply.hpp"

namespace tarvel {

namespace fs = std::filesystem;

namespace {

// The log lines name the crate themselves, so a file-system error gives only the system's reason,
// not its what(), which usually repeats the paths.
std::string error_text(const std::exception& error) {
    if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
        return fs_error->code().message();
    }
    return error.what();
}

// Keeps the order and any repeats of what stays: a, b, a, c, b without a gives b, c, b.
std::vector<std::string> without(const std::vector<std::string>& paths,
                                 const std::vector<std::string>& removed) {
    const std::unordered_set<std::string> gone(removed.begin(), removed.end());
    std::vector<std::string> kept;
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(kept),
                 [&](const std::string& path) { return !gone.count(path); });
    return kept;
}

// A failure also counts as none, so that the caller leaves the state alone for a crate whose file
// did not change.
enum class CrateChange { none, rewritten, deleted };

// Rewrites the crate without the removed paths, or deletes it when none remain. A symbolic
// link named like the crate is replaced or removed itself, never what it points to.
CrateChange remove_from_crate(const fs::path& file, const std::string& fname,
                              const std::vector<std::string>& removed) {
    const auto log = logger("tarvel.duplicates");
    std::vector<std::string> stored;
    try {
        stored = read_crate_paths(file);
    } catch (const std::exception& error) {
        // Its tracks are unknown, so rewriting or deleting it could lose them.
        log->warn("duplicate merge: cannot read {}: {}", fname, error_text(error));
        return CrateChange::none;
    }
    const std::vector<std::string> remaining = without(stored, removed);
    if (remaining.empty()) {
        // A file already gone is no error here and counts as deleted, so its manifest entry goes
        // too.
        const std::error_code error = platform::remove_file(file);
        if (error) log->warn("duplicate merge: cannot remove empty crate {}", fname);
        return error ? CrateChange::none : CrateChange::deleted;
    }
    try {
        write_file_atomically(file, build_crate_bytes(remaining));
    } catch (const std::exception& error) {
        log->warn("duplicate merge: cannot rewrite {}: {}", fname, error_text(error));
        return CrateChange::none;
    }
    return CrateChange::rewritten;
}

}  // namespace

void merge_duplicates(const Config& cfg, AppState& state, const RemovalMap& removals) {
    const fs::path folder = to_fs_path(cfg.serato_subcrates);
    if (!platform::is_folder(folder)) return;

    const ExistingCrates listing = existing_crates(cfg.serato_subcrates);
    // Needs a manifest to be set, and crate roots as well once an owned crate is deleted.
    const std::set<std::string> owned(state.manifest->begin(), state.manifest->end());
    std::set<std::string> deleted;
    for (const auto& [crate, removed] : removals) {
        const std::string fname = crate_file_name(crate);
        // Checked by name in the listing, since a file system that ignores case would open a crate
        // spelled differently.
        if (!listing.contains(fname)) continue;
        const CrateChange change = remove_from_crate(folder / to_fs_path(fname), fname, removed);
        // A crate the user made stays the user's; one made from the plan would get the tracks
        // back at the next sync unless they are excluded from it.
        if (change == CrateChange::none || !owned.count(fname)) continue;
        // Done only after the file has changed. Exclusions go by crate name, while the manifest
        // and crate roots go by file name.
        exclude_tracks(state, crate, removed);
        if (change == CrateChange::deleted) deleted.insert(fname);
    }
    if (deleted.empty()) return;
    std::vector<std::string> manifest = *state.manifest;
    std::erase_if(manifest, [&](const std::string& fname) { return deleted.count(fname) > 0; });
    // Both new values are complete before either is assigned, so a failed copy leaves manifest and
    // roots as they were.
    TextMap roots = *state.crate_roots;
    for (const std::string& fname : deleted) roots.erase(fname);
    state.manifest = std::move(manifest);
    state.crate_roots = std::move(roots);
}

// Keeps the order of first adding: a list of a, given b, a, b, becomes a, b.
void exclude_tracks(AppState& state, const std::string& crate,
                    const std::vector<std::string>& paths) {
    if (!state.exclusions) state.exclusions = TrackExclusions{};
    std::vector<std::string>& excluded = (*state.exclusions)[crate];
    for (const std::string& path : paths) {
        if (std::find(excluded.begin(), excluded.end(), path) == excluded.end()) {
            excluded.push_back(path);
        }
    }
}

void include_tracks(AppState& state, const std::string& crate,
                    const std::vector<std::string>& paths) {
    if (!state.exclusions) return;
    std::vector<std::string>* excluded = state.exclusions->find(crate);
    if (!excluded) return;
    std::erase_if(*excluded, [&](const std::string& path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    });
    // An emptied list goes together with its entry, but the exclusions stay set even when no crate
    // is left in them.
    if (excluded->empty()) state.exclusions->erase(crate);
}

}  // namespace tarvel
