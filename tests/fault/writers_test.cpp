// Tarvel processes writing one library: two syncs at once, and a sync killed while it holds the
// application folder's lock, on a library of a few thousand crates.
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app_lock.hpp"
#include "engine/atomic_file.hpp"
#include "engine/config.hpp"
#include "engine/crates.hpp"
#include "engine/paths.hpp"
#include "fault/library.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::Library;
using testing::made_folder;
using testing::numbered_folder_name;
using testing::read_file;
using testing::TempDir;
using testing::TmpfsMount;

constexpr int kFolders = 2000;
constexpr int kRounds = 4;

// The constructor body runs after the members below are set up, so it can ask the mount whether it
// worked and fall back to the plain temporary folder. Destruction goes in reverse: the library
// first, then the mount, then the folder it sits on.
class WritersTest : public ::testing::Test {
  protected:
    WritersTest() {
        const fs::path home = memory_disk.mounted() ? disk_folder : dir.path();
        library.emplace(home, home);
        library->configure(R"("snapshot_limit": 50)");
        for (int i = 0; i < kFolders; ++i) library->add_track(numbered_folder_name(i) + "/t.mp3");
    }
    AppState saved() const {
        return state_from_json(Json::parse(read_file(library->app / "state.json")), "state.json");
    }

    TempDir dir;
    fs::path disk_folder = made_folder(dir / "memory");
    TmpfsMount memory_disk{disk_folder, std::size_t{1} << 30};
    std::optional<Library> library;
};

TEST_F(WritersTest, ParallelSyncsLeaveEverySnapshotListedAndUndoable) {
    for (int round = 1; round <= kRounds; ++round) {
        // A new folder each round gives the two syncs a change to find.
        library->add_track("Round" + std::to_string(round) + "/t.mp3");
        // Both are started before either is waited for, so that they compete for the same library.
        BackgroundProcess first = library->start_tarvel({"--sync-now"});
        BackgroundProcess second = library->start_tarvel({"--sync-now"});
        EXPECT_EQ(first.wait_for_exit(300s), 0);
        EXPECT_EQ(second.wait_for_exit(300s), 0);
    }
    const AppState state = saved();
    std::set<fs::path> listed;
    for (const SnapshotEntry& entry : state.snapshots) {
        // Reduced to the name of the folder that holds the archive, to match the names found under
        // builds below.
        listed.insert(to_fs_path(entry.path).parent_path().filename());
        EXPECT_TRUE(testing::archive_is_sound(to_fs_path(entry.path))) << entry.path;
    }
    std::set<fs::path> on_disk;
    for (const auto& build : fs::directory_iterator(library->app / "builds")) {
        on_disk.insert(build.path().filename());
    }
    // Set equality fails both ways: for a build folder no snapshot lists, and for a listed
    // snapshot whose folder is gone.
    EXPECT_EQ(listed, on_disk);
    std::vector<std::string> crates;
    for (const auto& [name, bytes] : library->subcrates_files()) {
        if (is_crate_file_name(name)) crates.push_back(name);
    }
    // Compares vectors, so the manifest must also hold the names in the order in which
    // subcrates_files gives them.
    EXPECT_EQ(state.manifest, crates);

    for (const SnapshotEntry& entry : {state.snapshots.front(), state.snapshots.back()}) {
        const auto undo = library->tarvel({"--undo", std::to_string(entry.build)});
        EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    }
}

TEST_F(WritersTest, AKilledHolderLetsTheNextCommandRunAtOnce) {
    ASSERT_EQ(library->tarvel({"--sync-now"}).status, 0);
    // One more track in each of the 2000 folders gives the second sync enough work to be caught in
    // the middle.
    for (int i = 0; i < kFolders; ++i) library->add_track(numbered_folder_name(i) + "/more.mp3");
    BackgroundProcess sync = library->start_tarvel({"--sync-now"});
    // Held by the sync once this process can't take it.
    while (std::optional<AppFolderLock> free = AppFolderLock::try_take(library->app)) {
        // Given back before the wait, or this process would itself keep the sync from the lock.
        // The 1 ms limit usually costs about 20 ms, because wait_for_exit sleeps that long between
        // its two looks.
        free.reset();
        if (sync.wait_for_exit(1ms)) GTEST_SKIP() << "the sync ended before it could be killed";
    }
    sync.kill();

    // With a wait of zero seconds the command cannot pass by outlasting a lock that is still held.
    const auto next = testing::run_process(
        TARVEL_BINARY, {"--sync-now"},
        {{"APPDATA", library->appdata.string()}, {"TARVEL_LOCK_WAIT_SECONDS", "0"}});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(next.out.find("Waiting"), std::string::npos) << next.out;
    // What the killed sync had staged went at once.
    EXPECT_FALSE(fs::exists(staging_folder(library->subcrates)));
}

}  // namespace
}  // namespace tarvel
