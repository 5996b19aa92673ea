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
// "tarvel.duplicates" and the merge goes on. Afterwards the state's manifest (changed in memory
// only) lists every crate file present, sorted. A missing Subcrates folder changes nothing.
void merge_duplicates(const Config& cfg, AppState& state, const RemovalMap& removals);

}  // namespace tarvel
