/*
 * Turns folder changes, user commands and returning drives into crate syncs, and reports the
 * results through the tray, the event bus and the log. A sync request only sets a flag under
 * lock_; a background job then waits out a running Serato, takes the flag and runs sync_flow,
 * which plans and applies the crates while it holds the records' job. Slow work goes to detached
 * threads counted by run_job, and the destructor waits for that count to reach zero. lock_ guards
 * the status, the request and the exit flag; watch_lock_ guards the handler, the watches and the
 * drive monitor. Where both are needed, watch_lock_ is taken first.
 */
#include "core/controller.hpp"

#include <ctime>
#include <filesystem>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/decisions.hpp"
#include "core/logging.hpp"
#include "engine/duplicates.hpp"
#include "engine/log.hpp"
#include "engine/platform/files.hpp"
#include "engine/platform/platform.hpp"
#include "engine/serato.hpp"
#include "engine/serato4.hpp"
#include "engine/snapshots.hpp"
#include "engine/sync/summary.hpp"

namespace tarvel {

namespace {

// How often the state file is looked at for a pause or a resume made by another process.
constexpr std::chrono::seconds kOutsideChangesPoll{2};

std::shared_ptr<spdlog::logger> log() {
    return logger("tarvel");
}

std::vector<std::string> root_paths(const Config& cfg) {
    std::vector<std::string> paths;
    for (const RootEntry& root : cfg.roots) paths.push_back(root.path);
    return paths;
}

// Where Tarvel writes itself: changes there are never the user's.
std::vector<std::string> own_folders(const Config& cfg) {
    // A sync writes its crates into the first of these. Watched like a music folder, it would
    // answer each sync with a new trigger.
    return {cfg.serato_subcrates, path_text(app_dir()), path_text(builds_dir(cfg))};
}

// Hands every crate's outcome on, and saves the state an apply gives before its first change,
// so a sync that is killed halfway leaves its snapshot listed and its crates owned.
class CheckpointingObserver : public SyncObserver {
  public:
    // Neither the records nor the next observer is owned, so both must outlive this object. A null
    // next observer is allowed: the outcomes then go no further, while the state is still saved.
    CheckpointingObserver(SharedRecords& records, SyncObserver* next)
        : records_(records), next_(next) {}
    void before_changes(const AppState& state) override {
        // The state is passed on as a copy, because the sync goes on changing its own until it
        // ends and hands that over too.
        records_.take_job_results(state);
    }
    void on_crate(const std::string& fname, CrateAction action, std::int64_t tracks,
                  std::int64_t index, std::int64_t total, const std::string& message) override {
        if (next_) next_->on_crate(fname, action, tracks, index, total, message);
    }

  private:
    SharedRecords& records_;
    SyncObserver* next_;
};

// Rethrowing is the only portable way to get from an exception_ptr to its message. The pointer
// must hold an exception: rethrowing an empty one is undefined.
std::string reason_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

void add_placed_file(std::map<std::string, std::string>& files, const Resolver& place,
                     const std::string& stored) {
    // A stored path that resolves to no file gets no entry, so a miss in the map tells the
    // receiver that no file was found. For a path met twice, emplace keeps the first entry.
    if (auto file = place(stored)) files.emplace(stored, std::move(*file));
}

// A shell failure must never end the application.
void open_quietly(const std::filesystem::path& path) {
    try {
        platform::open_path(path_text(path));
    } catch (const std::exception&) {
        log_failure(*log(), "cannot open " + path_text(path), std::current_exception(),
                    spdlog::level::warn);
    }
}

}  // namespace

// The tray factory receives this object while it is still being constructed, so it may keep the
// reference but must not call through it yet. Without a factory a NullTray stands in, which lets
// the other methods use tray_ without a null check.
Controller::Controller(std::shared_ptr<SharedRecords> records, EventBus* bus,
                       std::shared_ptr<BaseDecider> decider, SyncObserver* observer,
                       const TrayFactory& make_tray, ControllerOptions options)
    : records_(std::move(records)),
      bus_(bus),
      decider_(std::move(decider)),
      observer_(observer),
      tray_(make_tray ? make_tray(*this) : std::make_shared<NullTray>()),
      options_(std::move(options)) {
    if (!options_.drives) options_.drives = std::make_shared<SystemDrives>();
}

// Jobs and the polling thread use this object, so it must not go before they end. The polling
// thread is joined first, since a resume or a returned folder it finds can start another job; only
// then can the count of running jobs fall to zero for good.
Controller::~Controller() {
    shutdown();
    if (outside_changes_.joinable()) outside_changes_.join();
    std::unique_lock lock(jobs_->lock);
    jobs_->done.wait(lock, [this] { return jobs_->running == 0; });
}

void Controller::post(Event event) {
    if (bus_) bus_->post(std::move(event));
}

// The change runs under lock_, so it should touch only the status it is given. The tray and the
// bus are told after the lock is released, from a copy, so a listener may ask for status() without
// blocking itself.
void Controller::change_status(const std::function<void(AppStatus&)>& change) {
    AppStatus shown;
    {
        const std::lock_guard lock(lock_);
        const AppStatus before = status_;
        change(status_);
        // Setting what is already set tells nobody. That is why callers can clear flags freely, as
        // stop_syncing and wait_for_serato both do with waiting_for_serato.
        if (status_ == before) return;
        shown = status_;
    }
    tray_->show_status(shown);
    post(AppStatusChanged{shown});
}

AppStatus Controller::status() const {
    const std::lock_guard lock(lock_);
    return status_;
}

void Controller::finish_sync(bool failed, const std::string& summary) {
    // The end of the run and its result go into one change, so no listener sees a finished sync
    // that still carries the result of the one before.
    change_status([&](AppStatus& status) {
        status.syncing = false;
        status.last = LastSync{std::time(nullptr), failed, summary};
    });
}

void Controller::notify(const std::string& message) {
    tray_->notify(message);
}

// The watcher has logged how to raise the limit; the tray and the window say it in short.
void Controller::report_unwatched_folders(std::size_t unwatched) {
    // start_watch_only calls this with watch_lock_ held, and change_status takes lock_ inside it.
    // Code that holds lock_ must therefore never go on to take watch_lock_, or the two could block
    // each other. A count of zero is stored as well, which clears an earlier warning.
    change_status([&](AppStatus& status) { status.unwatched_folders = unwatched; });
    if (unwatched > 0) notify(unwatched_text(unwatched) + " (the log says how to raise it)");
}

// For outcomes the user has to learn of wherever they look: the log keeps them, the tray shows
// them, and an open window gets them as a sync status.
void Controller::tell(const std::string& message) {
    log()->warn("{}", message);
    notify(message);
    post(StatusChanged{StatusKind::sync, message});
}

void Controller::run_job(std::function<void()> job) {
    {
        const std::lock_guard lock(jobs_->lock);
        // Counted before the thread exists, so that the destructor cannot see zero between the
        // request and the thread's first step.
        ++jobs_->running;
    }
    // The thread holds its own share of the jobs record. Its last steps use that share and not
    // this object, which the destructor may let go as soon as the count reaches zero.
    std::thread([jobs = jobs_, job = std::move(job)] {
        try {
            job();
        } catch (...) {
            log_failure(*log(), "background job failed");
        }
        const std::lock_guard lock(jobs->lock);
        --jobs->running;
        jobs->done.notify_all();
    }).detach();
}

// Gives false when the limit passes with jobs still running. It does not keep new jobs from
// starting, so true describes only the moment of the answer.
bool Controller::wait_until_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(jobs_->lock);
    return jobs_->done.wait_for(lock, limit, [this] { return jobs_->running == 0; });
}

void Controller::start(StartSync sync) {
    log()->info("Tarvel starting");
    log_serato4_notice();
    const bool started_paused = is_paused();
    change_status([&](AppStatus& status) { status.paused = started_paused; });
    tray_->start();
    tray_->show_status(status());
    const Config cfg = records_->config();
    // The first look, which later ones are compared with: taken before the watches start, so a
    // folder that comes back meanwhile is seen at the next.
    returned_roots();
    {
        const std::lock_guard lock(watch_lock_);
        // A debounce given in the options wins over the one in the settings, here and again in
        // apply_watch_settings.
        const auto quiet = options_.debounce.value_or(std::chrono::seconds(cfg.debounce_seconds));
        handler_ = std::make_unique<DebouncedHandler>(
            root_paths(cfg), quiet, [this] { on_watch_trigger(); }, own_folders(cfg));
    }
    // The handler exists even when starting paused, but has no watches yet; show_resumed starts
    // them later through start_watch_only.
    if (is_paused()) {
        log()->info("starting paused");
        post(StatusChanged{StatusKind::paused, ""});
    } else {
        start_watch_only();
        if (sync == StartSync::catch_up) catch_up_on_unwatched_changes();
    }
    // Started last, because from here on this thread alone uses root_sights_, which has no lock.
    // The first look above had to be finished before.
    outside_changes_ = std::thread([this] { follow_outside_changes(); });
    log()->info("Tarvel running");
}

void Controller::log_serato4_notice() {
    try {
        // The names are copied out inside the callback, so no reference into the shared state is
        // used after the look at it ends.
        const std::vector<std::string> crates = records_->look_at_state([](const AppState& state) {
            std::vector<std::string> names;
            for (const std::string& file : *state.manifest) {
                names.push_back(crate_display_name(file));
            }
            return names;
        });
        const auto notice = serato4_notice(records_->config().serato_subcrates, crates);
        if (!notice) return;
        for (const std::string& line : serato4_notice_lines(*notice)) log()->warn("{}", line);
    } catch (...) {
        log_failure(*log(), "cannot look for a Serato DJ 4 library", std::current_exception(),
                    spdlog::level::warn);
    }
}

void Controller::on_watch_trigger() {
    if (records_->config().auto_sync) {
        log()->info("changes detected; auto-sync triggered");
        // Asks for the narrow reach, since the handler knows which folders changed. sync_flow
        // still reads everything when some folder has no working watch, or when a full sync was
        // requested in the meantime.
        request_sync(SyncReach::changes);
    } else {
        log()->info("changes detected; notifying UI");
        post(ChangesDetected{});
    }
}

// Changes made while Tarvel was not running fired no watch. Looking for them only once the
// watches run leaves no moment in which a change is seen by neither.
void Controller::catch_up_on_unwatched_changes() {
    if (records_->config().auto_sync) {
        log()->info("auto-sync at start: syncing every music folder");
        request_sync(SyncReach::everything);
    } else {
        offer_sync_if_out_of_date();
    }
}

// May be called again at any time: watches are started only when there are none, and a drive
// monitor only when none runs. Resuming and saving the settings both rely on this.
void Controller::start_watch_only() {
    const Config cfg = records_->config();
    {
        const std::lock_guard lock(watch_lock_);
        if (handler_ && watches_.empty()) {
            watches_ = start_watcher(*handler_);
            report_unwatched_folders(unwatched_folders(watches_));
        }
        if (cfg.auto_sync && !drive_monitor_ && cfg.watch_new_drives) {
            // The monitor's callback holds the tray weakly, so it does not keep it alive, and a
            // message that comes after the tray is gone is dropped.
            std::weak_ptr<Tray> tray = tray_;
            drive_monitor_ = std::make_unique<DriveMonitor>(
                records_, options_.drives,
                [tray](const std::string& message) {
                    if (auto shown = tray.lock()) shown->notify(message);
                },
                decider_, options_.drive_poll);
            drive_monitor_->start();
        }
    }
    // Outside the block above, because stop_drive_monitor takes watch_lock_ itself.
    if (!cfg.auto_sync) stop_drive_monitor();
    post(StatusChanged{StatusKind::watcher, "Watcher: on"});
}

void Controller::stop_drive_monitor() {
    const std::lock_guard lock(watch_lock_);
    if (drive_monitor_) drive_monitor_->stop();
    drive_monitor_.reset();
}

bool Controller::is_paused() {
    return records_->look_at_state([](const AppState& state) { return state.paused; });
}

void Controller::pause() {
    // The flag is saved before anything is stopped, so a sync that is just starting finds it in
    // its own pause check. show_paused is separate because follow_saved_pause needs the rest
    // without the saving, another process having done that already.
    records_->update_state([](AppState& state) { state.paused = true; });
    show_paused();
}

void Controller::show_paused() {
    stop_syncing();
    post(StatusChanged{StatusKind::paused, ""});
    notify("Tarvel paused");
    log()->info("paused");
}

// Withdraws a waiting request and ends all watching, but does not interrupt a sync_flow that is
// past its pause check. restore calls it directly, as it gives its own message instead of the one
// about a pause.
void Controller::stop_syncing() {
    {
        const std::lock_guard lock(lock_);
        // Cleared before the waiters are woken: wait_for_serato then finds its request withdrawn
        // and gives up instead of sleeping on.
        sync_requested_ = false;
    }
    wake_waiters_.notify_all();
    {
        const std::lock_guard lock(watch_lock_);
        if (handler_) handler_->pause();
        stop_watcher(watches_);
        // Changes to crate files during the pause go unseen. Without this watch the next sync gets
        // no list of changed names and lists the folder whole.
        crate_watch_.reset();
    }
    stop_drive_monitor();
    change_status([](AppStatus& status) {
        status.paused = true;
        status.waiting_for_serato = false;
    });
}

void Controller::resume() {
    records_->update_state([](AppState& state) { state.paused = false; });
    show_resumed();
}

// The saved pause flag must already be off here, because sync_now at the end ignores requests
// while paused. That sync covers every folder, since no watch saw what changed during the pause.
void Controller::show_resumed() {
    {
        const std::lock_guard lock(watch_lock_);
        if (handler_) handler_->resume();
    }
    start_watch_only();
    change_status([](AppStatus& status) { status.paused = false; });
    post(StatusChanged{StatusKind::resumed, ""});
    notify("Tarvel resumed");
    sync_now();
    log()->info("resumed");
}

void Controller::follow_outside_changes() {
    std::unique_lock lock(lock_);
    while (!exiting_) {
        // Sleeps for the poll interval, but shutdown ends the wait at once. stop_syncing signals
        // the same condition; the predicate keeps that from cutting the wait short.
        wake_waiters_.wait_for(lock, kOutsideChangesPoll, [this] { return exiting_; });
        if (exiting_) return;
        // The steps below take lock_ themselves and may be slow, so it is held only for the wait
        // and the check of exiting_.
        lock.unlock();
        follow_saved_pause();
        try {
            watch_and_sync_returned(returned_roots());
        } catch (...) {
            log_failure(*log(), "cannot look for music folders that came back");
        }
        lock.lock();
    }
}

void Controller::follow_saved_pause() {
    // Stays at none when the saved state cannot be read, so a failed look leaves the present pause
    // or resume as it is.
    SharedRecords::PauseChange change = SharedRecords::PauseChange::none;
    try {
        change = records_->take_outside_changes();
    } catch (...) {
        log_failure(*log(), "cannot read the state another Tarvel process saved");
    }
    if (change == SharedRecords::PauseChange::paused) {
        log()->info("paused from another Tarvel process");
        show_paused();
    } else if (change == SharedRecords::PauseChange::resumed) {
        log()->info("resumed from another Tarvel process");
        show_resumed();
    }
}

// Compares each music folder with the look before and returns those that are present now but
// looked different then. A folder missing at one look and present at the next is returned; one
// that goes missing is not, nor is one just added to the settings, which has no earlier sight.
std::vector<std::string> Controller::returned_roots() {
    const Config cfg = records_->config();
    const TextMap volumes =
        records_->look_at_state([](const AppState& state) { return state.volumes; });
    const std::vector<std::string> mounts = platform::mount_points();
    std::map<std::string, FolderSight> sights;
    std::vector<std::string> returned;
    for (const RootEntry& root : cfg.roots) {
        const std::string* recorded = volumes.find(root.path);
        // A folder without a recorded volume is looked at with an empty text in its place.
        const FolderSight sight = folder_sight(root.path, recorded ? *recorded : "", mounts);
        const auto before = root_sights_.find(root.path);
        if (before != root_sights_.end() && before->second != sight &&
            sight.presence == FolderPresence::present) {
            returned.push_back(root.path);
        }
        sights.emplace(root.path, sight);
    }
    // Replaced as a whole, so folders taken out of the settings are forgotten and count as new if
    // they are added again.
    root_sights_ = std::move(sights);
    return returned;
}

void Controller::watch_and_sync_returned(const std::vector<std::string>& roots) {
    // A folder that comes back during a pause is not remembered here, and need not be: resuming
    // starts the watches afresh and syncs every folder.
    if (roots.empty() || is_paused()) return;
    for (const std::string& root : roots) log()->info("Music folder available again: {}", root);
    {
        // A folder that was missing had no watch, and one on a bare mount point watches the
        // folder the drive now covers.
        const std::lock_guard lock(watch_lock_);
        if (!handler_) return;
        stop_watcher(watches_);
        watches_ = start_watcher(*handler_);
    }
    // The whole library is synced because no watch could report what changed on the drive while it
    // was away.
    sync_now();
}

bool Controller::serato_is_running() const {
    return serato_running(records_->config().serato_processes);
}

void Controller::sync_now() {
    request_sync(SyncReach::everything);
}

// Joins requests into one. The first sets the flag and starts a job; later ones return early until
// that job has taken the flag.
void Controller::request_sync(SyncReach reach) {
    if (is_paused()) {
        log()->info("sync requested while paused; ignoring");
        return;
    }
    {
        const std::lock_guard lock(lock_);
        // The reach only ever grows: if a watch asks for changes and the user then asks for
        // everything, the one waiting sync covers everything. The opposite order gives the same,
        // as a request for changes never narrows it.
        if (reach == SyncReach::everything) requested_reach_ = reach;
        // A sync that has not begun yet, perhaps waiting for Serato, covers this request too.
        if (sync_requested_) return;
        sync_requested_ = true;
    }
    // The process listing and the question about a running Serato may take a while; the
    // caller (the window's or the tray's thread) must not wait for them.
    run_job([this] { check_serato_then_sync(); });
}

// Empties the request whether or not it is granted and sets the reach back to changes. As the flag
// is cleared before the sync begins, a change during the sync makes a request of its own.
std::optional<Controller::SyncReach> Controller::take_sync_request() {
    const std::lock_guard lock(lock_);
    const bool wanted = sync_requested_ && !exiting_;
    const SyncReach reach = std::exchange(requested_reach_, SyncReach::changes);
    sync_requested_ = false;
    return wanted ? std::optional(reach) : std::nullopt;
}

void Controller::check_serato_then_sync() {
    if (serato_is_running()) {
        // Without a decider nobody can be asked, so the sync waits until Serato closes.
        const SeratoAnswer answer = decider_ ? decider_->serato_running() : SeratoAnswer::wait;
        if (answer == SeratoAnswer::cancel) {
            // Called only to clear the request; otherwise request_sync would take it for a waiting
            // sync and ignore the ones that follow.
            take_sync_request();
            log()->info("sync cancelled by user");
            return;
        }
        if (answer == SeratoAnswer::wait && wait_for_serato()) {
            log()->info("Serato closed; applying queued sync");
        }
    }
    // The request decides, not the way that led here. After a withdrawn wait there is nothing to
    // take and no sync runs; if a pause and a resume left two jobs behind, the first to arrive
    // takes the request and the other ends.
    if (const auto reach = take_sync_request()) sync_flow(SyncMode::mirror, *reach);
}

// Gives true once Serato has closed, and false when a pause or the shutdown withdrew the request.
bool Controller::wait_for_serato() {
    log()->info("Serato is running; sync queued until it closes");
    change_status([](AppStatus& status) { status.waiting_for_serato = true; });
    // Clears the waiting status on every way out, also by an exception. It must be declared before
    // the lock: destroyed in reverse order, the lock is then free when change_status takes it.
    struct WaitShown {
        Controller& controller;
        ~WaitShown() {
            controller.change_status([](AppStatus& status) { status.waiting_for_serato = false; });
        }
    } shown{*this};
    std::unique_lock lock(lock_);
    // A pause or the shutdown withdraws the request.
    const auto withdrawn = [this] { return exiting_ || !sync_requested_; };
    while (!withdrawn()) {
        // Listing the processes may take a while, and status(), pauses and new requests all need
        // this lock meanwhile.
        lock.unlock();
        const bool running = serato_is_running();
        lock.lock();
        if (!running) return true;
        wake_waiters_.wait_for(lock, options_.serato_poll, withdrawn);
    }
    return false;
}

namespace {

// A sync of a big library frees its folder tree and crates in many small pieces, which glibc
// keeps for the process unless asked to give them back; the background app idles long after.
struct FreedMemoryGivenBack {
    FreedMemoryGivenBack() = default;
    FreedMemoryGivenBack(const FreedMemoryGivenBack&) = delete;
    FreedMemoryGivenBack& operator=(const FreedMemoryGivenBack&) = delete;
    ~FreedMemoryGivenBack() {
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
    }
};

}  // namespace

// Tells whether the recorded changes can stand for a full look. With three music folders and two
// watches, or with any folder left unwatched, a change could have gone unrecorded, so the answer
// is no.
bool Controller::watches_cover_every_folder() {
    const std::lock_guard lock(watch_lock_);
    return handler_ && watches_.size() == handler_->roots().size() &&
           unwatched_folders(watches_) == 0;
}

FolderChanges Controller::take_watch_changes(const std::string& subcrates) {
    const std::lock_guard lock(watch_lock_);
    FolderChanges changes;
    if (handler_) {
        changes = handler_->take_changes();
    } else {
        // With no handler nothing was recorded, so everything has to count as changed.
        changes.add_everything();
    }
    changes.crate_files = take_crate_file_changes(subcrates);
    return changes;
}

// Gives the names of the crate files changed since the last call, or nothing when they are not
// known and the folder must be listed. The first sync gets nothing but leaves a watch behind, so
// the second can get names. The caller must hold watch_lock_.
std::optional<std::set<std::string>> Controller::take_crate_file_changes(
    const std::string& folder) {
    if (crate_watch_ && crate_watch_->folder() == folder) {
        if (auto names = crate_watch_->take()) return names;
    }
    // Reached when there is no watch yet, when the crates folder was changed in the settings, or
    // when the watch could not give its names. The new one starts before the sync reads the
    // folder, so later changes are left for the next sync.
    crate_watch_.reset();
    if (!folder.empty() && platform::is_folder(to_fs_path(folder))) {
        try {
            crate_watch_ = std::make_unique<CrateFileWatch>(folder, *logger("tarvel.watcher"));
        } catch (const std::system_error&) {
            // Each sync then lists the folder whole, as it does without a watch.
        }
    }
    return std::nullopt;
}

void Controller::sync_flow(SyncMode mode, SyncReach reach) {
    const SharedRecords::Job job = records_->begin_job();
    const FreedMemoryGivenBack give_back;  // once everything of the sync is gone
    // A pause that came while this sync waited for its turn or for Serato holds it back, also
    // one saved by another process (an undo's) that the regular look has not seen yet: the
    // state read below would take it in unseen. The job keeps other processes out from here.
    follow_saved_pause();
    // Only a mirror sync is held back by a pause. A clean rebuild, which the user starts directly
    // and which never passes through request_sync, goes ahead.
    if (mode == SyncMode::mirror && is_paused()) {
        log()->info("paused before the sync started; not syncing");
        return;
    }
    change_status([](AppStatus& status) { status.syncing = true; });
    try {
        const Config cfg = records_->config();
        AppState state = records_->fresh_state();
        // Taken right before the music folders are read: a change from now on is the next
        // sync's. A state that cannot be read fails the sync before it, so they stay for the next.
        const FolderChanges changes = take_watch_changes(cfg.serato_subcrates);
        const bool only_changes =
            mode == SyncMode::mirror && reach == SyncReach::changes && watches_cover_every_folder();
        // Kept for comparison, since the run may drop exclusions that no longer apply; the window
        // gets a new list only if it did.
        const std::optional<TrackExclusions> removed_before = state.exclusions;
        // Without a list of changes the whole library is looked at. The value is optional so that
        // it can be let go early, before the state is written.
        std::optional<PreparedSync> prepared(prepare_sync(
            cfg, state, decider_.get(), &library_cache_, only_changes ? &changes : nullptr));
        const bool clean = mode == SyncMode::clean_rebuild;
        const auto crates = static_cast<std::int64_t>(prepared->plan->size());
        post(PlanReady{crates, prepared->report, prepared->warnings,
                       clean ? PlanPurpose::clean_rebuild : PlanPurpose::sync});
        post(SyncStarted{crates});

        CheckpointingObserver observer(*records_, observer_);
        // The tally is what apply_sync reports to. It is given the checkpointing observer, which
        // in turn hands on to observer_.
        SyncTally tally(&observer);
        const SyncOutcome outcome =
            apply_sync(cfg, *prepared, state, mode, &tally, decider_.get());
        prepared.reset();  // the plan and the crates read, let go before the state is written
        if (outcome.cancelled) {
            log()->info("clean rebuild cancelled");
            // Not finish_sync: a cancelled rebuild leaves the result of the last real sync on
            // show. The working copy of the state is dropped as well.
            change_status([](AppStatus& status) { status.syncing = false; });
            post(SyncFinished{});
            post(StatusChanged{StatusKind::sync, "Clean rebuild cancelled"});
            return;
        }
        const bool exclusions_changed = state.exclusions != removed_before;
        records_->take_job_results(std::move(state));
        post(SyncFinished{outcome.snapshot.value_or(""), ""});
        if (exclusions_changed) post_removed_duplicates();  // stale ones gone

        const std::string summary = describe_changes(tally.changes);
        // Single crates can fail without ending the run. The new state is still kept, and the
        // status shows the sync as failed with the summary of what was done.
        const bool failed = !tally.changes.failed.empty();
        if (failed) {
            log()->warn("Sync incomplete: {}", summary);
        } else {
            log()->info("Sync finished: {}", summary.empty() ? "no changes" : summary);
        }
        finish_sync(failed, summary);
        if (!summary.empty()) {
            // A run that changed no crate and made no snapshot sends no notification, so automatic
            // syncs without effect stay silent.
            notify(summary);
        } else if (outcome.snapshot) {
            notify("Backed up and cleaned the crates");
        }
    } catch (const SyncStopped& stopped) {
        log()->error("{}", stopped.what());
        notify(stopped.what());
        post(SyncFinished{"", stopped.what()});
    } catch (...) {
        const std::string reason = reason_of(std::current_exception());
        log_failure(*log(), "Sync failed: " + reason);
        finish_sync(true, reason);
        notify("Sync failed: " + reason);
        post(SyncFinished{"", "sync failed"});
    }
}

namespace {

// What a sync would do now, its questions settled without asking; what was settled that way is
// added to `settled`. Nothing is written.
PreparedSync prepare_without_asking(const SharedRecords& records,
                                    std::vector<std::string>& settled) {
    // The decider writes its own answers into settled. The state is a local copy, so whatever the
    // preparation changes in it is discarded.
    PreviewDecider decider(settled);
    AppState state = records.state();
    return prepare_sync(records.config(), state, &decider);
}

}  // namespace

void Controller::offer_sync_if_out_of_date() {
    if (!bus_) return;  // no window to tell
    run_job([this] {
        const FreedMemoryGivenBack give_back;
        try {
            std::vector<std::string> settled;
            // The answers settled without asking are not used here; only whether a sync would
            // change anything matters. The user sees the details in a preview or in the sync
            // itself.
            if (!prepare_without_asking(*records_, settled).changes_anything()) return;
            log()->info("the crates do not match the music folders; notifying UI");
            post(ChangesDetected{});
        } catch (...) {
            log_failure(*log(), "cannot compare the crates with the music folders",
                        std::current_exception(), spdlog::level::warn);
        }
    });
}

void Controller::preview() {
    run_job([this] {
        try {
            std::vector<std::string> settled;
            PreparedSync prepared = prepare_without_asking(*records_, settled);
            // The questions a real sync would ask are shown as warnings, so the preview tells
            // which answers it assumed.
            prepared.warnings.insert(prepared.warnings.end(), settled.begin(), settled.end());
            post(PlanReady{static_cast<std::int64_t>(prepared.plan->size()), std::move(prepared.report),
                           std::move(prepared.warnings), PlanPurpose::preview});
        } catch (...) {
            log_failure(*log(), "preview failed");
        }
    });
}

void Controller::clean_rebuild() {
    run_job([this] { sync_flow(SyncMode::clean_rebuild); });
}

void Controller::scan_duplicates(bool deep) {
    run_job([this, deep] {
        try {
            const std::string subcrates = records_->config().serato_subcrates;
            const std::string music_root = serato_music_root(subcrates);
            DuplicatesScanned scanned{scan_crates(crate_tracks(subcrates), music_root, deep), {}};
            const Resolver place = make_resolve(music_root);
            for (const DuplicateGroup& group : scanned.groups) {
                for (const TrackRef& track : group.tracks) {
                    add_placed_file(scanned.files, place, track.path);
                }
            }
            post(std::move(scanned));
        } catch (...) {
            log_failure(*log(), "duplicate scan failed");
        }
    });
}

void Controller::remove_duplicates(RemovalMap removals) {
    run_job([this, removals = std::move(removals)] {
        // Neither asks nor waits, unlike a sync: the removal is simply refused while Serato runs.
        if (serato_is_running()) {
            tell("Duplicates not removed: close Serato first");
            return;
        }
        const SharedRecords::Job job = records_->begin_job();
        try {
            // Read after the job is held, so that the removal starts from the latest saved state.
            AppState state = records_->fresh_state();
            merge_duplicates(records_->config(), state, removals);
            records_->take_job_results(std::move(state));
        } catch (...) {
            log_failure(*log(), "duplicate removal failed");
            tell("Duplicate removal failed: " + reason_of(std::current_exception()));
            return;
        }
        std::size_t count = 0;
        // Counts references, not files: two paths in one crate and one in another make "Removed 3
        // duplicate references". The same track removed from two crates counts twice.
        for (const auto& [crate, paths] : removals) count += paths.size();
        const std::string text = "Removed " + std::to_string(count) + " duplicate " +
                                 (count == 1 ? "reference" : "references") + " from crates";
        notify(text);
        post(StatusChanged{StatusKind::sync, text});
        post_removed_duplicates();
    });
}

TrackExclusions Controller::removed_duplicates() const {
    // Returns a copy, and an empty list when the state has no exclusions at all.
    return records_->look_at_state(
        [](const AppState& state) { return state.exclusions.value_or(TrackExclusions{}); });
}

void Controller::list_removed_duplicates() {
    run_job([this] { post_removed_duplicates(); });
}

// Handles its own failures because it runs as the last step of other work: within sync_flow, an
// exception from here would report a completed sync as failed.
void Controller::post_removed_duplicates() {
    try {
        RemovedDuplicatesListed listed{removed_duplicates(), {}};
        const Resolver place = make_resolve(serato_music_root(records_->config().serato_subcrates));
        for (const auto& [crate, paths] : listed.removed) {
            for (const std::string& path : paths) add_placed_file(listed.files, place, path);
        }
        post(std::move(listed));
    } catch (...) {
        log_failure(*log(), "listing the removed duplicates failed");
    }
}

void Controller::bring_back_duplicates(RemovalMap tracks) {
    run_job([this, tracks = std::move(tracks)] {
        try {
            // Held only for the change of the record and released at the end of this block, so the
            // sync requested below does not find it still taken.
            const SharedRecords::Job job = records_->begin_job();
            records_->update_state([&](AppState& live) {
                for (const auto& [crate, paths] : tracks) include_tracks(live, crate, paths);
            });
        } catch (...) {
            log_failure(*log(), "bringing back removed duplicates failed");
            tell("Tracks not brought back: " + reason_of(std::current_exception()));
            return;
        }
        post_removed_duplicates();
        // The record only lifts the exclusion; the sync puts the tracks back into the crates.
        // While paused the request is ignored, and they return with the sync that follows the
        // resume.
        sync_now();
    });
}

std::vector<SnapshotEntry> Controller::list_versions() const {
    // Works on a copy: snapshots recovered here appear in the list but are not saved to the shared
    // record.
    AppState state = records_->state();
    recover_lost_snapshots(records_->config(), state);
    return list_snapshots(state);
}

void Controller::list_versions_to_restore() {
    run_job([this] {
        VersionsListed listed;
        try {
            for (SnapshotEntry& version : list_versions()) {
                SnapshotVersion entry{std::move(version), std::nullopt};
                // The path is read from entry, as version has already been moved from. Counts
                // equal to the default stay unset, so they are not shown as real zeros.
                const SnapshotCounts counts = snapshot_counts(to_fs_path(entry.snapshot.path));
                if (counts != SnapshotCounts{}) entry.counts = counts;
                listed.versions.push_back(std::move(entry));
            }
        } catch (...) {
            log_failure(*log(), "listing the snapshots failed");
        }
        // Posted after a failure too, with the versions gathered so far, so a window waiting for
        // the list gets an answer.
        post(std::move(listed));
    });
}

void Controller::restore(std::optional<std::int64_t> build) {
    run_job([this, build] {
        if (serato_is_running()) {
            if (!decider_) {
                tell("Not restored: close Serato first");
                return;
            }
            // A restore does not queue behind Serato as a sync does: every answer but sync_anyway
            // cancels it.
            if (decider_->serato_running() != SeratoAnswer::sync_anyway) {
                tell("Restore cancelled: close Serato first");
                return;
            }
        }
        const SharedRecords::Job job = records_->begin_job();
        SnapshotEntry restored;
        try {
            AppState state = records_->fresh_state();
            restored =
                restore_snapshot(records_->config(), state, build, [this](const AppState& job) {
                    // Only the job's own keys and the pause are copied into the live state; the
                    // rest of it stays as it is.
                    records_->update_state([&](AppState& live) {
                        take_job_keys(live, job);
                        live.paused = job.paused;
                    });
                });
        } catch (const RestoreError& error) {
            tell(std::string("Restore failed: ") + error.what());
            return;
        } catch (const std::filesystem::filesystem_error& error) {
            tell(std::string("Restore failed: ") + error.what());
            return;
        }
        // The restore paused syncing in the record; the watches stop too, so no change in the
        // music folders writes the plan over the restored crates.
        stop_syncing();
        post(StatusChanged{StatusKind::paused, ""});
        post(Restored{restored.build});
        post_removed_duplicates();  // those of the snapshot's time
        // The build number is padded to four digits, so build 7 reads 0007.
        notify(fmt::format("Subcrates restored to build {:04d}. {}", restored.build,
                           kPausedAfterRestore));
    });
}

void Controller::show_window() {
    post(ShowWindow{});
}

void Controller::open_subcrates() {
    const std::string subcrates = records_->config().serato_subcrates;
    if (subcrates.empty() || !platform::is_folder(to_fs_path(subcrates))) {
        notify("Subcrates folder not found");
        return;
    }
    open_quietly(to_fs_path(subcrates));
}

void Controller::open_config() {
    try {
        // load_config runs only when nothing exists at the path; its result is not used.
        if (!platform::path_taken(config_path())) load_config();
        open_quietly(config_path());
    } catch (const std::exception&) {
        log_failure(*log(), "cannot open the settings file", std::current_exception(),
                    spdlog::level::warn);
    }
}

void Controller::open_log() {
    // open_quietly deals with a failed opening; this catch is for log_path() itself.
    try {
        open_quietly(log_path());
    } catch (const std::exception&) {
        log_failure(*log(), "cannot open the log", std::current_exception(), spdlog::level::warn);
    }
}

bool Controller::autostart_enabled() {
    try {
        return platform::autostart_enabled(platform::executable_path());
    } catch (const std::exception&) {
        // A state that cannot be read counts as off, so the next toggle tries to switch autostart
        // on.
        return false;
    }
}

void Controller::toggle_autostart() {
    const bool enable = !autostart_enabled();
    try {
        platform::set_autostart(enable, platform::executable_path());
    } catch (const std::exception&) {
        log_failure(*log(), "cannot change autostart", std::current_exception(),
                    spdlog::level::warn);
        // The change failed, so the success message below must not appear; the failure is only
        // logged.
        return;
    }
    notify(std::string(AUTOSTART_LABEL) + (enable ? " enabled" : " disabled"));
}

void Controller::save_settings(const Config& edited) {
    // Comes first, so settings it rejects by throwing reach neither the record nor the watches.
    validate_config(edited);
    Config saved;
    records_->update_config([&](Config& cfg) {
        // The extras of the live settings are kept over those in the edited copy, which was taken
        // earlier and may lack newer ones.
        Json extras = std::move(cfg.extras);
        cfg = edited;
        cfg.extras = std::move(extras);
        saved = cfg;
    });
    apply_watch_settings(saved);
    if (!is_paused()) start_watch_only();
    log()->info("settings saved");
}

void Controller::apply_watch_settings(const Config& cfg) {
    const std::lock_guard lock(watch_lock_);
    if (!handler_) return;
    handler_->set_debounce(options_.debounce.value_or(std::chrono::seconds(cfg.debounce_seconds)));
    std::vector<std::string> roots = root_paths(cfg);
    // An unchanged list keeps its running watches and the changes they have gathered. The
    // comparison includes the order, so swapping two folders restarts the watches.
    if (roots == handler_->roots()) return;
    // The new folder list is watched from scratch; start_watch_only starts it unless paused.
    stop_watcher(watches_);
    handler_->set_roots(std::move(roots));
}

Config Controller::reload_config() {
    records_->reload_config();
    return records_->config();
}

Config Controller::config() const {
    return records_->config();
}

bool Controller::is_exiting() const {
    const std::lock_guard lock(lock_);
    return exiting_;
}

// Ends the loops and the watching but waits for no job; the destructor does that. Both flags are
// set before the waiters are woken, so each finds its reason to stop, and the early return makes a
// second call harmless.
void Controller::shutdown() {
    {
        const std::lock_guard lock(lock_);
        if (exiting_) return;  // Exit and the end of the event loop both ask
        exiting_ = true;
        sync_requested_ = false;
    }
    log()->info("shutting down");
    wake_waiters_.notify_all();
    {
        const std::lock_guard lock(watch_lock_);
        stop_watcher(watches_);
        crate_watch_.reset();
        if (drive_monitor_) drive_monitor_->stop();
    }
    tray_->stop();
}

}  // namespace tarvel
