// Removing chosen duplicate track references from the crate files of the Subcrates folder.
#pragma once

#include <string>
#include <vector>

#include "engine/config.hpp"
#include "engine/ordered_map.hpp"

namespace tarvel {

// Crate name (file name without ".crate") -> track paths, exactly as stored, to leave it.
using RemovalMap = OrderedMap<std::string, std::vector<std::string>>;

// Takes every occurrence of the listed paths out of each named crate: the crate is rewritten
// whole with the default columns, or deleted when nothing is left. Crates are found by their
// exact file name; one that can't be read is left alone. Failures are logged as warnings on
// "tarvel.duplicates" and the merge goes on. The paths taken out of a crate the manifest lists
// become the state's exclusions for it, and such a crate that is deleted leaves the manifest;
// a crate the user made never enters it. The state changes in memory only. A missing
// Subcrates folder changes nothing.
void merge_duplicates(const Config& cfg, AppState& state, const RemovalMap& removals);

// Adds paths to a crate's exclusions, each once.
void exclude_tracks(AppState& state, const std::string& crate,
                    const std::vector<std::string>& paths);
// Takes paths out of a crate's exclusions, so the next plan puts them back into the crate.
void include_tracks(AppState& state, const std::string& crate,
                    const std::vector<std::string>& paths);

}  // namespace tarvel
