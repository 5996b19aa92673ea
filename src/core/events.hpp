// The records background threads post for the window, and the queue that carries them.
// Workers never touch a widget: they post here, and the window drains the bus on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/app_status.hpp"
#include "engine/duplicates.hpp"
#include "engine/snapshots.hpp"
#include "engine/sync/apply.hpp"
#include "engine/text.hpp"  // escaped_for_display: how the window shows the names they carry

namespace tarvel {

class Decision;

// Bring the main window up and to the front.
struct ShowWindow {
    friend bool operator==(const ShowWindow&, const ShowWindow&) = default;
};

// The watched folders changed while auto-sync is off; the window offers a sync.
struct ChangesDetected {
    friend bool operator==(const ChangesDetected&, const ChangesDetected&) = default;
};

// What a shown plan is for: a sync or a clean rebuild about to write it, or a preview that
// writes nothing.
enum class PlanPurpose { sync, clean_rebuild, preview };

struct PlanReady {
    std::int64_t crates = 0;  // in the plan
    PlanReport report;
    std::vector<std::string> warnings;
    PlanPurpose purpose = PlanPurpose::sync;
    friend bool operator==(const PlanReady&, const PlanReady&) = default;
};

struct SyncStarted {
    std::int64_t total = 0;  // crates in the plan
    friend bool operator==(const SyncStarted&, const SyncStarted&) = default;
};

// One crate file handled while a plan was applied; the fields are those of
// SyncObserver::on_crate.
struct CrateStatus {
    std::string fname;
    CrateAction action = CrateAction::skip;
    std::int64_t tracks = 0;
    std::int64_t index = 0;
    std::int64_t total = 0;
    std::string message{};  // the failure's text
    friend bool operator==(const CrateStatus&, const CrateStatus&) = default;
};

struct SyncFinished {
    std::string backup{};  // the snapshot taken before the change, "" when none
    std::string error{};   // "sync failed", or "" on success
    friend bool operator==(const SyncFinished&, const SyncFinished&) = default;
};

struct Restored {
    std::int64_t build = 0;
    friend bool operator==(const Restored&, const Restored&) = default;
};

struct DuplicatesScanned {
    std::vector<DuplicateGroup> groups;
    // The file on disk of each stored track path the scan could place: crates hold paths
    // below the drive's root, the user looks for the files themselves.
    std::map<std::string, std::string> files;
    friend bool operator==(const DuplicatesScanned&, const DuplicatesScanned&) = default;
};

// The tracks left out of Tarvel's crates as duplicates, by crate, whenever a job changed them or
// the window asked for them.
struct RemovedDuplicatesListed {
    TrackExclusions removed;
    // The file on disk of each stored track path the music root places, as DuplicatesScanned.
    std::map<std::string, std::string> files;
    friend bool operator==(const RemovedDuplicatesListed&,
                           const RemovedDuplicatesListed&) = default;
};

// A kept snapshot, with what its archive holds when that could be read.
struct SnapshotVersion {
    SnapshotEntry snapshot;
    std::optional<SnapshotCounts> counts;
    friend bool operator==(const SnapshotVersion&, const SnapshotVersion&) = default;
};

// The kept snapshots, newest first, as Controller::list_versions_to_restore found them.
struct VersionsListed {
    std::vector<SnapshotVersion> versions;
    friend bool operator==(const VersionsListed&, const VersionsListed&) = default;
};

struct LogLine {
    std::string timestamp;  // local "HH:MM:SS"
    std::string level;      // "INFO", "WARNING", "ERROR" or "CRITICAL"
    std::string message;    // without failure details
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

// A worker waits for the user's answer. The question is shared with the asker and the
// decision server; two records are equal when they carry the same question.
struct DecisionRequested {
    std::shared_ptr<const Decision> decision;
    friend bool operator==(const DecisionRequested&, const DecisionRequested&) = default;
};

// A question ended without an answer; its dialog is to be closed.
struct DecisionTimedOut {
    std::string decision_id;
    friend bool operator==(const DecisionTimedOut&, const DecisionTimedOut&) = default;
};

enum class StatusKind { paused, resumed, watcher, sync };

// A change of state or a message for the status line (`text`, for watcher and sync).
struct StatusChanged {
    StatusKind kind;
    std::string text;
    friend bool operator==(const StatusChanged&, const StatusChanged&) = default;
};

// What the application does now and how its last sync went, whenever either changes.
struct AppStatusChanged {
    AppStatus status;
    friend bool operator==(const AppStatusChanged&, const AppStatusChanged&) = default;
};

using Event =
    std::variant<ShowWindow, ChangesDetected, PlanReady, SyncStarted, CrateStatus, SyncFinished,
                 Restored, DuplicatesScanned, RemovedDuplicatesListed, VersionsListed, LogLine,
                 DecisionRequested, DecisionTimedOut, StatusChanged, AppStatusChanged>;

// An unbounded first-in-first-out queue for any number of posting threads and one drainer.
// Records of one thread come out in the order that thread posted them.
class EventBus {
  public:
    // Appends at the tail; holds the lock for the append alone.
    void post(Event event);
    // Everything queued, oldest first; empty when nothing is. Never waits for posters beyond
    // the moment of taking the queue.
    std::vector<Event> drain();

  private:
    std::mutex mutex_;
    std::vector<Event> queue_;
};

// Hands every step of a plan's application to the window as a CrateStatus.
class BusObserver : public SyncObserver {
  public:
    explicit BusObserver(EventBus& bus) : bus_(bus) {}
    void on_crate(const std::string& fname, CrateAction action, std::int64_t tracks,
                  std::int64_t index, std::int64_t total, const std::string& message) override;

  private:
    EventBus& bus_;
};

// A log hook (core/logging.hpp's LogLineHook) that posts each record as a LogLine.
std::function<void(std::string time, std::string level, std::string message)> bus_log_hook(
    EventBus& bus);

}  // namespace tarvel
