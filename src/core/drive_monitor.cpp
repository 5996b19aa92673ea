#include "core/drive_monitor.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "engine/log.hpp"
#include "engine/platform/platform.hpp"

namespace tarvel {

namespace {

bool holds_drive(const std::vector<std::string>& drives, const std::string& drive) {
    return std::any_of(drives.begin(), drives.end(),
                       [&](const std::string& entry) { return same_drive(entry, drive); });
}

// Rethrows to learn the type: what() can only be had from a std::exception, and anything else
// gives a fixed text.
std::string failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

// What the thread works on. The thread holds it too, so it lives until the thread ends.
struct DriveMonitor::Loop {
    std::shared_ptr<SharedRecords> records;
    std::shared_ptr<DriveProvider> drives;
    SyncedCallback on_synced;
    std::shared_ptr<BaseDecider> decider;
    std::chrono::milliseconds interval;
    std::shared_ptr<spdlog::logger> log = logger("tarvel.drives");
    std::set<std::string> known;  // the drives of the previous poll; the thread's own

    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by `mutex` and never cleared, so a thread started after stop() ends before its first
    // poll.
    bool stopped = false;

    bool stop_requested() {
        const std::lock_guard lock(mutex);
        return stopped;
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!stopped) {
            // poll() locks this mutex again through stop_requested(), and it can last as long as a
            // user's answer: keeping the lock would deadlock the thread and hold up stop().
            lock.unlock();
            try {
                poll();
            } catch (...) {
                log->error("drive poll failed: {}", failure_text(std::current_exception()));
            }
            lock.lock();
            // The interval counts from the end of a poll. The predicate is tested before sleeping,
            // so a stop made during the poll ends the loop without a wait.
            wake.wait_for(lock, interval, [this] { return stopped; });
        }
    }

    void poll() {
        if (stop_requested()) return;
        const std::vector<std::string> present = drives->drives();
        std::vector<std::string> attached;
        // With `known` {D, E} and {D, F} present, only F is attached; E drops out of `known` and
        // counts as new when it returns.
        std::copy_if(present.begin(), present.end(), std::back_inserter(attached),
                     [this](const std::string& drive) { return !known.count(drive); });
        // Known before handling, so a drive removed and attached again is new again.
        known = {present.begin(), present.end()};
        // Each drive has its own try, so one failure doesn't cost the others their offer. A drive
        // that failed is already in `known` and isn't tried again until a poll has found it gone.
        for (const std::string& drive : attached) {
            if (stop_requested()) return;
            try {
                offer(drive);
            } catch (...) {
                log->error("drive {}: {}", drive, failure_text(std::current_exception()));
            }
        }
    }

    void offer(const std::string& drive) {
        const platform::DriveType type = drives->type(drive);
        if (type != platform::DriveType::removable && type != platform::DriveType::fixed) return;
        const bool mirrored = records->look_at_state(
            [&](const AppState& state) { return holds_drive(state.mirrored_drives, drive); });
        if (mirrored) return;
        if (decider) {
            const DriveAnswer answer = decider->allow_drive(drive);
            if (answer == DriveAnswer::never) skip_always(drive);
            if (answer != DriveAnswer::mirror) return;
        }
        std::size_t crates = 0;
        {
            // Mirroring is a writing job like a sync: never beside one, here or elsewhere.
            const SharedRecords::Job job = records->begin_job();
            // An answer that arrives after stop mirrors nothing.
            if (stop_requested()) return;
            try {
                crates = mirror_drive(drive, *drives, records->config(), log).size();
            } catch (...) {
                log->error("failed to mirror drive {}: {}", drive,
                           failure_text(std::current_exception()));
                return;
            }
            if (crates > 0) record_mirrored(drive);
        }
        if (crates > 0 && on_synced) {
            on_synced("Mirrored drive " + drives->root(drive) + " (" + std::to_string(crates) +
                      " crates)");
        }
    }

    void skip_always(const std::string& drive) {
        if (holds_drive(records->config().skip_drives, drive)) return;
        try {
            records->update_config([&](Config& cfg) {
                // An empty list is filled with the defaults first; otherwise the saved list would
                // hold this one drive alone. The drive is then looked up again, as the defaults
                // may already contain it.
                if (cfg.skip_drives.empty()) cfg.skip_drives = SKIP_DRIVES;
                if (!holds_drive(cfg.skip_drives, drive)) cfg.skip_drives.push_back(drive);
            });
        } catch (...) {
            log->error("cannot save the settings after adding drive {} to the skip list: {}", drive,
                       failure_text(std::current_exception()));
            return;
        }
        log->info("drive {} added to skip list", drive);
    }

    void record_mirrored(const std::string& drive) {
        try {
            records->update_state([&](AppState& state) { state.mirrored_drives.push_back(drive); });
        } catch (...) {
            // The record in memory holds the drive, so it is not offered again in this run.
            log->error("cannot save the state after mirroring drive {}: {}", drive,
                       failure_text(std::current_exception()));
        }
    }
};

DriveMonitor::DriveMonitor(std::shared_ptr<SharedRecords> records,
                           std::shared_ptr<DriveProvider> drives, SyncedCallback on_synced,
                           std::shared_ptr<BaseDecider> decider, std::chrono::milliseconds interval)
    : loop_(std::make_shared<Loop>()) {
    loop_->records = std::move(records);
    loop_->drives = std::move(drives);
    loop_->on_synced = std::move(on_synced);
    loop_->decider = std::move(decider);
    loop_->interval = interval;
    // Taken here and not in start(), so a drive attached between the two is offered by the first
    // poll.
    const std::vector<std::string> present = loop_->drives->drives();
    loop_->known = {present.begin(), present.end()};
}

DriveMonitor::~DriveMonitor() {
    stop();
}

// `started_` has no lock, so calls to start() must not overlap.
void DriveMonitor::start() {
    if (started_) return;
    started_ = true;
    // The lambda owns a share of the Loop and doesn't capture `this`, so the thread may outlive
    // the monitor.
    std::thread([loop = loop_] { loop->run(); }).detach();
}

void DriveMonitor::stop() {
    {
        // Setting the flag under the mutex keeps the change from falling between the thread's test
        // of it and its sleep, where the notification would be lost.
        const std::lock_guard lock(loop_->mutex);
        loop_->stopped = true;
    }
    loop_->wake.notify_all();
}

}  // namespace tarvel
