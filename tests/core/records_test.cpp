/*
 * Exercises the shared config and state records against real files, with APPDATA pointing at a
 * temporary folder. Tests change a record through an update or a job's results, then compare the
 * copy in memory with what the load functions read back from disk. Saves made straight to the
 * files play the part of another process, and a separately taken folder lock plays a competing
 * holder. Together they pin down what survives when changes throw, saves fail, threads compete or
 * the file becomes unreadable.
 */
#include "core/records.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/paths.hpp"
#include "engine/platform/platform.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

class Records : public ::testing::Test {
  protected:
    // The order of these members matters: the folder must exist before its path goes into APPDATA,
    // and the variable must be set before the records are built.
    TempDir home;
    ScopedEnv appdata{"APPDATA", home.path().string()};
    SharedRecords records{default_config(), AppState{}};
};

TEST_F(Records, ChangesAreKeptAndSaved) {
    records.update_config([](Config& cfg) { cfg.skip_drives.push_back("E"); });
    records.update_state([](AppState& state) { state.mirrored_drives = {"E"}; });

    // Built from the defaults rather than written out, so the check holds whatever drives the
    // defaults already skip.
    std::vector<std::string> skip_drives = default_config().skip_drives;
    skip_drives.push_back("E");
    EXPECT_EQ(records.config().skip_drives, skip_drives);
    EXPECT_EQ(load_config(), records.config());
    EXPECT_EQ(load_state(), records.state());
}

TEST_F(Records, AFailingChangeLeavesTheRecordAndTheFileAlone) {
    EXPECT_THROW(records.update_state([](AppState& state) {
        // The field is set before the throw, so a change applied directly to the live record would
        // show up in the check below.
        state.paused = true;
        throw std::runtime_error("changed my mind");
    }),
                 std::runtime_error);

    EXPECT_FALSE(records.state().paused);
    EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(Records, AFailedSaveReachesTheCallerAfterTheChange) {
    // A plain file where a folder is needed makes the save fail without relying on permissions,
    // which a privileged user could bypass.
    write_file(home / "not a folder", "");
    const ScopedEnv unusable{"APPDATA", (home / "not a folder").string()};

    EXPECT_THROW(records.update_state([](AppState& state) { state.paused = true; }),
                 fs::filesystem_error);
    EXPECT_TRUE(records.state().paused);
}

TEST_F(Records, ReloadRefillsTheSettingsOrKeepsThemWhenTheFileIsBad) {
    Config edited = default_config();
    edited.debounce_seconds = 3;
    // This goes straight to the file; the record keeps its defaults until the reload.
    save_config(edited);

    records.reload_config();
    EXPECT_EQ(records.config().debounce_seconds, 3);

    write_file(config_path(), "{ not json");
    EXPECT_THROW(records.reload_config(), ConfigError);
    EXPECT_EQ(records.config().debounce_seconds, 3);
}

TEST_F(Records, ChangesFromManyThreadsAreAllKept) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                records.update_state([&](AppState& state) {
                    // Each entry is distinct, from "0-0" to "3-24", and 4 threads times 25 changes
                    // make 100; an update lost between threads would leave fewer.
                    state.mirrored_drives.push_back(std::to_string(t) + "-" + std::to_string(i));
                });
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(records.state().mirrored_drives.size(), 100u);
    EXPECT_EQ(load_state(), records.state());
}

// What another Tarvel process (a one-shot command) saves while this one runs.
AppState saved_elsewhere(bool paused) {
    AppState state = load_state();
    state.paused = paused;
    // The number follows the snapshots already in the file: 1 on the first call, 2 on the second.
    state.snapshots.push_back({static_cast<std::int64_t>(state.snapshots.size()) + 1, "2026-01-01 00:00:00", "x.zip"});
    save_state(state);
    return state;
}

TEST_F(Records, ASaveKeepsWhatAnotherProcessSavedAndTheChangeIsNoticed) {
    records.update_state([](AppState& state) { state.manifest = {"A.crate"}; });
    const AppState outside = saved_elsewhere(true);

    EXPECT_EQ(records.take_outside_changes(), SharedRecords::PauseChange::paused);
    EXPECT_EQ(records.state(), outside);
    EXPECT_EQ(records.take_outside_changes(), SharedRecords::PauseChange::none);

    // The file now says not paused and has two snapshots, while memory still says paused with one.
    // The next save must change the manifest without writing those older values back.
    saved_elsewhere(false);
    // A save from memory changes only its own key.
    records.update_state([](AppState& state) { state.manifest = {"B.crate"}; });
    const AppState saved = load_state();
    EXPECT_FALSE(saved.paused);
    EXPECT_EQ(saved.snapshots.size(), 2u);
    EXPECT_EQ(saved.manifest, std::vector<std::string>{"B.crate"});
    EXPECT_EQ(records.state(), saved);
    // Its own save is nothing new.
    EXPECT_EQ(records.take_outside_changes(), SharedRecords::PauseChange::none);
}

TEST_F(Records, JobsAndSavesWaitForAnotherHolderOfTheFolderLock) {
    // Held in an optional so that the test can release the lock midway.
    std::optional<AppFolderLock> other = AppFolderLock::take(app_dir());
    std::atomic<int> done = 0;
    std::thread job([&] {
        const SharedRecords::Job held = records.begin_job();
        ++done;
    });
    std::thread save([&] {
        records.update_state([](AppState& state) { state.paused = true; });
        ++done;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // These checks must not end the test early: destroying a thread that was not joined terminates
    // the process.
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(fs::exists(state_path()));

    other.reset();
    job.join();
    save.join();
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(load_state().paused);
}

TEST_F(Records, ASaveDuringThisProcesssOwnJobDoesNotWait) {
    const SharedRecords::Job job = records.begin_job();
    // Shows that the job really holds the folder lock, so the save below gets through because it
    // belongs to the same process.
    EXPECT_FALSE(AppFolderLock::try_take(app_dir()));
    std::thread pause([&] { records.update_state([](AppState& state) { state.paused = true; }); });
    // The job lives until the end of the test, so a save that waited for it would hang here.
    pause.join();
    EXPECT_TRUE(load_state().paused);
}

// The file is read again only when it is no longer the one this record last read or saved;
// a change that fails after reading it leaves nothing taken for read.
TEST_F(Records, WhatAnotherProcessSavedIsKeptEvenAfterAFailedChange) {
    records.update_state([](AppState& state) { state.manifest = {"A.crate"}; });
    saved_elsewhere(true);
    EXPECT_THROW(records.update_state([](AppState&) { throw std::runtime_error("no"); }),
                 std::runtime_error);
    // Memory may still hold paused as false from before the outside save; saving that would undo
    // the other process's pause.
    records.update_state([](AppState& state) { state.manifest = {"B.crate"}; });
    const AppState saved = load_state();
    EXPECT_TRUE(saved.paused);
    EXPECT_EQ(saved.manifest, std::vector<std::string>{"B.crate"});
    EXPECT_EQ(records.fresh_state(), saved);
}

// A job's copy gives only the keys the job owns, and one that changes nothing is not written
// again: mostly a sync's last save would be what its checkpoint saved.
TEST_F(Records, AJobsResultsAreSavedOnlyWhereTheyChangeTheRecord) {
    AppState job = records.fresh_state();
    job.manifest = {"A.crate"};
    job.paused = true;  // not the job's to change
    records.take_job_results(job);
    EXPECT_EQ(load_state().manifest, job.manifest);
    EXPECT_FALSE(load_state().paused);

    const auto saved = platform::file_version(path_text(state_path()));
    // Without this, two missing versions would compare equal and the last check would prove
    // nothing.
    ASSERT_TRUE(saved);
    records.take_job_results(job);
    // Handing over the job comes last because the calls before it still need its contents.
    records.take_job_results(std::move(job));
    EXPECT_EQ(platform::file_version(path_text(state_path())), saved);
}

TEST_F(Records, AStateFileMadeUnusableElsewhereIsNeverOverwritten) {
    records.update_state([](AppState& state) { state.manifest = {"A.crate"}; });
    write_file(state_path(), "{ not json");
    // The second round matters: if the first failure marked the broken file as already read, the
    // next update would skip reading it and write over it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_THROW(records.update_state([](AppState& state) { state.paused = true; }),
                     ConfigError);
        EXPECT_THROW(records.fresh_state(), ConfigError);
        EXPECT_EQ(testing::read_file(state_path()), "{ not json");
    }
}

}  // namespace
}  // namespace tarvel
