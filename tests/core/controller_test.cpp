#include "core/controller.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "engine/crates.hpp"
#include "support/fake_drives.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeDrives;
using testing::IdleProgram;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_sized_file;

class RecordingTray : public Tray {
  public:
    bool start() override { return false; }
    void notify(const std::string& message) override {
        const std::lock_guard lock(mutex);
        messages.push_back(message);
    }
    void stop() override {}
    void show_status(const AppStatus& status) override {
        const std::lock_guard lock(mutex);
        statuses.push_back(status);
    }
    std::vector<AppStatus> shown() {
        const std::lock_guard lock(mutex);
        return statuses;
    }
    std::vector<std::string> taken() {
        const std::lock_guard lock(mutex);
        return messages;
    }

    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<AppStatus> statuses;
};

// Answers the Serato question from a setting, and can hold a deletion question open.
class TestDecider : public BaseDecider {
  public:
    SeratoAnswer serato_running() override { return serato_answer; }
    CollisionAnswer resolve_collision(const CollisionConflict& conflict) override {
        ++collisions_asked;
        if (fail_on_collision) throw std::runtime_error("decider broke");
        CollisionAnswer answer = BaseDecider::resolve_collision(conflict);
        answer.chosen = true;
        return answer;
    }
    bool confirm_delete(const std::vector<std::string>&) override {
        asked_delete = true;
        while (hold_delete) std::this_thread::sleep_for(5ms);
        return true;
    }
    SeratoAnswer serato_answer = SeratoAnswer::wait;
    bool fail_on_collision = false;
    std::atomic<bool> hold_delete = false;
    std::atomic<bool> asked_delete = false;
    std::atomic<int> collisions_asked = 0;
};

template <typename Record>
std::vector<Record> of_kind(const std::vector<Event>& events) {
    std::vector<Record> out;
    for (const Event& event : events) {
        if (const auto* record = std::get_if<Record>(&event)) out.push_back(*record);
    }
    return out;
}

class ControllerTest : public ::testing::Test {
  protected:
    ControllerTest() {
        for (const char* track : {"House/a.mp3", "House/b.mp3", "Techno/c.mp3"}) {
            write_sized_file(dir / "Music" / track, 60000);
        }
        cfg.roots = {{(dir / "Music").string(), false}};
        cfg.serato_subcrates = subcrates.string();
        cfg.serato_processes = {serato_name};
        cfg.watch_new_drives = false;
    }

    // `debounce` stands in for the setting; without it the setting counts.
    Controller& make(AppState state = {},
                     std::optional<std::chrono::milliseconds> debounce = 100ms) {
        save_state(state);
        records = std::make_shared<SharedRecords>(cfg, state);
        ControllerOptions options;
        options.serato_poll = 20ms;
        options.drive_poll = 10ms;
        options.debounce = debounce;
        options.drives = drives;
        controller = std::make_unique<Controller>(
            records, &bus, decider, &observer, [this](TrayActions&) { return tray; }, options);
        return *controller;
    }
    // The events posted meanwhile; the state changes among them go to `statuses`.
    std::vector<Event> settle() {
        EXPECT_TRUE(controller->wait_until_idle(10s));
        std::vector<Event> events;
        for (Event& event : bus.drain()) {
            if (const auto* changed = std::get_if<AppStatusChanged>(&event)) {
                statuses.push_back(changed->status);
            } else {
                events.push_back(std::move(event));
            }
        }
        return events;
    }
    std::vector<AppStatus> statuses;

    TempDir dir;
    ScopedEnv appdata{"APPDATA", (dir / "app").string()};
    fs::path subcrates = dir / "_Serato_" / "Subcrates";
    std::string serato_name = "FakeDJ" + dir.path().filename().string();
    Config cfg = default_config();
    EventBus bus;
    BusObserver observer{bus};
    std::shared_ptr<TestDecider> decider = std::make_shared<TestDecider>();
    std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
    std::shared_ptr<FakeDrives> drives = std::make_shared<FakeDrives>(dir / "drives");
    std::shared_ptr<SharedRecords> records;
    std::unique_ptr<Controller> controller;
};

TEST_F(ControllerTest, ASyncPostsItsStepsInOrderAndNotifiesTheCounts) {
    Controller& ctl = make();
    ctl.sync_now();
    std::vector<Event> events = settle();
    ASSERT_EQ(events.size(), 5u);
    const auto& ready = std::get<PlanReady>(events[0]);
    EXPECT_EQ(ready.purpose, PlanPurpose::sync);
    EXPECT_EQ(ready.report.create.size(), 2u);
    EXPECT_EQ(std::get<SyncStarted>(events[1]).total, 2);
    EXPECT_EQ(std::get<CrateStatus>(events[2]),
              (CrateStatus{"House.crate", CrateAction::create, 2, 1, 2, ""}));
    EXPECT_EQ(std::get<CrateStatus>(events[3]),
              (CrateStatus{"Techno.crate", CrateAction::create, 1, 2, 2, ""}));
    const auto& finished = std::get<SyncFinished>(events[4]);
    EXPECT_TRUE(fs::is_regular_file(finished.backup));
    EXPECT_EQ(finished.error, "");
    EXPECT_EQ(tray->taken(), std::vector<std::string>{"Created House and Techno"});
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].activity(), Activity::syncing);
    EXPECT_EQ(statuses[1].activity(), Activity::idle);
    ASSERT_TRUE(statuses[1].last);
    EXPECT_EQ(statuses[1].last->summary, "Created House and Techno");
    EXPECT_EQ(tray->shown(), statuses);
    EXPECT_EQ(records->state().manifest, (std::vector<std::string>{"House.crate", "Techno.crate"}));
    EXPECT_EQ(load_state().manifest, records->state().manifest);
    EXPECT_TRUE(load_state().rename_map.has_value());

    ctl.sync_now();  // nothing to do: no backup, no notification
    events = settle();
    EXPECT_EQ(std::get<SyncFinished>(events.back()), SyncFinished{});
    EXPECT_EQ(tray->taken().size(), 1u);
}

TEST_F(ControllerTest, ACrateThatCannotBeWrittenIsNamedWithItsCause) {
    fs::create_directories(subcrates / "House.crate");  // in the way of the crate file
    Controller& ctl = make();
    ctl.sync_now();
    settle();
    ASSERT_EQ(tray->taken().size(), 1u);
    // The cause is the system's own text, which differs between systems.
    const std::string summary = tray->taken()[0];
    const std::string failed = "1 crate could not be written: House.crate — ";
    const std::string created = "; created Techno";
    EXPECT_TRUE(summary.starts_with(failed) && summary.ends_with(created)) << summary;
    EXPECT_GT(summary.size(), failed.size() + created.size()) << summary;
    EXPECT_EQ(ctl.status().activity(), Activity::failed);
    EXPECT_EQ(ctl.status().last->summary, summary);
}

TEST_F(ControllerTest, ACollisionAnsweredWithKeepIsNotAskedAgain) {
    write_sized_file(dir / "More" / "house" / "x.mp3", 60000);
    cfg.roots.push_back({(dir / "More").string(), false});
    Controller& ctl = make();
    for (int sync = 0; sync < 2; ++sync) {
        ctl.sync_now();
        settle();
    }
    EXPECT_EQ(decider->collisions_asked, 1);
    EXPECT_TRUE(fs::exists(subcrates / "House.crate"));
    EXPECT_EQ(load_state().collision_keeps, (CollisionKeeps{{"House", {"house"}}}));
}

TEST_F(ControllerTest, ASyncThatFailsBeforeItsPlanPostsOnlyTheFailure) {
    write_sized_file(dir / "More" / "house" / "x.mp3", 60000);
    cfg.roots.push_back({(dir / "More").string(), false});
    decider->fail_on_collision = true;
    Controller& ctl = make();
    ctl.sync_now();
    EXPECT_EQ(settle(), (std::vector<Event>{SyncFinished{"", "sync failed"}}));
    EXPECT_EQ(tray->taken(), std::vector<std::string>{"Sync failed: decider broke"});
    EXPECT_EQ(ctl.status().activity(), Activity::failed);
    EXPECT_EQ(ctl.status().last->summary, "decider broke");
}

TEST_F(ControllerTest, WhilePausedASyncRequestIsIgnoredAndResumeSyncs) {
    AppState paused;
    paused.paused = true;
    Controller& ctl = make(paused);
    ctl.start();
    ctl.sync_now();
    EXPECT_EQ(settle(), (std::vector<Event>{StatusChanged{StatusKind::paused, ""}}));
    EXPECT_FALSE(fs::exists(subcrates));
    // A clean rebuild runs while paused, and the state is paused again once it is done.
    ctl.clean_rebuild();
    settle();
    EXPECT_EQ(statuses.back().activity(), Activity::paused);
    EXPECT_TRUE(statuses.back().last);
    fs::remove_all(subcrates);

    ctl.resume();
    const std::vector<Event> events = settle();
    EXPECT_EQ(events.front(), (Event{StatusChanged{StatusKind::watcher, "Watcher: on"}}));
    EXPECT_EQ(events[1], (Event{StatusChanged{StatusKind::resumed, ""}}));
    EXPECT_EQ(of_kind<SyncFinished>(events).size(), 1u);
    EXPECT_FALSE(load_state().paused);
    EXPECT_TRUE(fs::exists(subcrates / "House.crate"));
}

TEST_F(ControllerTest, QueuedSyncsWaitForSeratoAndRunOnce) {
    Controller& ctl = make();
    IdleProgram serato(dir / serato_name);
    const testing::LogCapture log;
    for (int request = 0; request < 5; ++request) ctl.sync_now();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(bus.drain(), (std::vector<Event>{AppStatusChanged{{false, false, true, {}}}}));
    EXPECT_EQ(ctl.status().activity(), Activity::waiting_for_serato);
    // Later requests join the one that waits, rather than each waiting on a thread of its own.
    const std::string text = log.text();
    const std::string queued = "sync queued until it closes";
    EXPECT_EQ(text.find(queued), text.rfind(queued)) << text;
    serato.stop();
    const std::vector<Event> events = settle();
    EXPECT_FALSE(ctl.status().waiting_for_serato);
    EXPECT_EQ(of_kind<SyncFinished>(events).size(), 1u);
    EXPECT_TRUE(fs::exists(subcrates / "House.crate"));
}

TEST_F(ControllerTest, PausingDropsAQueuedSync) {
    Controller& ctl = make();
    IdleProgram serato(dir / serato_name);
    ctl.sync_now();
    std::this_thread::sleep_for(100ms);
    ctl.pause();
    serato.stop();
    const std::vector<Event> events = settle();
    EXPECT_TRUE(of_kind<SyncFinished>(events).empty());
    EXPECT_EQ(tray->taken(), std::vector<std::string>{"Tarvel paused"});
}

TEST_F(ControllerTest, RestoreAndDuplicateRemovalReportWhatTheyDid) {
    Controller& ctl = make();
    ctl.restore();
    EXPECT_EQ(settle(),
              (std::vector<Event>{StatusChanged{
                  StatusKind::sync, "Restore failed: no snapshots have been taken yet"}}));
    EXPECT_EQ(tray->taken(),
              std::vector<std::string>{"Restore failed: no snapshots have been taken yet"});

    write_sized_file(dir / "Music" / "Techno" / "a.mp3", 60000);
    ctl.sync_now();
    settle();
    RemovalMap removals;
    const std::string house = read_crate_paths(subcrates / "House.crate")[0];
    const auto techno = read_crate_paths(subcrates / "Techno.crate");
    removals.set("House", {house});
    removals.set("Techno", techno);
    ctl.remove_duplicates(removals);
    const std::string text = "Removed 3 duplicate references from crates";
    const std::vector<Event> removed = settle();
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0], Event(StatusChanged{StatusKind::sync, text}));
    EXPECT_EQ(tray->taken().back(), text);
    EXPECT_FALSE(fs::exists(subcrates / "Techno.crate"));
    // The Duplicates tab is told what later syncs leave out, and where those files are.
    const auto* listed = std::get_if<RemovedDuplicatesListed>(&removed[1]);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->removed, (TrackExclusions{{"House", {house}}, {"Techno", techno}}));
    EXPECT_EQ(listed->files.size(), 3u);
    for (const auto& [stored, file] : listed->files) EXPECT_TRUE(fs::exists(file)) << file;

    // A restore pauses syncing, so the restored crates stay until the user resumes; the tracks
    // left out are those left out when build 1 was taken: none.
    ctl.restore(1);
    EXPECT_EQ(settle(), (std::vector<Event>{StatusChanged{StatusKind::paused, ""}, Restored{1},
                                            RemovedDuplicatesListed{}}));
    EXPECT_EQ(tray->taken().back(),
              "Subcrates restored to build 0001. Syncing paused after restore; resume to mirror "
              "your folders again");
    EXPECT_TRUE(ctl.is_paused());
    ctl.resume();
    settle();
    EXPECT_EQ(read_crate_paths(subcrates / "Techno.crate"), techno);
}

TEST_F(ControllerTest, RemovedDuplicatesStayRemovedUntilBroughtBack) {
    Controller& ctl = make();
    ctl.sync_now();
    settle();
    const auto house = read_crate_paths(subcrates / "House.crate");
    RemovalMap removals;
    removals.set("House", {house[0]});

    ctl.remove_duplicates(removals);
    settle();
    ctl.sync_now();
    settle();
    EXPECT_EQ(read_crate_paths(subcrates / "House.crate"), std::vector<std::string>{house[1]});
    EXPECT_EQ(ctl.removed_duplicates(), (TrackExclusions{{"House", {house[0]}}}));
    EXPECT_EQ(load_state().exclusions, ctl.removed_duplicates());

    ctl.bring_back_duplicates(removals);
    settle();
    EXPECT_EQ(read_crate_paths(subcrates / "House.crate"), house);
    EXPECT_EQ(ctl.removed_duplicates(), TrackExclusions{});
}

TEST_F(ControllerTest, WritingJobsNeverOverlap) {
    Controller& ctl = make();
    ctl.sync_now();
    settle();
    fs::remove_all(dir / "Music" / "Techno");  // Techno.crate is now stale: a question
    decider->hold_delete = true;
    ctl.sync_now();
    while (!decider->asked_delete) std::this_thread::sleep_for(5ms);
    // Before its first change the sync saved its snapshot, so a crash now would lose nothing.
    EXPECT_EQ(load_state().snapshots.size(), 2u);
    ctl.restore(1);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(of_kind<Restored>(bus.drain()).empty());  // waits for the sync to end
    decider->hold_delete = false;
    const std::vector<Event> events = settle();
    ASSERT_EQ(of_kind<Restored>(events).size(), 1u);
    // The restore came after the sync: the folder holds build 1 (the empty folder).
    EXPECT_TRUE(fs::is_empty(subcrates));
}

TEST_F(ControllerTest, APauseAndAResumeSavedByAnotherProcessAreFollowed) {
    Controller& ctl = make();
    ctl.start();
    settle();
    const std::size_t told_at_start = tray->taken().size();  // by the start's sync
    std::vector<Event> seen;
    const auto posted = [&](const Event& wanted) {
        for (int i = 0; i < 500; ++i) {
            for (Event& event : bus.drain()) seen.push_back(std::move(event));
            if (std::find(seen.begin(), seen.end(), wanted) != seen.end()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    AppState outside = load_state();
    outside.paused = true;
    save_state(outside);  // as `tarvel --pause` does
    ASSERT_TRUE(posted(StatusChanged{StatusKind::paused, ""}));
    EXPECT_TRUE(ctl.is_paused());
    const std::vector<std::string> told = tray->taken();
    EXPECT_EQ(std::vector(told.begin() + static_cast<std::ptrdiff_t>(told_at_start), told.end()),
              std::vector<std::string>{"Tarvel paused"});
    write_sized_file(dir / "Music" / "Deep" / "d.mp3", 60000);  // unwatched while paused

    outside.paused = false;
    save_state(outside);
    ASSERT_TRUE(posted(StatusChanged{StatusKind::resumed, ""}));
    // A resume syncs, as the tray's does.
    for (int i = 0; i < 500 && !fs::exists(subcrates / "Deep.crate"); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(fs::exists(subcrates / "Deep.crate"));
    EXPECT_FALSE(load_state().paused);
    ctl.shutdown();
}

// A pause saved by another process (as `tarvel --undo` saves it) holds back a sync that begins
// before the regular look at the state file has seen the pause, and shows it.
TEST_F(ControllerTest, APauseSavedByAnotherProcessHoldsBackASyncThatBeginsBeforeItIsSeen) {
    Controller& ctl = make();
    ctl.sync_now();
    settle();
    fs::remove(subcrates / "House.crate");  // a sync would write it again
    AppState outside = load_state();
    outside.paused = true;
    save_state(outside);
    ctl.sync_now();
    const std::vector<Event> events = settle();
    EXPECT_FALSE(fs::exists(subcrates / "House.crate"));
    EXPECT_TRUE(of_kind<SyncFinished>(events).empty());
    EXPECT_EQ(of_kind<StatusChanged>(events),
              (std::vector<StatusChanged>{{StatusKind::paused, ""}}));
    EXPECT_EQ(ctl.status().activity(), Activity::paused);
}

TEST_F(ControllerTest, SavedSettingsStartAndStopTheDriveMonitor) {
    cfg.watch_new_drives = true;
    Controller& ctl = make();
    ctl.start();
    auto polls_over = [&](std::chrono::milliseconds period) {
        const int before = drives->polls();
        std::this_thread::sleep_for(period);
        return drives->polls() - before;
    };
    EXPECT_GT(polls_over(100ms), 0);
    Config edited = ctl.config();
    edited.auto_sync = false;
    ctl.save_settings(edited);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(polls_over(100ms), 0);
    EXPECT_FALSE(load_config().auto_sync);
    edited.auto_sync = true;
    ctl.save_settings(edited);
    EXPECT_GT(polls_over(100ms), 0);
    edited.snapshot_limit = 0;
    EXPECT_THROW(ctl.save_settings(edited), ConfigError);
    EXPECT_EQ(ctl.config().snapshot_limit, 20);
    ctl.shutdown();
}

// Every crate file of a Subcrates folder with its bytes. The background app may be writing
// there meanwhile: a file it deleted after the listing is left out, so the comparison simply
// fails this time and is made again.
std::map<std::string, std::string> crate_files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file()) continue;
        try {
            files[path_text(entry.path().filename())] = testing::read_file(entry.path());
        } catch (const std::exception&) {
        }
    }
    return files;
}

// Whether the background app's crates come, within seconds, to be what a sync of everything
// writes into another Subcrates folder, whose state `full_state` is kept from sync to sync.
bool synced_like_everything(const Config& cfg, const fs::path& dir, const fs::path& subcrates,
                            AppState& full_state) {
    Config full = cfg;
    full.serato_subcrates = path_text(dir / "full" / "_Serato_" / "Subcrates");
    full.extras["snapshots_dir"] = path_text(dir / "full" / "builds");
    apply_sync(full, prepare_sync(full, full_state, nullptr), full_state, SyncMode::mirror, nullptr,
               nullptr);
    const auto expected = crate_files(to_fs_path(full.serato_subcrates));
    for (auto waited = 0ms; waited < 10s; waited += 20ms) {
        if (crate_files(subcrates) == expected) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The background app reads again only where its watches saw changes; after each change its
// crates come to be what a sync of everything writes.
TEST_F(ControllerTest, WatchedChangesReachTheCratesAsASyncOfEverythingWritesThem) {
    Controller& ctl = make();
    ctl.start();
    ctl.sync_now();
    settle();
    AppState full_state;
    const auto synced = [&] {
        return synced_like_everything(cfg, dir.path(), subcrates, full_state);
    };

    const fs::path music = dir / "Music";
    write_sized_file(music / "House" / "d.mp3", 60000);
    EXPECT_TRUE(synced()) << "a file added";
    // Its watch of the Subcrates folder names the crate to it, which it then reads again.
    testing::write_file(subcrates / "Techno.crate", build_crate_bytes({"Elsewhere/x.mp3"}));
    write_sized_file(music / "House" / "e.mp3", 60000);
    EXPECT_TRUE(synced()) << "a crate rewritten by another program, then a file added elsewhere";
    fs::rename(music / "Techno", music / "House" / "Techno");
    EXPECT_TRUE(synced()) << "a folder moved into another";
    fs::rename(music / "House", music / "house");
    EXPECT_TRUE(synced()) << "a folder renamed by case";
    write_sized_file(music / "New" / "Deep" / "e.mp3", 60000);
    EXPECT_TRUE(synced()) << "folders made with a file";
    fs::remove(music / "house" / "Techno" / "c.mp3");
    EXPECT_TRUE(synced()) << "a file removed";
    ctl.shutdown();
    settle();
}

// What the watch saw before a sync that failed without reading the music folders (its state
// could not be read) is read by the next sync.
TEST_F(ControllerTest, ChangesBeforeASyncThatFailedReachTheNextSync) {
    Controller& ctl = make();
    ctl.start();
    ctl.sync_now();
    settle();
    const std::string state_bytes = testing::read_file(state_path());
    testing::write_file(state_path(), "{ broken");
    write_sized_file(dir / "Music" / "House" / "d.mp3", 60000);
    bool failed = false;
    for (auto waited = 0ms; !failed && waited < 10s; waited += 50ms) {
        std::this_thread::sleep_for(50ms);
        for (const Event& event : settle()) {
            const auto* finished = std::get_if<SyncFinished>(&event);
            failed = failed || (finished && !finished->error.empty());
        }
    }
    ASSERT_TRUE(failed);

    testing::write_file(state_path(), state_bytes);
    write_sized_file(dir / "Music" / "Techno" / "e.mp3", 60000);
    AppState full_state;
    EXPECT_TRUE(synced_like_everything(cfg, dir.path(), subcrates, full_state));
    ctl.shutdown();
    settle();
}

// A library synced by an earlier run, whose folders the DJ then changed while Tarvel was not
// running: a track added and one removed in House, Techno renamed to Electro.
class ControllerStartTest : public ControllerTest {
  protected:
    AppState synced_earlier() {
        make().sync_now();
        settle();
        controller.reset();
        bus.drain();
        return load_state();
    }
    void change_folders() {
        const fs::path music = dir / "Music";
        write_sized_file(music / "House" / "d.mp3", 60000);
        fs::remove(music / "House" / "b.mp3");
        fs::rename(music / "Techno", music / "Electro");
    }
    bool mirrored() { return synced_like_everything(cfg, dir.path(), subcrates, full_state); }

    AppState full_state;
};

TEST_F(ControllerStartTest, AStartMirrorsWhatChangedWhileTarvelWasNotRunning) {
    const AppState state = synced_earlier();
    change_folders();
    const auto stale = crate_files(subcrates);
    // As a watched change does, the start's sync waits while Serato runs.
    IdleProgram serato(dir / serato_name);
    Controller& ctl = make(state);
    ctl.start();
    for (int i = 0; i < 500 && !ctl.status().waiting_for_serato; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(ctl.status().waiting_for_serato);
    EXPECT_EQ(crate_files(subcrates), stale);

    serato.stop();
    const std::vector<Event> events = settle();
    EXPECT_EQ(of_kind<SyncFinished>(events).size(), 1u);
    EXPECT_TRUE(mirrored());
    EXPECT_EQ(load_state().manifest, (std::vector<std::string>{"Electro.crate", "House.crate"}));
    ctl.shutdown();
}

TEST_F(ControllerStartTest, AStartPausedLeavesTheCratesUntilResumed) {
    AppState state = synced_earlier();
    change_folders();
    const auto stale = crate_files(subcrates);
    state.paused = true;
    Controller& ctl = make(state);
    ctl.start();
    EXPECT_TRUE(of_kind<SyncFinished>(settle()).empty());
    EXPECT_EQ(crate_files(subcrates), stale);

    ctl.resume();
    EXPECT_EQ(of_kind<SyncFinished>(settle()).size(), 1u);
    EXPECT_TRUE(mirrored());
    ctl.shutdown();
}

// A start that does not sync writes nothing. Without auto-sync the window offers a sync when one
// would change a crate; right after the set-up, whose offer of a first sync the user has just
// answered, nothing more is offered.
TEST_F(ControllerStartTest, AStartThatDoesNotSyncOffersASyncOnlyWhenTheCratesAreOutOfDate) {
    const AppState state = synced_earlier();
    using enum Controller::StartSync;
    const auto start = [&](bool auto_sync, Controller::StartSync sync) {
        cfg.auto_sync = auto_sync;
        make(state).start(sync);
        std::vector<Event> events = settle();
        controller.reset();
        return events;
    };
    EXPECT_TRUE(of_kind<ChangesDetected>(start(false, catch_up)).empty()) << "up to date";

    change_folders();
    const auto stale = crate_files(subcrates);
    struct Case {
        const char* name;
        bool auto_sync;
        Controller::StartSync sync;
        std::size_t offers;
    };
    for (const Case& c : {Case{"without auto-sync", false, catch_up, 1},
                          Case{"after the set-up, without auto-sync", false, none, 0},
                          Case{"after the set-up, with auto-sync", true, none, 0}}) {
        const std::vector<Event> events = start(c.auto_sync, c.sync);
        EXPECT_TRUE(of_kind<SyncFinished>(events).empty()) << c.name;
        EXPECT_EQ(of_kind<ChangesDetected>(events).size(), c.offers) << c.name;
        EXPECT_EQ(crate_files(subcrates), stale) << c.name;
    }
}

TEST_F(ControllerTest, SavedSettingsChangeTheQuietPeriodAndTheWatchedFoldersAtOnce) {
    cfg.debounce_seconds = 3600;
    Controller& ctl = make({}, std::nullopt);
    ctl.start();
    settle();
    auto appears = [&](const fs::path& path) {
        for (auto waited = 0ms; waited < 10s; waited += 20ms) {
            if (fs::exists(path)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };

    // An hour of quiet would hold this change back; the saved setting counts at once.
    Config edited = ctl.config();
    edited.debounce_seconds = 0;
    ctl.save_settings(edited);
    write_sized_file(dir / "Music" / "Fresh" / "new.mp3", 60000);
    EXPECT_TRUE(appears(subcrates / "Fresh.crate"));
    settle();

    // A folder added to the list is watched without a restart.
    fs::create_directories(dir / "More");
    edited.roots.push_back({(dir / "More").string(), false});
    ctl.save_settings(edited);
    write_sized_file(dir / "More" / "Deep" / "d.mp3", 60000);
    EXPECT_TRUE(appears(subcrates / "Deep.crate"));
    ctl.shutdown();
    settle();
}

}  // namespace
}  // namespace tarvel
