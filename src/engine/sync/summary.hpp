// What a sync did to the crates, in words for its notification, its log line and the command
// line: failures first, then what was created, updated and deleted, by name where few.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sync/apply.hpp"

namespace tarvel {

struct CrateFailure {
    std::string crate;                               // the crate's name, without ".crate"
    std::string message;                             // the system's text
    CrateAction action = CrateAction::write_failed;  // or remove_failed
    friend bool operator==(const CrateFailure&, const CrateFailure&) = default;
};

// The crates an apply changed or failed on, by name without ".crate", in the order it went.
struct SyncChanges {
    std::vector<std::string> created;
    std::vector<std::string> updated;
    std::vector<std::string> deleted;
    std::vector<CrateFailure> failed;

    bool changed_anything() const {
        return !created.empty() || !updated.empty() || !deleted.empty();
    }
    bool empty() const { return !changed_anything() && failed.empty(); }
    friend bool operator==(const SyncChanges&, const SyncChanges&) = default;
};

// Collects an apply's steps into its changes and hands each step on to `next`.
class SyncTally : public SyncObserver {
  public:
    explicit SyncTally(SyncObserver* next = nullptr) : next_(next) {}
    void on_crate(const std::string& fname, CrateAction action, std::int64_t tracks,
                  std::int64_t index, std::int64_t total, const std::string& message) override;
    void before_changes(const AppState& state) override;

    SyncChanges changes;

  private:
    SyncObserver* next_;
};

// "House%%Deep.crate" -> "House%%Deep".
std::string crate_display_name(const std::string& fname);

// "1 crate could not be written: Techno.crate — Permission denied; created House%%Deep,
// updated Deep; deleted Old Stuff", with a count instead of the names beyond a handful; ""
// when nothing changed and nothing failed.
std::string describe_changes(const SyncChanges& changes);

}  // namespace tarvel
