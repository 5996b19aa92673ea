// The questions the engine asks while it works, and the answers given when nobody is asked.
// Interactive and preview deciders override the operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

struct CollisionLoser {
    std::string name;
    std::int64_t tracks = 0;
    std::optional<std::string> folder_path;  // nothing for crates without a folder of their own
    friend bool operator==(const CollisionLoser&, const CollisionLoser&) = default;
};

// Crate names of one plan that differ only by case.
struct CollisionConflict {
    std::string winner;  // keeps its name by default: the crate with most files
    std::int64_t winner_tracks = 0;
    std::vector<CollisionLoser> losers;  // in ranking order
    friend bool operator==(const CollisionConflict&, const CollisionConflict&) = default;
};

enum class CollisionAction {
    keep,          // the winner keeps the name, the others are left out
    skip,          // `crate` is left out
    rename_crate,  // `crate` is named `new_name`
    rename_disk,   // the folder of `crate` is renamed to `new_name` on disk
};

struct CollisionAnswer {
    CollisionAction action = CollisionAction::keep;
    std::string crate{};
    std::string new_name{};
    // Given by the user, not a default (a setting, a time-out, nobody to ask): only such an
    // answer is remembered for the next syncs.
    bool chosen = false;
    friend bool operator==(const CollisionAnswer&, const CollisionAnswer&) = default;
};

enum class SeratoAnswer { wait, sync_anyway, cancel };

enum class DriveAnswer { mirror, skip, never };  // never: skip this drive from now on

class BaseDecider {
  public:
    virtual ~BaseDecider() = default;

    virtual CollisionAnswer resolve_collision(const CollisionConflict& /*conflict*/) { return {}; }
    virtual bool confirm_merge_drop(const std::string& /*sets_crate_name*/,
                                    const std::string& /*target_name*/) {
        return true;
    }
    // The stale crate files of one sync, asked about together.
    virtual bool confirm_delete(const std::vector<std::string>& /*fnames*/) { return true; }
    virtual bool confirm_clean(std::int64_t /*crate_count*/) { return true; }
    virtual SeratoAnswer serato_running() { return SeratoAnswer::wait; }
    virtual DriveAnswer allow_drive(const std::string& /*drive_letter*/) {
        return DriveAnswer::mirror;
    }
};

}  // namespace tarvel
