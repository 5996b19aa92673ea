// The coordinator of the background application: watches the music folders, turns settled
// changes into syncs, holds syncs back while Serato runs, and runs every job that touches the
// disk on a thread of its own. Operations called from the window or the tray return at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/drive_monitor.hpp"
#include "core/events.hpp"
#include "core/records.hpp"
#include "core/tray.hpp"
#include "core/watcher.hpp"
#include "engine/folder_presence.hpp"
#include "engine/merge.hpp"
#include "engine/sync/apply.hpp"
#include "engine/sync/decider.hpp"
#include "engine/sync/session.hpp"

namespace tarvel {

struct ControllerOptions {
    std::chrono::milliseconds serato_poll{5000};  // how often a queued sync looks for Serato
    std::chrono::milliseconds drive_poll = DriveMonitor::DEFAULT_INTERVAL;
    // Overrides the `debounce_seconds` setting (tests use a fraction of a second).
    std::optional<std::chrono::milliseconds> debounce;
    std::shared_ptr<DriveProvider> drives;  // the system's drives when absent
};

class Controller : public TrayActions {
  public:
    using TrayFactory = std::function<std::shared_ptr<Tray>(TrayActions&)>;

    // Nothing starts here. `bus`, `decider` and `observer` may be null; without a tray
    // factory there is no tray.
    Controller(std::shared_ptr<SharedRecords> records, EventBus* bus,
               std::shared_ptr<BaseDecider> decider, SyncObserver* observer,
               const TrayFactory& make_tray = {}, ControllerOptions options = {});
    // Shuts down and waits for the jobs still running.
    ~Controller() override;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // What start() does about the changes made while no watch ran, before the start.
    enum class StartSync {
        // With auto-sync on, one sync of everything once the watches run; with it off, the
        // window is told when the crates no longer match the folders. Nothing while paused.
        catch_up,
        // Nothing: the first start after the set-up has just asked the user whether to sync.
        none,
    };
    void start(StartSync sync = StartSync::catch_up);

    bool is_paused() override;
    void pause() override;
    void resume() override;
    // A sync that reads every music folder.
    void sync_now() override;

    // Posts the plan a sync would apply, with its questions settled without asking.
    void preview();
    void clean_rebuild();
    void scan_duplicates(bool deep = false);
    // Removal from a crate Tarvel made is remembered, so the next syncs leave the tracks out.
    void remove_duplicates(RemovalMap removals);
    // The tracks left out of Tarvel's crates that way, by crate name.
    TrackExclusions removed_duplicates() const;
    // Posts RemovedDuplicatesListed with them, from a worker. Removals, bring-backs, restores
    // and syncs that change them post it too.
    void list_removed_duplicates();
    // Lets syncs put the given tracks back into their crates, and syncs.
    void bring_back_duplicates(RemovalMap tracks);
    std::vector<SnapshotEntry> list_versions() const;
    // Posts VersionsListed: the kept snapshots with the counts of their archives, which are
    // read on the worker.
    void list_versions_to_restore();
    void restore(std::optional<std::int64_t> build = std::nullopt);

    void show_window() override;
    void open_subcrates();
    void open_config() override;
    void open_log() override;
    bool autostart_enabled() override;
    void toggle_autostart() override;

    // Takes every setting of `edited` into the record and saves it, keeping the record's other
    // keys (the window's "ui", "snapshots_dir"); a changed quiet period or music folder list
    // is watched by at once. Throws ConfigError for a value the settings table refuses,
    // leaving the record as it was.
    void save_settings(const Config& edited);
    Config reload_config();
    Config config() const;

    bool is_exiting() const;
    AppStatus status() const;
    // Stops watches, the drive monitor, queued syncs and the tray; once only, later calls
    // do nothing.
    void shutdown() override;

    // Waits until no job runs, at most `limit`; true when idle.
    bool wait_until_idle(std::chrono::milliseconds limit);

  private:
    void post(Event event);
    // Changes the shown state under the lock and hands the result to the tray and the window.
    void change_status(const std::function<void(AppStatus&)>& change);
    void finish_sync(bool failed, const std::string& summary);
    void notify(const std::string& message);
    void post_removed_duplicates();
    void report_unwatched_folders(std::size_t unwatched);
    // A refusal or failure the user must see: logged, shown as a balloon and on the status line.
    void tell(const std::string& message);
    void run_job(std::function<void()> job);
    void on_watch_trigger();
    // How much of the music folders a requested sync reads: where the watch saw changes, or
    // everything.
    enum class SyncReach { changes, everything };
    // A sync requested while another is requested and not begun joins it, reaching as far as
    // either.
    void request_sync(SyncReach reach);
    void log_serato4_notice();
    // At the start, once the watches run: with auto-sync on a sync of everything, else the
    // offer below.
    void catch_up_on_unwatched_changes();
    // Posts ChangesDetected, from a worker, when a sync would change any crate.
    void offer_sync_if_out_of_date();
    // What a pause or a resume does beyond saving the flag, whichever process saved it.
    void show_paused();
    void show_resumed();
    // Until shutdown: follows the pause flag that other processes save, and music folders that
    // come back.
    void follow_outside_changes();
    // Shows a pause or a resume that another process saved since the last look.
    void follow_saved_pause();
    // The music folders that could not be read at the last look, or lay on another drive, and
    // can be read now; the first look only takes note.
    std::vector<std::string> returned_roots();
    void watch_and_sync_returned(const std::vector<std::string>& roots);
    void start_watch_only();
    void apply_watch_settings(const Config& cfg);
    void stop_drive_monitor();
    // Stops the watches, the drive monitor and a queued sync; the pause flag is the caller's.
    void stop_syncing();
    void check_serato_then_sync();
    // The requested sync's reach while it is still wanted; the request is taken either way.
    std::optional<SyncReach> take_sync_request();
    // Returns once Serato has closed (true) or the request was withdrawn.
    bool wait_for_serato();
    // Whether every music folder is watched, each of its folders included, so that the watch
    // has seen every change since the last sync.
    bool watches_cover_every_folder();
    // What the watches saw since the last take, the changes in the Subcrates folder
    // `subcrates` among them.
    FolderChanges take_watch_changes(const std::string& subcrates);
    // What the watch of the Subcrates folder saw since the last take; nothing where no watch saw
    // every change there since, and then one is started for the next. With watch_lock_ held.
    std::optional<std::set<std::string>> take_crate_file_changes(const std::string& folder);
    void sync_flow(SyncMode mode, SyncReach reach = SyncReach::everything);
    bool serato_is_running() const;

    std::shared_ptr<SharedRecords> records_;
    EventBus* bus_;
    std::shared_ptr<BaseDecider> decider_;
    SyncObserver* observer_;
    std::shared_ptr<Tray> tray_;
    ControllerOptions options_;

    mutable std::mutex lock_;      // paused flag with its save, the sync request, exiting, status
    bool sync_requested_ = false;  // a sync is asked for and has not begun
    SyncReach requested_reach_ = SyncReach::changes;
    AppStatus status_;
    bool exiting_ = false;
    std::condition_variable wake_waiters_;

    std::mutex watch_lock_;  // handler, watches and drive monitor
    std::unique_ptr<DebouncedHandler> handler_;
    WatchList watches_;
    std::unique_ptr<CrateFileWatch> crate_watch_;  // started by the first sync that takes changes
    std::unique_ptr<DriveMonitor> drive_monitor_;

    // What the last sync read, for the next one: touched by sync jobs alone, which the job lock
    // keeps apart.
    LibraryCache library_cache_;

    std::thread outside_changes_;
    // Music folder -> how it looked at the last look; for follow_outside_changes alone.
    std::map<std::string, FolderSight> root_sights_;

    // The count of running background jobs. Each job's thread shares it, so it outlives the
    // last job's unlock even when the controller is destroyed the moment that job is done.
    struct JobCount {
        std::mutex lock;
        std::condition_variable done;
        int running = 0;
    };
    std::shared_ptr<JobCount> jobs_ = std::make_shared<JobCount>();
};

}  // namespace tarvel
