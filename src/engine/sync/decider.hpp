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

// The action word first, then its details: {"keep", winner}, {"skip", crate},
// {"rename_crate", crate, new_name}, {"rename_disk", crate, new_folder_name}.
using CollisionAnswer = std::vector<std::string>;

class BaseDecider {
  public:
    virtual ~BaseDecider() = default;

    virtual CollisionAnswer resolve_collision(const CollisionConflict& conflict) {
        return {"keep", conflict.winner};
    }
    virtual bool confirm_merge_drop(const std::string& /*sets_crate_name*/,
                                    const std::string& /*target_name*/) {
        return true;
    }
    // The stale crate files of one sync, asked about together.
    virtual bool confirm_delete(const std::vector<std::string>& /*fnames*/) { return true; }
    virtual bool confirm_clean(std::int64_t /*crate_count*/) { return true; }
    // "wait", "sync" or "cancel".
    virtual std::string serato_running() { return "wait"; }
    // "mirror", "skip" or "skip_all".
    virtual std::string allow_drive(const std::string& /*drive_letter*/) { return "mirror"; }
};

}  // namespace tarvel
