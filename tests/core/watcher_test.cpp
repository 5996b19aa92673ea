#include "core/watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "support/files.hpp"
#include "support/process.hpp"

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Records the triggers of a handler: when they came and on which thread. Shared with the
// triggers, which may still be unlocking when a test ends.
struct Triggers : std::enable_shared_from_this<Triggers> {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> times;
    std::vector<std::thread::id> threads;

    std::function<void()> on_trigger() {
        return [self = shared_from_this()] {
            const std::lock_guard lock(self->mutex);
            self->times.push_back(Clock::now());
            self->threads.push_back(std::this_thread::get_id());
            self->changed.notify_all();
        };
    }
    std::size_t count() {
        const std::lock_guard lock(mutex);
        return times.size();
    }
    bool wait_for(std::size_t expected, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return times.size() >= expected; });
    }
};

constexpr auto kQuiet = 150ms;
// Long enough past a quiet period that a trigger would have come.
constexpr auto kWellPastQuiet = 4 * kQuiet;

TEST(DebouncedHandler, BurstFromSeveralThreadsGivesOneTriggerOnAnotherThread) {
    const auto triggers = std::make_shared<Triggers>();
    DebouncedHandler handler({}, kQuiet, triggers->on_trigger());
    std::vector<std::thread> roots;
    for (int root = 0; root < 3; ++root) {
        roots.emplace_back([&] {
            for (int change = 0; change < 200; ++change) handler.notify();
        });
    }
    for (std::thread& root : roots) root.join();

    ASSERT_TRUE(triggers->wait_for(1));
    std::this_thread::sleep_for(kWellPastQuiet);
    EXPECT_EQ(triggers->count(), 1u);
    EXPECT_NE(triggers->threads[0], std::this_thread::get_id());
}

TEST(DebouncedHandler, ChangesCloserThanTheQuietPeriodHoldTheTriggerBack) {
    constexpr auto kLongQuiet = 400ms;
    const auto triggers = std::make_shared<Triggers>();
    DebouncedHandler handler({}, kLongQuiet, triggers->on_trigger());
    Clock::time_point last_change;
    for (int change = 0; change < 12; ++change) {
        handler.notify();
        last_change = Clock::now();
        std::this_thread::sleep_for(kLongQuiet / 8);
    }
    EXPECT_EQ(triggers->count(), 0u);

    ASSERT_TRUE(triggers->wait_for(1));
    EXPECT_GE(triggers->times[0] - last_change, kLongQuiet);
}

TEST(DebouncedHandler, PauseDropsThePendingCountAndResumeFiresNothing) {
    const auto triggers = std::make_shared<Triggers>();
    DebouncedHandler handler({}, kQuiet, triggers->on_trigger());
    handler.notify();
    handler.pause();
    handler.notify();
    std::this_thread::sleep_for(kWellPastQuiet);
    EXPECT_EQ(triggers->count(), 0u);

    handler.resume();
    std::this_thread::sleep_for(kWellPastQuiet);
    EXPECT_EQ(triggers->count(), 0u);

    handler.notify();
    EXPECT_TRUE(triggers->wait_for(1));
}

// A sync reads again only where the changes taken were; whatever can't be placed, or was missed
// while paused, leaves everything to read.
TEST(DebouncedHandler, KeepsWhereTheChangesWereUntilTaken) {
    DebouncedHandler handler({}, kQuiet, [] {});
    handler.notify(fs::path("/music/House/a.mp3"));
    handler.notify(fs::path("/music/Deep"));
    handler.notify(fs::path("/music/House/a.mp3"));
    const FolderChanges taken = handler.take_changes();
    EXPECT_FALSE(taken.everything);
    EXPECT_EQ(taken.paths, (std::set<std::string>{path_text(fs::path("/music/Deep")),
                                                  path_text(fs::path("/music/House/a.mp3"))}));
    EXPECT_TRUE(handler.take_changes().paths.empty()) << "taken once";

    handler.notify(fs::path("/music/Deep"));
    handler.notify();
    handler.notify(fs::path("/music/House"));
    EXPECT_TRUE(handler.take_changes().everything) << "a change somewhere unknown";

    handler.pause();
    handler.resume();
    EXPECT_TRUE(handler.take_changes().everything) << "changes missed while paused";
    EXPECT_FALSE(handler.take_changes().everything);
}

TEST(DebouncedHandler, ChangeDuringARunningTriggerStartsTheNextQuietPeriod) {
    // Shared with the triggers: a running trigger outlives the handler and this test's body.
    struct Calls {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int finished = 0;
        bool release_first = false;
    };
    const auto calls = std::make_shared<Calls>();
    DebouncedHandler handler({}, kQuiet, [calls] {
        std::unique_lock lock(calls->mutex);
        const int call = ++calls->started;
        calls->changed.notify_all();
        if (call == 1) calls->changed.wait(lock, [&] { return calls->release_first; });
        ++calls->finished;
        calls->changed.notify_all();
    });

    handler.notify();
    {
        std::unique_lock lock(calls->mutex);
        ASSERT_TRUE(calls->changed.wait_for(lock, 5s, [&] { return calls->started == 1; }));
    }
    handler.notify();
    std::unique_lock lock(calls->mutex);
    EXPECT_TRUE(calls->changed.wait_for(lock, 5s, [&] { return calls->started == 2; }))
        << "the second trigger must not wait for the first";
    calls->release_first = true;
    calls->changed.notify_all();
    calls->changed.wait(lock, [&] { return calls->finished == calls->started; });
}

TEST(DebouncedHandler, GoneHandlerNeverFires) {
    const auto triggers = std::make_shared<Triggers>();
    std::function<void(std::optional<fs::path>)> late_change;
    {
        DebouncedHandler handler({}, kQuiet, triggers->on_trigger());
        handler.notify();
        late_change = handler.notifier();
    }
    late_change(std::nullopt);
    std::this_thread::sleep_for(kWellPastQuiet);
    EXPECT_EQ(triggers->count(), 0u);
}

TEST(ChangeFilter, IgnoresStemFilesAndOfficeLockFilesByName) {
    const struct {
        const char* path;
        bool relevant;
    } cases[] = {
        {"/music/House/track.mp3", true},
        {"/music/House/Set.vdjstems", false},
        {"/music/House/Set.VDJSTEMS", true},
        {"/music/House/~$track.mp3", false},
        {"/music/House/a~$b.mp3", true},
        {"/music/~$House", false},
        {"/music/House", true},
        {"", false},
    };
    for (const auto& [path, relevant] : cases)
        EXPECT_EQ(is_relevant_change(path), relevant) << path;
}

TEST(Watcher, TarvelsOwnWritesAndFoldersNoCrateComesFromAreNoChanges) {
    const fs::path root = "/music";
    const std::vector<std::string> own{"/music/_Serato_/Subcrates", "/music/Tarvel Pro"};
    const std::vector<std::pair<fs::path, bool>> cases{
        {"/music/_Serato_/Subcrates/House.crate", true},
        {"/music/_Serato_/Subcrates/.tarvel-staging/House.crate.tmp", true},
        {"/music/_Serato_/Subcrates", true},
        {"/music/_Serato_/database V2", true},  // a folder the plan never reads
        {"/music/Tarvel Pro/state.json", true},
        {"/music/Tarvel Pro/builds/0003/Subcrates.zip", true},
        {"/music/House/_Serato_/x.mp3", true},
        {"/music/House/a.mp3", false},
        {"/music/House/_intro.mp3", false},  // a file's own name never keeps it out
        {"/music/Tarvel Pro Mix/a.mp3", false},
        {"/music", false},  // a lost batch of changes
    };
    for (const auto& [path, outside] : cases)
        EXPECT_EQ(is_outside_music(path, root, own), outside) << path;
}

// Paths a FolderWatch reported, in order.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<fs::path> paths;

    FolderWatch::ChangeCallback callback() {
        return [this](const fs::path& source) {
            const std::lock_guard lock(mutex);
            paths.push_back(source);
            changed.notify_all();
        };
    }
    bool wait_for(const fs::path& path) {
        std::unique_lock lock(mutex);
        return changed.wait_for(
            lock, 5s, [&] { return std::find(paths.begin(), paths.end(), path) != paths.end(); });
    }
    // Waits until one of `paths` was reported.
    bool wait_for_one_of(const std::vector<fs::path>& wanted) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] {
            return std::find_first_of(paths.begin(), paths.end(), wanted.begin(), wanted.end()) !=
                   paths.end();
        });
    }
    // Whether a path at or below `folder` was reported; by path elements, as Windows paths may
    // mix both separators.
    bool any_within(const fs::path& folder) {
        const std::lock_guard lock(mutex);
        return std::any_of(paths.begin(), paths.end(), [&](const fs::path& path) {
            return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
                   folder.end();
        });
    }
};

// Wine keeps its record of each folder it watched two or more levels below the root of a tree
// watch that ended, by inode number, for as long as any other watch is open, and never watches
// a folder with that number again: the same folder, or a new one given the number of one
// deleted since. Watching each folder on its own for a moment, before it is in a watched tree
// (and a folder before those inside it), makes Wine forget it.
void forget_in_wine(const std::vector<fs::path>& folders) {
    if (!testing::running_under_wine()) return;
    for (const fs::path& folder : folders) {
        FolderWatch(
            folder, [](const fs::path&) {}, logger("tarvel.watcher"));
    }
}

// Keeps a folder open for deletion, as the program that moves a folder has it open a moment
// after the move on Windows. Nothing on Linux, where an open folder shuts no one out.
class OpenForMove {
  public:
    explicit OpenForMove(const fs::path& folder) {
#ifdef _WIN32
        handle_ = ::CreateFileW(folder.c_str(), DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "cannot open " + folder.string());
        }
#else
        (void)folder;
#endif
    }
#ifdef _WIN32
    ~OpenForMove() {
        ::CloseHandle(handle_);
    }
#endif
    OpenForMove(const OpenForMove&) = delete;
    OpenForMove& operator=(const OpenForMove&) = delete;

  private:
#ifdef _WIN32
    HANDLE handle_;
#endif
};

TEST(FolderWatch, FollowsFoldersMadeAndMovedAfterTheStart) {
    testing::TempDir dir;
    fs::create_directories(dir / "root");
    Reports reports;
    FolderWatch watch(dir / "root", reports.callback(), logger("tarvel.watcher"));

    fs::create_directories(dir / "root/House");
    ASSERT_TRUE(reports.wait_for(dir / "root/House"));
    testing::write_file(dir / "root/House/a.mp3", "a");
    EXPECT_TRUE(reports.wait_for(dir / "root/House/a.mp3"));

    fs::rename(dir / "root/House", dir / "root/Deep");
    EXPECT_TRUE(reports.wait_for(dir / "root/House")) << "a move reports its old path";
    EXPECT_TRUE(reports.wait_for(dir / "root/Deep")) << "and its new one";
    testing::write_file(dir / "root/Deep/b.mp3", "b");
    // Wine names the changes in a renamed folder by the folder's old name; the change still
    // counts, which is all the watcher's users need.
    const char* named = testing::running_under_wine() ? "root/House/b.mp3" : "root/Deep/b.mp3";
    EXPECT_TRUE(reports.wait_for(dir / named));
}

// A root deeper than Windows' old limit of 260 characters, and folders deeper still that were
// there before the watch began.
TEST(FolderWatch, WatchesFoldersDeeperThan260Characters) {
    testing::TempDir dir;
    fs::path root = dir.path();
    for (const char letter : {'a', 'b', 'c', 'd', 'e'}) root /= std::string(50, letter);
    const fs::path folder = root / "House" / std::string(40, 'f');
    fs::create_directories(folder);
    forget_in_wine({root / "House", folder});
    Reports reports;
    FolderWatch watch(root, reports.callback(), logger("tarvel.watcher"));

    testing::write_file(folder / "a.mp3", "a");
    EXPECT_TRUE(reports.wait_for(folder / "a.mp3"));
}

TEST(FolderWatch, FoldersMovedOutAreDroppedAndFoldersMovedInAreWatched) {
    testing::TempDir dir;
    fs::create_directories(dir / "root/Leaving");
    fs::create_directories(dir / "elsewhere/Arriving/Deep");
    forget_in_wine({dir / "elsewhere/Arriving", dir / "elsewhere/Arriving/Deep"});
    Reports reports;
    FolderWatch watch(dir / "root", reports.callback(), logger("tarvel.watcher"));

    fs::rename(dir / "root/Leaving", dir / "elsewhere/Leaving");
    testing::write_file(dir / "elsewhere/Leaving/a.mp3", "a");
    {
        // The folders moved in are watched before their arrival is reported, also while the
        // program that moved them still has them open.
        const OpenForMove mover(dir / "elsewhere/Arriving");
        fs::rename(dir / "elsewhere/Arriving", dir / "root/Arriving");
        ASSERT_TRUE(reports.wait_for(dir / "root/Arriving"));
        testing::write_file(dir / "root/Arriving/Deep/b.mp3", "b");
        ASSERT_TRUE(reports.wait_for(dir / "root/Arriving/Deep/b.mp3"));
    }

    EXPECT_TRUE(reports.wait_for(dir / "root/Leaving"));
    EXPECT_FALSE(reports.any_within(dir / "elsewhere"));
    // Wine goes on watching a folder moved out of the tree, and names its changes by its old
    // place there.
    if (!testing::running_under_wine()) {
        EXPECT_FALSE(reports.any_within(dir / "root/Leaving/a.mp3"));
    }
}

TEST(FolderWatch, DoesNotFollowSymbolicLinks) {
    if (!testing::symlinks_supported()) GTEST_SKIP() << testing::NO_SYMLINKS;
    testing::TempDir dir;
    fs::create_directories(dir / "root");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "root/link");
    Reports reports;
    FolderWatch watch(dir / "root", reports.callback(), logger("tarvel.watcher"));

    testing::write_file(dir / "elsewhere/a.mp3", "a");
    testing::write_file(dir / "root/marker", "m");
    ASSERT_TRUE(reports.wait_for(dir / "root/marker"));
    // Changes arrive in order, so one below the link would have been reported by now.
    EXPECT_FALSE(reports.any_within(dir / "root/link"));
    EXPECT_FALSE(reports.any_within(dir / "elsewhere"));
}

// What a watch of a Subcrates folder took within 5 s, once it held every name of `wanted`;
// nothing once it lost its changes.
std::optional<std::set<std::string>> take_names(CrateFileWatch& watch,
                                                const std::set<std::string>& wanted) {
    std::set<std::string> taken;
    for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        std::optional<std::set<std::string>> names = watch.take();
        if (!names) return std::nullopt;
        taken.merge(*names);
        if (std::includes(taken.begin(), taken.end(), wanted.begin(), wanted.end())) break;
    }
    return taken;
}

TEST(CrateFileWatch, NamesTheEntriesThatChangedDirectlyInTheFolder) {
    testing::TempDir dir;
    const fs::path subcrates = dir / "Subcrates";
    for (const char* name : {"Kept.crate", "Rewritten.crate", "Renamed.crate", "Gone.crate"})
        testing::write_file(subcrates / name, "x");
    fs::create_directories(subcrates / "staging");
    CrateFileWatch watch(path_text(subcrates), *logger("tarvel.watcher"));

    testing::write_file(subcrates / "staging" / "New.crate", "y");
    fs::rename(subcrates / "staging" / "New.crate", subcrates / "New.crate");
    testing::write_file(subcrates / "Rewritten.crate", "y");
    fs::rename(subcrates / "Renamed.crate", subcrates / "Moved.crate");
    fs::remove(subcrates / "Gone.crate");
    testing::write_file(subcrates / "staging" / "Half.crate", "y");

    const std::set<std::string> changed = {"Gone.crate", "Moved.crate", "New.crate",
                                           "Renamed.crate", "Rewritten.crate"};
    const std::optional<std::set<std::string>> taken = take_names(watch, changed);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, changed);  // nothing in the staging folder, nor the file left alone
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(watch.take(), std::set<std::string>{}) << "taken once";
}

// A sync's thread starts the watch and ends long before it.
TEST(CrateFileWatch, GoesOnAfterTheThreadThatStartedItEnds) {
    testing::TempDir dir;
    const fs::path subcrates = dir / "Subcrates";
    fs::create_directories(subcrates);
    std::optional<CrateFileWatch> watch;
    std::thread([&] { watch.emplace(path_text(subcrates), *logger("tarvel.watcher")); }).join();

    testing::write_file(subcrates / "New.crate", "x");
    EXPECT_EQ(take_names(*watch, {"New.crate"}), std::set<std::string>{"New.crate"});
}

TEST(CrateFileWatch, KnowsNothingMoreOnceTheFolderIsGone) {
    testing::TempDir dir;
    const fs::path subcrates = dir / "Subcrates";
    fs::create_directories(subcrates);
    CrateFileWatch watch(path_text(subcrates), *logger("tarvel.watcher"));

    fs::rename(subcrates, dir / "Elsewhere");
    fs::create_directories(subcrates);
    testing::write_file(subcrates / "New.crate", "x");

    EXPECT_EQ(take_names(watch, {"never named"}), std::nullopt);
}

TEST(Watcher, WatchesExistingRootsAndTriggersOnRelevantChangesOnly) {
    testing::TempDir dir;
    fs::create_directories(dir / "one/House");
    fs::create_directories(dir / "two");
    testing::write_file(dir / "one/House/~$tmp", "t");
    const auto triggers = std::make_shared<Triggers>();
    DebouncedHandler handler(
        {(dir / "one").string(), (dir / "missing").string(), (dir / "two").string()}, kQuiet,
        triggers->on_trigger());
    std::ostringstream log_text;
    const auto log = std::make_shared<spdlog::logger>(
        "watcher-test", std::make_shared<spdlog::sinks::ostream_sink_st>(log_text));
    log->set_pattern("%v");

    WatchList watches = start_watcher(handler, log);
    EXPECT_EQ(watches.size(), 2u);
    // The test's own logger ends lines as the system does.
    EXPECT_EQ(log_text.str(), testing::host_lines("watching " + (dir / "one").string() +
                                                  "\nwatching " + (dir / "two").string() + "\n"));

    testing::write_file(dir / "one/House/~$x", "x");
    fs::rename(dir / "one/House/~$tmp", dir / "one/House/track.vdjstems");
    std::this_thread::sleep_for(kWellPastQuiet);
    EXPECT_EQ(triggers->count(), 0u);

    testing::write_file(dir / "one/House/b.mp3", "b");
    testing::write_file(dir / "two/c.mp3", "c");
    ASSERT_TRUE(triggers->wait_for(1));
    std::this_thread::sleep_for(kWellPastQuiet);
    EXPECT_EQ(triggers->count(), 1u) << "changes in two roots within one quiet period";

    stop_watcher(watches);
    EXPECT_TRUE(watches.empty());
    testing::write_file(dir / "two/d.mp3", "d");
    std::this_thread::sleep_for(kWellPastQuiet);
    EXPECT_EQ(triggers->count(), 1u);
}

// Windows has no permission bits that keep the owner out of a folder.
#ifndef _WIN32
TEST(Watcher, RootThatCannotBeWatchedIsReportedAndSkipped) {
    testing::TempDir dir;
    fs::create_directories(dir / "locked");
    fs::create_directories(dir / "open");
    fs::permissions(dir / "locked", fs::perms::none);
    if (::access((dir / "locked").c_str(), R_OK) == 0) GTEST_SKIP() << "permissions not enforced";
    DebouncedHandler handler({(dir / "locked").string(), (dir / "open").string()}, kQuiet, [] {});
    std::ostringstream log_text;
    const auto log = std::make_shared<spdlog::logger>(
        "watcher-test", std::make_shared<spdlog::sinks::ostream_sink_st>(log_text));
    log->set_pattern("%l %v");

    WatchList watches = start_watcher(handler, log);
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(watches.size(), 1u);
    EXPECT_TRUE(log_text.str().starts_with("warning the folder watcher is disabled for " +
                                           (dir / "locked").string() + ": "))
        << log_text.str();
    EXPECT_NE(log_text.str().find("info watching " + (dir / "open").string()), std::string::npos);
}

constexpr const char* kUnshare = "/usr/bin/unshare";

// The test's part inside a user namespace of its own, where it sets the limit on watches.
void cover_folders_beyond_the_watch_limit() {
    const auto set_limit = [](int watches) {
        std::ofstream("/proc/sys/user/max_inotify_watches") << watches;
    };
    testing::TempDir dir;
    const fs::path root = dir / "root";
    const std::vector<fs::path> folders = {root / "A", root / "B", root / "C",
                                           root / "D", root / "E", root / "E/Deep"};
    for (const fs::path& folder : folders) fs::create_directories(folder);
    // Old modification times, so that only a real change can tell an unwatched folder changed.
    for (const fs::path& folder : folders) {
        fs::last_write_time(folder, fs::file_time_type::clock::now() - 1h);
    }
    set_limit(3);

    {  // The user is told how many folders go unwatched and how to raise the limit.
        DebouncedHandler handler({root.string()}, kQuiet, [] {});
        std::ostringstream log_text;
        const auto log = std::make_shared<spdlog::logger>(
            "watcher-test", std::make_shared<spdlog::sinks::ostream_sink_st>(log_text));
        WatchList watches = start_watcher(handler, log);
        EXPECT_EQ(unwatched_folders(watches), 4u);
        EXPECT_NE(log_text.str().find(watch_limit_message(4)), std::string::npos) << log_text.str();
        EXPECT_NE(watch_limit_message(4).find("fs.inotify.max_user_watches=524288"),
                  std::string::npos);
        stop_watcher(watches);
    }

    Reports reports;
    FolderWatch watch(root, reports.callback(), logger("tarvel.watcher"), 50ms);
    ASSERT_EQ(watch.unwatched_folders(), 4u);
    {  // No watch is left for the Subcrates folder: it knows nothing, and says nothing of it,
       // as every sync tries again.
        fs::create_directories(dir / "Subcrates");
        std::ostringstream log_text;
        const spdlog::logger log("watcher-test",
                                 std::make_shared<spdlog::sinks::ostream_sink_st>(log_text));
        CrateFileWatch crates(path_text(dir / "Subcrates"), log);
        EXPECT_EQ(crates.take(), std::nullopt);
        EXPECT_EQ(log_text.str(), "");
    }
    // A new file anywhere is reported: by a watch, or by the next look at the folder.
    for (const fs::path& folder : folders) testing::write_file(folder / "new.mp3", "");
    for (const fs::path& folder : folders) {
        EXPECT_TRUE(reports.wait_for_one_of({folder, folder / "new.mp3"})) << folder;
    }

    // Once the system allows more, every folder gets its watch.
    set_limit(100);
    const auto deadline = Clock::now() + 5s;
    while (watch.unwatched_folders() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(watch.unwatched_folders(), 0u);
    for (const fs::path& folder : folders) testing::write_file(folder / "newer.mp3", "");
    for (const fs::path& folder : folders) {
        EXPECT_TRUE(reports.wait_for(folder / "newer.mp3")) << folder;
    }
}

// The limit is lowered for real, in a user namespace of the test's own: nothing else on the
// machine sees it.
TEST(Watcher, FoldersBeyondTheWatchLimitAreCoveredAndWatchedOnceThereIsRoom) {
    if (!std::getenv("TARVEL_TEST_IN_WATCH_LIMIT_NAMESPACE")) {
        if (testing::run_process(kUnshare, {"-U", "-r", "true"}).status != 0) {
            GTEST_SKIP() << "this system makes no user namespaces";
        }
        const testing::ProcessResult child =
            testing::run_process(kUnshare,
                                 {"-U", "-r", fs::read_symlink("/proc/self/exe").string(),
                                  "--gtest_filter=Watcher."
                                  "FoldersBeyondTheWatchLimitAreCoveredAndWatchedOnceThereIsRoom"},
                                 {{"TARVEL_TEST_IN_WATCH_LIMIT_NAMESPACE", "1"}});
        EXPECT_EQ(child.status, 0) << child.out << child.err;
        EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
        return;
    }
    cover_folders_beyond_the_watch_limit();
}

#endif

}  // namespace
}  // namespace tarvel
