// Crate names that differ only by case would be one file on Serato's file systems;
// every such collision is settled before anything is written.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/sync/plan.hpp"

namespace tarvel {

class BaseDecider;

// Settles all collisions of `plan` in place, in passes until a pass changes nothing.
// Without a decider every collision keeps the largest crate and is reported as a warning.
// A folder rename the decider asks for happens on disk; its failure is thrown. Crate renames
// are recorded in `rename_map`; a user's answer that keeps the largest crate is recorded in `keeps`
// and settles the same collision (the same largest crate over the same names) without asking.
// Gives the names that collided.
std::set<std::string> resolve_case_collisions(WorkingPlan& plan, FolderMap& folder_map,
                                              BaseDecider* decider = nullptr,
                                              std::vector<std::string>* warnings = nullptr,
                                              RenameMap* rename_map = nullptr,
                                              CollisionKeeps* keeps = nullptr);

// Renames the folder that made `crate_name` to `new_leaf` and carries the crate, its
// sub-crates, their file paths and the folder map along. Answers whether it took place.
bool rename_folder_on_disk(WorkingPlan& plan, FolderMap& folder_map, const std::string& crate_name,
                           const std::string& new_leaf);

}  // namespace tarvel
