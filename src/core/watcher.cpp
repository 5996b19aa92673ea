/*
 * Turns bursts of folder changes into one call after a quiet period, and collects what changed
 * until take_changes hands it over. Each watch's thread drops reports about ignored names and
 * folders and passes the rest to the handler's Timing, which runs at most one pending timer.
 * Timing, Lifetime and Changes are held through shared pointers, since watch and timer threads may
 * outlast the objects that started them. CrateFileWatch uses FolderWatch without a quiet period
 * and gathers the names of changed entries for its own take.
 */
#include "core/watcher.hpp"

#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

#include <spdlog/fmt/fmt.h>

#include "core/logging.hpp"
#include "core/watch_lifetime.hpp"
#include "engine/paths.hpp"
#include "engine/platform/files.hpp"
#include "engine/sync/plan.hpp"

namespace tarvel {

// Shared by the handler, its notifiers and the timer thread, so each can still use it after the
// others are gone. `lock` guards everything that changes; `on_trigger` is const and is called
// without it.
struct DebouncedHandler::Timing : std::enable_shared_from_this<Timing> {
    Timing(std::chrono::milliseconds debounce, std::function<void()> on_trigger)
        : on_trigger(std::move(on_trigger)), debounce(debounce) {}

    void notify(std::optional<std::filesystem::path> source);
    void drop_pending();  // with `lock` held
    static void run_timer(const std::shared_ptr<Timing>& timing, std::uint64_t id);

    const std::function<void()> on_trigger;

    std::mutex lock;
    std::condition_variable dropped;  // also: the deadline moved
    std::chrono::milliseconds debounce;
    bool paused = false;
    bool closed = false;  // the handler is gone
    // The pending timer, 0 when none. Timers extend their own deadline rather than being
    // replaced, so a burst of changes costs one thread, not one per change.
    std::uint64_t pending = 0;
    // Ids are not reused: if timer 1 is dropped and timer 2 starts before 1 wakes, 1 finds
    // `pending` at 2 and ends without triggering.
    std::uint64_t last_timer = 0;
    std::chrono::steady_clock::time_point last_change;
    std::chrono::steady_clock::time_point deadline;
    FolderChanges changes;  // since the last take
};

void DebouncedHandler::Timing::notify(std::optional<std::filesystem::path> source) {
    const std::lock_guard guard(lock);
    if (paused || closed) return;
    if (!source) {
        changes.add_everything();
    } else if (!changes.everything) {
        changes.add(path_text(*source));
    }
    last_change = std::chrono::steady_clock::now();
    deadline = last_change + debounce;
    // The running timer picks up the later deadline by itself. With a debounce of 2 s, changes at
    // 0, 1 and 2.5 s move the deadline to 2, 3 and 4.5 s, and one call follows.
    if (pending != 0) return;
    try {
        // The new thread first waits for `lock`, held here, so it can't look at `pending` before
        // it is set below. A failed start leaves `pending` at 0: the change stays recorded and the
        // next one tries again.
        std::thread(run_timer, shared_from_this(), last_timer + 1).detach();
    } catch (const std::system_error&) {
        log_failure(*logger("tarvel.watcher"), "cannot start the quiet-period timer");
        return;
    }
    pending = ++last_timer;
}

void DebouncedHandler::Timing::drop_pending() {
    pending = 0;
    dropped.notify_all();
}

void DebouncedHandler::Timing::run_timer(const std::shared_ptr<Timing>& timing, std::uint64_t id) {
    {
        std::unique_lock guard(timing->lock);
        while (timing->pending == id && std::chrono::steady_clock::now() < timing->deadline) {
            // A copy, because the wait releases the lock and notify or set_debounce may write
            // `deadline` meanwhile.
            const auto until = timing->deadline;
            timing->dropped.wait_until(guard, until);
        }
        if (timing->pending != id) return;
        // Cleared before the call, so a change during the reaction starts a new timer. The lock is
        // released first as well, which lets the reaction call take_changes without blocking on
        // itself.
        timing->pending = 0;
    }
    try {
        timing->on_trigger();
    } catch (...) {
        log_failure(*logger("tarvel.watcher"), "the reaction to folder changes failed");
    }
}

DebouncedHandler::DebouncedHandler(std::vector<std::string> roots,
                                   std::chrono::milliseconds debounce,
                                   std::function<void()> on_trigger,
                                   std::vector<std::string> own_folders)
    : roots_(std::move(roots)),
      own_folders_(std::move(own_folders)),
      timing_(std::make_shared<Timing>(debounce, std::move(on_trigger))) {}

DebouncedHandler::~DebouncedHandler() {
    const std::lock_guard guard(timing_->lock);
    timing_->closed = true;
    timing_->drop_pending();
}

void DebouncedHandler::set_debounce(std::chrono::milliseconds debounce) {
    const std::lock_guard guard(timing_->lock);
    timing_->debounce = debounce;
    // Counted from the last change, not from now: going from 5 s to 2 s three seconds after a
    // change puts the deadline in the past, and the woken timer triggers at once.
    timing_->deadline = timing_->last_change + debounce;
    timing_->dropped.notify_all();
}

void DebouncedHandler::notify(std::optional<std::filesystem::path> source) {
    timing_->notify(std::move(source));
}

void DebouncedHandler::pause() {
    const std::lock_guard guard(timing_->lock);
    timing_->paused = true;
    // notify records nothing while paused, so the next take has to count everything as changed.
    timing_->changes.add_everything();
    timing_->drop_pending();
}

FolderChanges DebouncedHandler::take_changes() {
    const std::lock_guard guard(timing_->lock);
    return std::exchange(timing_->changes, FolderChanges{});
}

// Starts no timer: what pause marked stays in `changes` until the next notification's timer or a
// direct take.
void DebouncedHandler::resume() {
    const std::lock_guard guard(timing_->lock);
    timing_->paused = false;
}

std::function<void(std::optional<std::filesystem::path>)> DebouncedHandler::notifier() const {
    return [timing = timing_](std::optional<std::filesystem::path> source) {
        timing->notify(std::move(source));
    };
}

std::string watch_limit_message(std::size_t unwatched) {
    return fmt::format(
        "{} music folders are not watched for changes: the system's limit on folder watches "
        "is reached. Tarvel looks at them every 30 seconds instead. To watch them all, raise "
        "the limit (fs.inotify.max_user_watches), for example: echo "
        "fs.inotify.max_user_watches=524288 | sudo tee /etc/sysctl.d/90-tarvel-pro.conf && "
        "sudo sysctl --system",
        unwatched);
}

bool is_relevant_change(const std::filesystem::path& source) {
    if (source.empty()) return false;
    const std::string name = path_text(source.filename());
    return !name.ends_with(".vdjstems") && !name.starts_with("~$");
}

bool is_outside_music(const std::filesystem::path& source, const std::filesystem::path& root,
                      const std::vector<std::string>& own_folders) {
    const std::string path = normalize_path(path_text(source));
    for (const std::string& own : own_folders) {
        const std::string folder = normalize_path(own);
        if (!own.empty() && (same_path(path, folder) || part_below(path, folder))) return true;
    }
    const auto below = part_below(path, normalize_path(path_text(root)));
    if (!below) return false;
    // Every folder on the way down, the changed entry itself left out: a file's name alone
    // never keeps it out of a crate.
    const std::filesystem::path relative = to_fs_path(*below);
    // For a/b/c.mp3 below the root, a and b are tested and c.mp3 ends the loop.
    for (auto segment = relative.begin(); segment != relative.end(); ++segment) {
        if (std::next(segment) == relative.end()) break;
        if (is_ignored_folder(path_text(*segment))) return true;
    }
    return false;
}

WatchList start_watcher(DebouncedHandler& handler, std::shared_ptr<spdlog::logger> log) {
    WatchList watches;
    for (const std::string& root : handler.roots()) {
        const std::filesystem::path folder = to_fs_path(root);
        if (!platform::is_folder(folder)) continue;
        // Runs on the watch's thread, so it owns copies of what it needs. Filtering comes before
        // notify, so ignored changes don't push the deadline back. A report of the root itself
        // names no entry and is passed on as an empty source, which stands for everything.
        auto report = [notify = handler.notifier(), folder,
                       own = handler.own_folders()](const std::filesystem::path& source) {
            if (!is_relevant_change(source) || is_outside_music(source, folder, own)) return;
            notify(source == folder ? std::nullopt : std::optional(source));
        };
        try {
            watches.push_back(std::make_unique<FolderWatch>(folder, std::move(report), log));
        } catch (const std::system_error& error) {
            log->warn("the folder watcher is disabled for {}: {}", root, error.what());
            continue;
        }
        log->info("watching {}", root);
    }
    if (const std::size_t unwatched = unwatched_folders(watches)) {
        log->warn("{}", watch_limit_message(unwatched));
    }
    return watches;
}

std::size_t unwatched_folders(const WatchList& watches) {
    std::size_t count = 0;
    for (const auto& watch : watches) count += watch->unwatched_folders();
    return count;
}

bool FolderWatch::running() const noexcept {
    const std::lock_guard guard(lifetime_->ended_lock);
    return !lifetime_->ended;
}

std::size_t FolderWatch::unwatched_folders() const noexcept {
    return lifetime_->unwatched_count.load();
}

void stop_watcher(WatchList& observers) {
    constexpr std::chrono::seconds kLongestWait{3};
    // All are asked to stop before any is waited for, so they wind down side by side. The limit
    // holds for each watch: three stuck threads can take 9 s.
    for (const auto& watch : observers) watch->request_stop();
    for (const auto& watch : observers) watch->wait_stopped(kLongestWait);
    observers.clear();
}

// `lost` is never cleared: once names may be missing, take gives nothing for the rest of this
// object's life, and only a new CrateFileWatch can gather names again.
struct CrateFileWatch::Changes {
    std::mutex lock;
    bool lost = false;
    std::set<std::string> names;
};

// The names of the entries directly in the folder; a change of the folder itself (changes lost
// among them) loses them all.
FolderWatch::ChangeCallback CrateFileWatch::reporter(std::filesystem::path folder,
                                                     std::shared_ptr<Changes> changes) {
    if (!folder.has_filename()) folder = folder.parent_path();  // without a final separator
    return [folder = std::move(folder), changes](const std::filesystem::path& source) {
        const std::lock_guard guard(changes->lock);
        if (source == folder) {
            changes->lost = true;
            changes->names.clear();
        } else if (!changes->lost && source.parent_path() == folder) {
            changes->names.insert(path_text(source.filename()));
        }
    };
}

namespace {

// `log` without its warnings: a watch of the Subcrates folder that the system's limit on watches
// refuses only makes the syncs list the folder, and each would try again and say so. What the
// user can do about the limit the music folders' watches say.
std::shared_ptr<spdlog::logger> errors_only(const spdlog::logger& log) {
    // A separate logger on the same sinks, so the higher level doesn't silence other users of
    // `log`.
    auto quiet =
        std::make_shared<spdlog::logger>(log.name(), log.sinks().begin(), log.sinks().end());
    quiet->set_level(spdlog::level::err);
    return quiet;
}

}  // namespace

// The folder's identity is read before and after the watch starts: one replaced meanwhile may
// be another than the watched one.
CrateFileWatch::CrateFileWatch(const std::string& folder, const spdlog::logger& log)
    : folder_(folder),
      identity_(platform::folder_identity(to_fs_path(folder))),
      changes_(std::make_shared<Changes>()),
      watch_(to_fs_path(folder), reporter(to_fs_path(folder), changes_), errors_only(log)) {
    if (!watches_all()) {
        const std::lock_guard guard(changes_->lock);
        changes_->lost = true;
    }
}

// A folder the system's limit left unwatched is only looked at now and then, by its time,
// which a crate rewritten in place does not change.
bool CrateFileWatch::watches_all() const {
    return identity_ && watch_.running() && watch_.unwatched_folders() == 0 &&
           platform::folder_identity(to_fs_path(folder_)) == identity_;
}

std::optional<std::set<std::string>> CrateFileWatch::take() {
    // Checked before locking, because it asks the file system and the watch thread needs the lock
    // to report. An empty set means no change was seen; nullopt means the names can't be relied
    // on.
    const bool watched = watches_all();
    const std::lock_guard guard(changes_->lock);
    if (!watched) changes_->lost = true;
    if (changes_->lost) return std::nullopt;
    return std::exchange(changes_->names, {});
}

FolderWatch::~FolderWatch() {
    request_stop();
    wait_stopped(std::chrono::seconds(3));
}

void FolderWatch::request_stop() noexcept {
    lifetime_->stop.stop();
}

bool FolderWatch::wait_stopped(std::chrono::milliseconds limit) noexcept {
    // Already joined or detached, as when the destructor runs after stop_watcher has waited.
    if (!thread_.joinable()) return true;
    bool ended;
    {
        std::unique_lock guard(lifetime_->ended_lock);
        ended =
            lifetime_->ended_changed.wait_for(guard, limit, [this] { return lifetime_->ended; });
    }
    if (ended) {
        thread_.join();
    } else {
        // Destroying a std::thread that is still joinable ends the program, so a late thread is
        // let go. On Linux it keeps its State alive through its own shared pointer.
        thread_.detach();
    }
    return ended;
}

}  // namespace tarvel
