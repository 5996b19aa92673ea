#include "engine/merge.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "engine/atomic_file.hpp"
#include "engine/crates.hpp"
#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "engine/sync/apply.hpp"

namespace tarvel {

namespace fs = std::filesystem;

namespace {

std::string error_text(const std::exception& error) {
    if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
        return fs_error->code().message();
    }
    return error.what();
}

std::vector<std::string> without(const std::vector<std::string>& paths,
                                 const std::vector<std::string>& removed) {
    const std::unordered_set<std::string> gone(removed.begin(), removed.end());
    std::vector<std::string> kept;
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(kept),
                 [&](const std::string& path) { return !gone.count(path); });
    return kept;
}

// Rewrites the crate without the removed paths, or deletes it when none remain; true when
// the file is gone afterwards. A symbolic link named like the crate is replaced or removed
// itself, never what it points to.
bool remove_from_crate(const fs::path& file, const std::string& fname,
                       const std::vector<std::string>& removed) {
    const auto log = logger("tarvel.duplicates");
    std::vector<std::string> stored;
    try {
        stored = read_crate_paths(file);
    } catch (const std::exception& error) {
        // Its tracks are unknown, so rewriting or deleting it could lose them.
        log->warn("duplicate merge: cannot read {}: {}", fname, error_text(error));
        return false;
    }
    const std::vector<std::string> remaining = without(stored, removed);
    if (remaining.empty()) {
        std::error_code error;
        fs::remove(file, error);
        if (error) log->warn("duplicate merge: cannot remove empty crate {}", fname);
        return !error;
    }
    try {
        write_file_atomically(file, build_crate_bytes(remaining));
    } catch (const std::exception& error) {
        log->warn("duplicate merge: cannot rewrite {}: {}", fname, error_text(error));
    }
    return false;
}

}  // namespace

void merge_duplicates(const Config& cfg, AppState& state, const RemovalMap& removals) {
    const fs::path folder = to_fs_path(cfg.serato_subcrates);
    std::error_code error;
    if (!fs::is_directory(folder, error)) return;

    ExistingCrates listing = existing_crates(cfg.serato_subcrates);
    for (const auto& [crate, removed] : removals) {
        const std::string fname = crate_file_name(crate);
        if (!listing.contains(fname)) continue;
        if (remove_from_crate(folder / to_fs_path(fname), fname, removed)) listing.erase(fname);
    }

    state.manifest.clear();
    for (const auto& [fname, tracks] : listing) state.manifest.push_back(fname);
    std::sort(state.manifest.begin(), state.manifest.end());
}

}  // namespace tarvel
