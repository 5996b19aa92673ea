// Offers drives attached while the application runs for mirroring into their own crate
// library, from a polling thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/records.hpp"
#include "engine/drives.hpp"
#include "engine/sync/decider.hpp"

namespace tarvel {

class DriveMonitor {
  public:
    using SyncedCallback = std::function<void(const std::string& message)>;

    static constexpr std::chrono::milliseconds DEFAULT_INTERVAL{8000};

    // Takes the drives present now as known: they are never offered. `on_synced` is called on
    // the monitor's thread with "Mirrored drive <root> (<n> crates)" after each mirroring. The
    // thread shares ownership of the records, the provider and the decider (which may be null:
    // every new drive is then mirrored), so they outlive a thread that ends after the monitor.
    DriveMonitor(std::shared_ptr<SharedRecords> records, std::shared_ptr<DriveProvider> drives,
                 SyncedCallback on_synced, std::shared_ptr<BaseDecider> decider = nullptr,
                 std::chrono::milliseconds interval = DEFAULT_INTERVAL);
    // Stops the monitor without waiting for its thread.
    ~DriveMonitor();
    DriveMonitor(const DriveMonitor&) = delete;
    DriveMonitor& operator=(const DriveMonitor&) = delete;

    // Starts polling on a detached thread; the first poll runs at once. Only the first call
    // starts a thread, and a stopped monitor stays stopped.
    void start();

    // Returns at once. The thread finishes the step it is in (a question being asked or a
    // drive being mirrored) and then neither asks nor mirrors again.
    void stop();

  private:
    struct Loop;
    std::shared_ptr<Loop> loop_;
    bool started_ = false;
};

}  // namespace tarvel
