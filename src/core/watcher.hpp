// Watching the music folders: every relevant change restarts a quiet period, and the end of a
// quiet period runs the trigger once.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>

#include "engine/log.hpp"
#include "engine/platform/files.hpp"
#include "engine/sync/library_cache.hpp"

namespace tarvel {

// Runs `on_trigger` once `debounce` has passed without a change. Each pending quiet period has a
// background timer thread of its own, which then runs the trigger without any lock held; a
// change during a running trigger starts the next quiet period at once. Where the changes were
// is kept until taken, so that a sync can read only those places again.
class DebouncedHandler {
  public:
    // Changes at or below `own_folders` (the Subcrates folder, the application folder, the
    // snapshots) are Tarvel's own writes and never count, also where they lie inside a root.
    DebouncedHandler(std::vector<std::string> roots, std::chrono::milliseconds debounce,
                     std::function<void()> on_trigger, std::vector<std::string> own_folders = {});
    // A pending quiet period is dropped; a trigger already running goes on.
    ~DebouncedHandler();
    DebouncedHandler(const DebouncedHandler&) = delete;
    DebouncedHandler& operator=(const DebouncedHandler&) = delete;

    const std::vector<std::string>& roots() const { return roots_; }
    const std::vector<std::string>& own_folders() const { return own_folders_; }
    // The folders the next start_watcher watches; the running watches stay as they are.
    void set_roots(std::vector<std::string> roots) { roots_ = std::move(roots); }

    // The quiet period from now on; a pending one ends by the new length, counted from the
    // last change.
    void set_debounce(std::chrono::milliseconds debounce);

    // Reports one change, of the entry at `source`, or somewhere unknown; safe from any thread.
    void notify(std::optional<std::filesystem::path> source = std::nullopt);
    // Ignores changes from now on and drops a pending quiet period; the changes missed meanwhile
    // make everything count as changed.
    void pause();
    // Reacts to changes again; fires nothing by itself.
    void resume();

    // Where the changes reported since the last take were (for a move, both names).
    FolderChanges take_changes();

    // Does what notify() does, and nothing once the handler is gone: for watch threads, which
    // may outlive the handler when they don't end in time.
    std::function<void(std::optional<std::filesystem::path>)> notifier() const;

  private:
    struct Timing;

    std::vector<std::string> roots_;
    std::vector<std::string> own_folders_;
    std::shared_ptr<Timing> timing_;
};

// What the user is told when the system's limit on folder watches left `unwatched` folders
// unwatched: how many, what happens to them, and how to raise the limit.
std::string watch_limit_message(std::size_t unwatched);

// Whether a change of `source` (for a move, the old path) counts: not an empty path, not a
// name ending in ".vdjstems" (case matters) and not a name beginning with "~$".
bool is_relevant_change(const std::filesystem::path& source);

// Whether a change of `source` below the watched `root` lies where no crate comes from: in a
// folder the plan never reads (such as "_Serato_") or at or below one of `own_folders`.
bool is_outside_music(const std::filesystem::path& source, const std::filesystem::path& root,
                      const std::vector<std::string>& own_folders);

// One running watch of a whole folder tree on a background thread of its own. Folders made
// later are watched as they appear; symbolic links below the root are not followed.
class FolderWatch {
  public:
    // Called on the watch thread with the source path of each change (for a move, the old
    // path and then the new one). A lost batch of changes is reported as a change of the root.
    using ChangeCallback = std::function<void(const std::filesystem::path& source)>;

    // Watches every folder of the tree before it returns. Fails with std::system_error when the
    // root itself can't be watched (no more watches, no access).
    FolderWatch(const std::filesystem::path& root, ChangeCallback on_change,
                std::shared_ptr<spdlog::logger> log,
                std::chrono::milliseconds unwatched_check = std::chrono::seconds(30));
    // Stops and waits as stop_watcher does.
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Whether the watch thread still runs: one that failed reports nothing more.
    bool running() const noexcept;

    // The folders of the tree that the system's limit on watches left unwatched. The watch
    // checks their modification times every `unwatched_check` instead, and watches them once
    // the system allows more.
    std::size_t unwatched_folders() const noexcept;

    void request_stop() noexcept;
    // Waits at most `limit` for the watch thread to end and says whether it did; a thread that
    // is late is left to end on its own.
    bool wait_stopped(std::chrono::milliseconds limit) noexcept;

  private:
    struct Lifetime;
    struct State;  // each system's own, built on Lifetime

    std::shared_ptr<State> state_;
    std::shared_ptr<Lifetime> lifetime_;  // the same object as state_
    std::thread thread_;
};

using WatchList = std::vector<std::unique_ptr<FolderWatch>>;

// One watch per root of the handler that is an existing folder (others are skipped without a
// message), feeding the relevant changes into the handler. A change of a root itself (moved,
// removed, or changes lost) is a change somewhere unknown.
WatchList start_watcher(DebouncedHandler& handler,
                        std::shared_ptr<spdlog::logger> log = logger("tarvel.watcher"));

// The folders all watches of the list leave unwatched.
std::size_t unwatched_folders(const WatchList& watches);

// Asks every watch to stop, then waits for each at most 3 seconds, and empties the list.
void stop_watcher(WatchList& observers);

// Which entries directly in the Subcrates folder changed, as a watch of that folder saw them,
// Tarvel's own writes among them: the background app's cache looks again at those files alone.
// It never triggers a sync.
class CrateFileWatch {
  public:
    // Watches `folder` from now on; throws std::system_error when it can't be watched. Only
    // the watch's errors go to `log`'s sinks.
    CrateFileWatch(const std::string& folder, const spdlog::logger& log);

    const std::string& folder() const { return folder_; }

    // The names of the entries changed since the watch began or since the last take; nothing,
    // from then on, once changes may have gone unseen: the system's queue of them overflowed,
    // its limit on watches left a folder unwatched, the watch failed, or the folder was moved or
    // removed (another one at its path now, or a drive mounted over it).
    std::optional<std::set<std::string>> take();

  private:
    struct Changes;
    // Whether the watch still sees every change of the folder it began with.
    bool watches_all() const;
    static FolderWatch::ChangeCallback reporter(std::filesystem::path folder,
                                                std::shared_ptr<Changes> changes);

    std::string folder_;
    std::optional<platform::FolderIdentity> identity_;  // of the folder as the watch began
    std::shared_ptr<Changes> changes_;                  // shared with the watch thread
    FolderWatch watch_;
};

}  // namespace tarvel
