#include "engine/sync/apply.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "engine/case_probe.hpp"
#include "engine/crates.hpp"
#include "engine/paths.hpp"
#include "engine/snapshots.hpp"
#include "engine/sync/decider.hpp"
#include "engine/sync/session.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// One on_crate call in a form that compares with ==, so a test can check a whole run at once. Of
// the message it keeps only whether there was one, which leaves the tests free of its wording.
struct Step {
    std::string fname;
    CrateAction action;
    std::int64_t tracks;
    std::int64_t index;
    std::int64_t total;
    bool has_message;
    friend bool operator==(const Step&, const Step&) = default;
};

// Keeps what a sync reports, in order. For each before_changes call it also notes how many steps
// had come by then: 0 means that no crate had been reported yet.
class RecordingObserver : public SyncObserver {
  public:
    void before_changes(const AppState& state) override {
        // This is a copy, so the checkpoint still shows the state as it was handed over after the
        // sync has changed its own.
        checkpoints.push_back(state);
        steps_before_checkpoint.push_back(steps.size());
    }
    void on_crate(const std::string& fname, CrateAction action, std::int64_t tracks,
                  std::int64_t index, std::int64_t total, const std::string& message) override {
        steps.push_back({fname, action, tracks, index, total, !message.empty()});
    }
    std::vector<Step> steps;
    std::vector<AppState> checkpoints;
    std::vector<std::size_t> steps_before_checkpoint;
};

// Answers each question from a flag and records what was asked. Both flags start as consent, so a
// test sets one only where it needs a refusal.
class ScriptedDecider : public BaseDecider {
  public:
    bool confirm_delete(const std::vector<std::string>& fnames) override {
        asked_delete.push_back(fnames);
        return allow_delete;
    }
    bool confirm_clean(std::int64_t count) override {
        asked_clean.push_back(count);
        return allow_clean;
    }
    bool allow_delete = true;
    bool allow_clean = true;
    std::vector<std::vector<std::string>> asked_delete;
    std::vector<std::int64_t> asked_clean;
};

// These two replace the real probe, so that a test chooses how apply_plan treats case whatever
// file system it runs on. The files themselves still follow the real one.
bool ignores_case(const fs::path&) {
    return true;
}
bool respects_case(const fs::path&) {
    return false;
}

// Names directly inside the folder, subfolders included. A directory iterator gives no fixed
// order, hence the sort; it goes by bytes, so "House.crate" comes before "house.crate".
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Members are initialised in the order they are declared, so dir has to stay ahead of appdata and
// subcrates, which are built from it. The Subcrates folder isn't made here: a test's first crate
// file or the sync itself brings it into being.
class ApplyTest : public ::testing::Test {
  protected:
    ApplyTest() { cfg.serato_subcrates = subcrates.string(); }

    void crate_file(const std::string& fname, const std::vector<std::string>& tracks) {
        write_file(subcrates / fname, build_crate_bytes(tracks));
    }
    // Returns the path of the snapshot taken, or nothing when the sync had no change to make. The
    // default probe respects case, so step counts don't depend on the machine.
    std::optional<std::string> apply(const CratePlan& plan, bool clean = false,
                                     CaseProbe probe = respects_case) {
        return apply_plan(cfg, plan, state, clean, &observer, &decider, probe);
    }

    TempDir dir;
    // Set before default_config runs below, and undone before dir is removed, as members are
    // destroyed in reverse order.
    ScopedEnv appdata{"APPDATA", (dir / "app").string()};
    fs::path subcrates = dir / "_Serato_" / "Subcrates";
    Config cfg = default_config();
    AppState state;
    RecordingObserver observer;
    ScriptedDecider decider;
};

TEST_F(ApplyTest, AnIdenticalFolderIsLeftAloneAndOwned) {
    crate_file("House.crate", {"House/a.mp3", "House/b.mp3"});
    // Same tracks, other columns and foreign records: still the same content.
    const std::string foreign =
        build_crate({"Techno/t.mp3"}, {{"song", "571"}, {"playCount", "0"}});
    write_file(subcrates / "Techno.crate", foreign);
    fs::copy_file(TARVEL_TEST_DATA "/serato-demo-tracks.crate", subcrates / "Demo.crate");
    const std::vector<std::string> demo = read_crate_paths(subcrates / "Demo.crate");
    ASSERT_EQ(demo.size(), 6u);

    const CratePlan plan{
        {"House", {"House/a.mp3", "House/b.mp3"}}, {"Techno", {"Techno/t.mp3"}}, {"Demo", demo}};
    // The manifest passed here is empty: a crate is skipped for its equal tracks, whether or not
    // it is owned.
    EXPECT_EQ(plan_report(plan, existing_crates(cfg.serato_subcrates), {}).skip.size(), 3u);
    EXPECT_EQ(apply(plan), std::nullopt);
    EXPECT_EQ(observer.steps,
              (std::vector<Step>{{"House.crate", CrateAction::skip, 2, 1, 3, false},
                                 {"Techno.crate", CrateAction::skip, 1, 2, 3, false},
                                 {"Demo.crate", CrateAction::skip, 6, 3, 3, false}}));
    // Compared byte by byte, as equal tracks alone wouldn't show that the foreign records
    // survived.
    EXPECT_EQ(read_file(subcrates / "Techno.crate"), foreign);
    EXPECT_TRUE(state.snapshots.empty());
    EXPECT_FALSE(fs::exists(dir / "app" / "Tarvel Pro" / "builds"));
    // The state began with no owned crates, so a skipped crate becomes owned just as a written one
    // does, and a later sync may delete it once it leaves the plan. The steps above follow the
    // plan's order, while the manifest is sorted.
    EXPECT_EQ(state.manifest,
              (std::vector<std::string>{"Demo.crate", "House.crate", "Techno.crate"}));
}

// A state edited by hand may name an owned crate twice, or out of order: every planned crate is
// owned after an apply all the same, and the list is set right.
TEST_F(ApplyTest, OwnedNamesEditedByHandAreSetRight) {
    const CratePlan plan{{"House", {"House/a.mp3"}}, {"Techno", {"Techno/t.mp3"}}};
    for (const std::vector<std::string>& edited :
         {std::vector<std::string>{"House.crate", "House.crate"},
          std::vector<std::string>{"Techno.crate", "House.crate"}}) {
        state.manifest = edited;
        apply(plan);
        EXPECT_EQ(state.manifest, (std::vector<std::string>{"House.crate", "Techno.crate"}));
    }
}

TEST_F(ApplyTest, WritesChangesAndDeletesOnlyOwnedStaleCrates) {
    crate_file("Techno.crate", {"Techno/old.mp3"});
    crate_file("Old.crate", {"Old/x.mp3"});
    crate_file("User.crate", {"Mine/y.mp3"});
    // Left by a sync killed long ago: never counted, and cleared away by the next sync; a user's
    // crate named like the temporaries of earlier versions is a crate like any other.
    const fs::path left = subcrates / ".tarvel-staging" / "0123456789abcdef";
    write_file(left, "half a crate");
    crate_file("Mix.crate.tarvel-tmp-0123456789abcdef.crate", {"Mine/z.mp3"});
    for (const fs::path& old : {left, subcrates / "Mix.crate.tarvel-tmp-0123456789abcdef.crate"})
        fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
    state.manifest = {"Gone.crate", "Old.crate", "Techno.crate"};
    const CratePlan plan{{"House", {"House/a.mp3"}}, {"Techno", {"Techno/new.mp3"}}};

    const auto existing = existing_crates(cfg.serato_subcrates);
    EXPECT_FALSE(existing.contains("0123456789abcdef"));
    EXPECT_TRUE(existing.contains("Mix.crate.tarvel-tmp-0123456789abcdef.crate"));
    const PlanReport report = plan_report(plan, existing, *state.manifest);
    EXPECT_EQ(report.create, (std::vector<ReportEntry>{{"House.crate", 1}}));
    EXPECT_EQ(report.update, (std::vector<ReportEntry>{{"Techno.crate", 1}}));
    EXPECT_EQ(report.delete_, (std::vector<std::string>{"Gone.crate", "Old.crate"}));

    const auto snapshot = apply(plan);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(fs::is_regular_file(*snapshot));
    ASSERT_EQ(state.snapshots.size(), 1u);
    // A name whose file was deleted by hand leaves quietly; the step index still counts it.
    EXPECT_EQ(observer.steps,
              (std::vector<Step>{{"House.crate", CrateAction::create, 1, 1, 4, false},
                                 {"Techno.crate", CrateAction::update, 1, 2, 4, false},
                                 {"Old.crate", CrateAction::remove, 0, 4, 4, false}}));
    EXPECT_EQ(decider.asked_delete, (std::vector<std::vector<std::string>>{{"Old.crate"}}));
    EXPECT_EQ(read_crate_paths(subcrates / "Techno.crate"),
              std::vector<std::string>{"Techno/new.mp3"});
    EXPECT_TRUE(fs::exists(subcrates / "User.crate"));
    EXPECT_FALSE(fs::exists(subcrates / ".tarvel-staging"));
    EXPECT_EQ(read_crate_paths(subcrates / "Mix.crate.tarvel-tmp-0123456789abcdef.crate"),
              std::vector<std::string>{"Mine/z.mp3"});
    EXPECT_EQ(state.manifest, (std::vector<std::string>{"House.crate", "Techno.crate"}));
}

// A sync killed halfway must still find its snapshot and own the crates it wrote, so the
// observer is handed that state after the snapshot and before any crate changes.
#ifndef _WIN32
// A crate name as long as the file system allows is written: its temporary has a short name.
TEST_F(ApplyTest, TheLongestNameTheFolderTakesIsWritten) {
    const std::string name(249, 'x');  // with ".crate", 255 bytes
    apply({{name, {"x/a.mp3"}}});
    EXPECT_EQ(read_crate_paths(subcrates / (name + ".crate")), std::vector<std::string>{"x/a.mp3"});
    EXPECT_EQ(listing(subcrates), std::vector<std::string>{name + ".crate"});
}
#endif

TEST_F(ApplyTest, TheStateToKeepIsHandedOverBeforeTheFirstChange) {
    crate_file("Old.crate", {"Old/x.mp3"});
    crate_file("User.crate", {"Mine/y.mp3"});
    state.manifest = {"Old.crate"};
    const CratePlan plan{{"House", {"House/a.mp3"}}};

    for (const bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "clean rebuild" : "sync");
        observer = {};
        const auto snapshot = apply(plan, clean);
        ASSERT_EQ(observer.checkpoints.size(), 1u);
        EXPECT_EQ(observer.steps_before_checkpoint, std::vector<std::size_t>{0});
        const AppState& kept = observer.checkpoints.front();
        ASSERT_FALSE(kept.snapshots.empty());
        EXPECT_EQ(kept.snapshots.back().path, snapshot);
        EXPECT_EQ(kept.manifest, (std::vector<std::string>{"House.crate", "Old.crate"}));
        crate_file("Old.crate", {"Old/x.mp3"});
        state.manifest = {"Old.crate"};
    }

    observer = {};
    state.manifest = std::vector<std::string>{};
    fs::remove(subcrates / "Old.crate");
    apply(plan);  // nothing is due: nothing to keep
    EXPECT_TRUE(observer.checkpoints.empty());
}

// A sync acts some time after it read the folder (the window shows what it will do first), and
// other programs write crates meanwhile: what the sync then replaces or deletes is archived as
// it is at that moment, not as the sync's reading saw it.
TEST_F(ApplyTest, TheSnapshotHoldsWhatOtherProgramsWroteMeanwhileOverTheCratesItChanges) {
    const fs::path music = dir / "Music";
    cfg.roots = {{path_text(music), false}};
    cfg.extras["snapshots_dir"] = path_text(dir / "builds");
    LibraryCache cache;  // as the background app syncs, its snapshot taking the sync's listing
    // Splits a sync into reading and acting, and runs `meanwhile` between the two, where another
    // program would write. There is no decider, and the stale Old.crate is then deleted without a
    // question.
    const auto sync = [&](const std::function<void()>& meanwhile = {}) {
        const PreparedSync prepared = prepare_sync(cfg, state, nullptr, &cache);
        if (meanwhile) meanwhile();
        return apply_sync(cfg, prepared, state, SyncMode::mirror, nullptr, nullptr).snapshot;
    };
    testing::write_sized_file(music / "House/a.mp3", 60000);
    testing::write_sized_file(music / "Old/x.mp3", 60000);
    // Creates the House and Old crates and makes them owned, without which Old.crate couldn't
    // become stale below.
    sync();
    // Older than the file system's time step, so that the next snapshot takes them as archived.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // The new folder gives the second sync a change to make, so it takes a snapshot, which
    // archives the House and Old crates as they stand before the edits by hand.
    testing::write_sized_file(music / "Deep/d.mp3", 60000);
    ASSERT_TRUE(sync());

    testing::write_sized_file(music / "House/b.mp3", 60000);
    fs::remove_all(music / "Old");
    crate_file("User.crate", {"Mine/y.mp3"});  // the user's, and gone before the sync acts
    const std::string by_hand_house = build_crate_bytes({"House/a.mp3", "Mine/added.mp3"});
    const std::string by_hand_old = build_crate_bytes({"Old/x.mp3", "Mine/kept.mp3"});
    // When this sync reads the folder, House.crate and Old.crate still match the last snapshot and
    // User.crate exists. All three facts are out of date when it acts, so a snapshot built from
    // that reading alone would hold the wrong contents.
    const auto snapshot = sync([&] {
        write_file(subcrates / "House.crate", by_hand_house);
        write_file(subcrates / "Old.crate", by_hand_old);
        fs::remove(subcrates / "User.crate");
    });
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(read_crate_paths(subcrates / "House.crate").size(), 2u);  // the plan's a and b
    EXPECT_FALSE(fs::exists(subcrates / "Old.crate"));

    // Restoring the newest snapshot shows what it really holds: both edits by hand, byte for byte,
    // and no User.crate, which was read but gone before the archive was made.
    restore_snapshot(cfg, state, state.snapshots.back().build);
    EXPECT_EQ(read_file(subcrates / "House.crate"), by_hand_house);
    EXPECT_EQ(read_file(subcrates / "Old.crate"), by_hand_old);
    EXPECT_FALSE(fs::exists(subcrates / "User.crate"));
}

// The background app's syncs look again at the crates the sync before wrote, also where the
// watch of the Subcrates folder has not reported them yet: a crate written back as it was is
// written, and the snapshot before holds what it replaced.
TEST_F(ApplyTest, TheCratesTheSyncBeforeWroteAreLookedAtAgainBeforeAWatchReportsThem) {
    const fs::path music = dir / "Music";
    cfg.roots = {{path_text(music), false}};
    cfg.extras["snapshots_dir"] = path_text(dir / "builds");
    LibraryCache cache;
    const auto sync = [&](const FolderChanges& reported) {
        const PreparedSync prepared = prepare_sync(cfg, state, nullptr, &cache, &reported);
        // Where the folder ignores case, a look at one name would find a file of another.
        EXPECT_EQ(cache.listed_subcrates(), folder_ignores_case(subcrates));
        return apply_sync(cfg, prepared, state, SyncMode::mirror, nullptr, nullptr).snapshot;
    };
    testing::write_sized_file(music / "House/a.mp3", 60000);
    testing::write_sized_file(music / "Deep/d.mp3", 60000);
    fs::create_directories(subcrates);
    apply_sync(cfg, prepare_sync(cfg, state, nullptr, &cache), state, SyncMode::mirror, nullptr,
               nullptr);  // the first reading lists the folder
    const std::string house_before = read_file(subcrates / "House.crate");
    // Older than the file system's time step, so that the next snapshot takes them as archived.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    testing::write_sized_file(music / "House/b.mp3", 60000);
    FolderChanges reported;
    reported.add(path_text(music / "House/b.mp3"));
    reported.crate_files = {{"Deep.crate", "House.crate"}};
    ASSERT_TRUE(sync(reported));
    const std::string house_with_b = read_file(subcrates / "House.crate");

    fs::remove(music / "House/b.mp3");
    reported.crate_files->clear();  // the rewrite of House.crate not reported yet
    ASSERT_TRUE(sync(reported));

    EXPECT_EQ(read_file(subcrates / "House.crate"), house_before);
    restore_snapshot(cfg, state, state.snapshots.back().build);
    EXPECT_EQ(read_file(subcrates / "House.crate"), house_with_b);
}

// A refused name has to stay in the manifest. If it were dropped, the crate would count as the
// user's from then on and no later sync would ask about it again.
TEST_F(ApplyTest, StaleCratesAreAskedAboutTogetherAndARefusalKeepsThemForNextTime) {
    crate_file("Old.crate", {"Old/x.mp3"});
    crate_file("Older.crate", {"Old/y.mp3"});
    state.manifest = {"Old.crate", "Older.crate"};
    decider.allow_delete = false;
    const CratePlan plan{{"House", {"House/a.mp3"}}};
    apply(plan);
    apply(plan);
    const std::vector<std::string> both{"Old.crate", "Older.crate"};
    // One question per sync with both names in it, not one question per crate.
    EXPECT_EQ(decider.asked_delete, (std::vector<std::vector<std::string>>{both, both}));
    EXPECT_TRUE(fs::exists(subcrates / "Old.crate"));
    EXPECT_EQ(state.manifest,
              (std::vector<std::string>{"House.crate", "Old.crate", "Older.crate"}));
    // The second sync still had a change due (the stale names), so it took a snapshot too.
    EXPECT_EQ(state.snapshots.size(), 2u);

    decider.allow_delete = true;
    apply(plan);
    EXPECT_EQ(listing(subcrates), std::vector<std::string>{"House.crate"});
}

TEST_F(ApplyTest, CleanRebuildIsConfirmedOnceAndACancelChangesNothing) {
    crate_file("House.crate", {"House/a.mp3"});
    crate_file("User.crate", {"Mine/y.mp3"});
    const CratePlan plan{{"House", {"House/b.mp3"}}};
    const auto prepared = [&] {
        PreparedSync prepared;
        prepared.plan = std::make_shared<const CratePlan>(plan);
        prepared.digests = plan_digests(plan);
        prepared.existing =
            std::make_shared<const ExistingCrates>(existing_crates(cfg.serato_subcrates));
        return prepared;
    };

    decider.allow_clean = false;
    const SyncOutcome cancelled =
        apply_sync(cfg, prepared(), state, SyncMode::clean_rebuild, &observer, &decider);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_TRUE(observer.steps.empty());
    EXPECT_EQ(listing(subcrates), (std::vector<std::string>{"House.crate", "User.crate"}));
    EXPECT_EQ(read_crate_paths(subcrates / "House.crate"), std::vector<std::string>{"House/a.mp3"});
    EXPECT_TRUE(state.snapshots.empty());

    decider.allow_clean = true;
    const SyncOutcome done =
        apply_sync(cfg, prepared(), state, SyncMode::clean_rebuild, &observer, &decider);
    EXPECT_FALSE(done.cancelled);
    EXPECT_TRUE(done.snapshot.has_value());
    EXPECT_EQ(decider.asked_clean, (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(observer.steps,
              (std::vector<Step>{{"House.crate", CrateAction::create, 1, 1, 1, false}}));
    EXPECT_EQ(listing(subcrates), std::vector<std::string>{"House.crate"});

    fs::remove(subcrates / "House.crate");
    EXPECT_TRUE(apply({}, true).has_value());  // nothing to delete, still a snapshot
    EXPECT_EQ(state.snapshots.size(), 2u);
}

TEST_F(ApplyTest, AFailedWriteLeavesTheOtherCratesWritten) {
    fs::create_directories(subcrates / "Bad.crate");  // a folder where the file should go
    state.manifest = {"Bad.crate"};
    const CratePlan plan{{"A", {"a.mp3"}}, {"Bad", {"b.mp3"}}, {"C", {"c.mp3"}}};
    apply(plan);
    ASSERT_EQ(observer.steps.size(), 3u);
    EXPECT_EQ(observer.steps[1], (Step{"Bad.crate", CrateAction::write_failed, 1, 2, 3, true}));
    EXPECT_EQ(observer.steps[2].action, CrateAction::create);
    EXPECT_EQ(state.manifest, (std::vector<std::string>{"A.crate", "Bad.crate", "C.crate"}));
    EXPECT_EQ(listing(subcrates), (std::vector<std::string>{"A.crate", "Bad.crate", "C.crate"}));

    state.manifest = std::vector<std::string>{};
    apply(plan);
    EXPECT_EQ(state.manifest, (std::vector<std::string>{"A.crate", "C.crate"}));
}

TEST_F(ApplyTest, NamesDifferingOnlyByCaseAreOneFileWhereTheFolderIgnoresCase) {
    crate_file("house.crate", {"House/a.mp3"});
    state.manifest = {"house.crate"};
    const CratePlan plan{{"House", {"House/a.mp3"}}};

    const PlanReport report =
        plan_report(plan, existing_crates(cfg.serato_subcrates), *state.manifest, true);
    EXPECT_EQ(report.update, (std::vector<ReportEntry>{{"House.crate", 1}}));
    EXPECT_TRUE(report.delete_.empty());

    apply(plan, false, ignores_case);
    EXPECT_EQ(observer.steps,
              (std::vector<Step>{{"House.crate", CrateAction::update, 1, 1, 1, false}}));
    EXPECT_TRUE(decider.asked_delete.empty());
    EXPECT_EQ(listing(subcrates), std::vector<std::string>{"House.crate"});
    EXPECT_EQ(state.manifest, std::vector<std::string>{"House.crate"});
}

TEST_F(ApplyTest, NamesDifferingOnlyByCaseAreTwoFilesWhereTheFolderRespectsCase) {
    crate_file("house.crate", {"House/a.mp3"});
    // On such a file system both names lead to one file, and removing house.crate would take the
    // House.crate just written with it.
    if (folder_ignores_case(subcrates)) GTEST_SKIP() << "the file system here ignores case";
    state.manifest = {"house.crate"};
    apply({{"House", {"House/a.mp3"}}});
    // The same start as in the test before now gives two steps: one planned crate and one stale
    // name make a total of 2, and the new file is written before the old one goes.
    EXPECT_EQ(observer.steps,
              (std::vector<Step>{{"House.crate", CrateAction::create, 1, 1, 2, false},
                                 {"house.crate", CrateAction::remove, 0, 2, 2, false}}));
    EXPECT_EQ(listing(subcrates), std::vector<std::string>{"House.crate"});
}

TEST(CaseProbeTest, TheFolderIsProbedWithoutWritingAnything) {
    // Windows file systems ignore case; the temporary folder of a Linux machine respects it.
    const bool ignores = host_path_style() == PathStyle::windows;
    TempDir dir;
    EXPECT_EQ(folder_ignores_case(dir.path()), ignores);  // empty: its own name is probed
    // Now the folder has an entry whose name has letters to probe with; the answer must not
    // change.
    write_file(dir / "House.crate", "");
    EXPECT_EQ(folder_ignores_case(dir.path()), ignores);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"House.crate"});
    // A folder that isn't there counts as respecting case and raises no error.
    EXPECT_FALSE(folder_ignores_case(dir / "missing"));
}

TEST(FormatReportTest, ListsEachKindSortedThenTheTotal) {
    const CratePlan plan{{"Zed", {"z.mp3"}},
                         {"Deep", std::vector<std::string>(12, "d.mp3")},
                         {"Alpha", {}},
                         {"Mid", {"m.mp3"}}};
    PlanReport report;
    // Given out of order, so the sorted output can't come from the input. Capitals sort first,
    // which puts Old.crate ahead of old.crate below.
    report.create = {{"Zed.crate", 1}, {"Alpha.crate", 0}};
    report.update = {{"Mid.crate", 1}};
    report.skip = {{"Deep.crate", 12}};
    report.delete_ = {"old.crate", "Old.crate"};
    // The total counts the plan's crates: 2 created, 1 updated and 1 skipped make 4, and the two
    // deletions are left out.
    EXPECT_EQ(format_report(report, plan),
              "=== TARVEL BOT SYNC PLAN ===\n"
              "[CREATE] Alpha.crate (0 tracks)\n"
              "[CREATE] Zed.crate (1 tracks)\n"
              "[UPDATE] Mid.crate (1 tracks)\n"
              "[DELETE] Old.crate\n"
              "[DELETE] old.crate\n"
              "[SKIP]   Deep.crate (12 tracks)\n"
              "Total crates: 4");
}

// A folder name with a line break can't forge a line of the report.
TEST(FormatReportTest, NamesStayOnTheirOwnLine) {
    // Printed as it is, this name would start a line of its own reading "[DELETE] Genre1.crate".
    const std::string forged = "Mix\n[DELETE] Genre1.crate\r\x1b.crate";
    // Cuts the 6 characters of ".crate" off again, as a plan holds names without the ending.
    const CratePlan plan{{forged.substr(0, forged.size() - 6), {"a.mp3"}}};
    PlanReport report;
    report.create = {{forged, 1}};
    // The byte E9 followed by a tab is not valid UTF-8, so it has to come out as an escape, just
    // like the control characters.
    report.delete_ = {"Caf\xE9\tOld.crate"};
    EXPECT_EQ(format_report(report, plan),
              "=== TARVEL BOT SYNC PLAN ===\n"
              "[CREATE] Mix\\n[DELETE] Genre1.crate\\r\\x1B.crate (1 tracks)\n"
              "[DELETE] Caf\\xE9\\tOld.crate\n"
              "Total crates: 1");
}

}  // namespace
}  // namespace tarvel
