// The Subcrates folder and the application folder on a small tmpfs that the sync fills up.
#include <gtest/gtest.h>

#include "engine/atomic_file.hpp"
#include "engine/config.hpp"
#include "engine/crates.hpp"
#include "fault/library.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::FolderFiles;
using testing::Library;
using testing::made_folder;
using testing::read_file;
using testing::TempDir;
using testing::TmpfsMount;

constexpr int kCrates = 30;
constexpr int kTracksWhenGrown = 40;  // about 17 KB of track paths per crate

class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!disk.mounted()) GTEST_SKIP() << "no small file system for this test: " << disk.error;
        library.configure();
        for (int i = 0; i < kCrates; ++i) library.add_track(crate_folder(i) + "/a.mp3");
        const auto first = library.tarvel({"--sync-now"});
        ASSERT_EQ(first.status, 0) << first.err;
        old_crates = library.subcrates_files();
        ASSERT_EQ(old_crates.size(), static_cast<std::size_t>(kCrates));
        config_text = read_file(library.app / "config.json");
        state_text = read_file(library.app / "state.json");
        // Every crate grows far beyond what is left on the disk.
        const std::string long_name(150, 'n');
        for (int i = 0; i < kCrates; ++i) {
            for (int t = 0; t < kTracksWhenGrown; ++t) {
                library.add_track(crate_folder(i) + "/" + long_name + std::to_string(t) + ".mp3");
            }
        }
    }

    static std::string crate_folder(int i) { return "Crate" + std::to_string(100 + i); }

    // Neither record is ever cut short: each holds its old text or parses whole.
    void expect_records_whole() const {
        EXPECT_EQ(read_file(library.app / "config.json"), config_text);
        const std::string state = read_file(library.app / "state.json");
        if (state != state_text) {
            EXPECT_NO_THROW(state_from_json(Json::parse(state), "state.json"));
        }
    }

    TempDir dir;
    TmpfsMount disk{made_folder(dir / "disk"), 1024 * 1024};
    Library library{dir.path(), dir / "disk"};
    FolderFiles old_crates;
    std::string config_text;
    std::string state_text;
};

TEST_F(FullDisk, EveryCrateThatDoesNotFitIsReportedAndKeepsItsOldContent) {
    testing::fill_file_system(dir / "disk");
    fs::resize_file(dir / "disk" / "filler", fs::file_size(dir / "disk" / "filler") - 96 * 1024);

    const auto sync = library.tarvel({"--sync-now"});
    EXPECT_EQ(sync.status, 1) << sync.out << sync.err;
    const Library::Plan plan = library.plan();
    const FolderFiles now = library.subcrates_files();
    int failed = 0;
    for (const auto& [name, bytes] : old_crates) {
        ASSERT_TRUE(now.count(name)) << name << " was lost";
        if (now.at(name) == bytes) {
            ++failed;
            EXPECT_NE(sync.err.find("could not write " + name + ": No space left on device\n"),
                      std::string::npos)
                << name << " failed silently:\n"
                << sync.err;
        } else {
            EXPECT_EQ(now.at(name), plan.crates.at(name)) << name;
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_FALSE(fs::exists(library.subcrates / ".tarvel-staging")) << "a failed write left files";
    expect_records_whole();

    // With room again the next sync finishes the job.
    fs::remove(dir / "disk" / "filler");
    const auto again = library.tarvel({"--sync-now"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(library.subcrates_files() == plan.crates);
}

TEST_F(FullDisk, ASnapshotThatCannotBeWrittenStopsTheSyncBeforeAnyCrate) {
    const std::size_t archives = library.snapshot_archives().size();
    testing::fill_file_system(dir / "disk");

    const auto sync = library.tarvel({"--sync-now"});
    EXPECT_EQ(sync.status, 1) << sync.out << sync.err;
    EXPECT_NE(sync.err.find("No space left on device"), std::string::npos) << sync.err;
    EXPECT_EQ(sync.err.find("could not write"), std::string::npos) << sync.err;
    fs::remove(dir / "disk" / "filler");
    EXPECT_TRUE(library.subcrates_files() == old_crates);
    EXPECT_EQ(library.snapshot_archives().size(), archives);
    EXPECT_EQ(read_file(library.app / "state.json"), state_text);
    expect_records_whole();
}

// The restored crates are all written beside the current ones before any current crate goes,
// so a restore that does not fit fails and changes nothing.
TEST_F(FullDisk, ARestoreThatDoesNotFitLeavesTheCurrentCrates) {
    const auto grown = library.tarvel({"--sync-now"});
    ASSERT_EQ(grown.status, 0) << grown.err;
    const FolderFiles grown_crates = library.subcrates_files();
    for (int i = 0; i < kCrates; ++i) {
        for (const auto& track : fs::directory_iterator(library.music / crate_folder(i))) {
            if (track.path().filename() != "a.mp3") fs::remove(track.path());
        }
    }
    const auto shrunk = library.tarvel({"--sync-now"});  // the grown crates are the newest build
    ASSERT_EQ(shrunk.status, 0) << shrunk.err;
    ASSERT_TRUE(library.subcrates_files() == old_crates);
    // Room for a snapshot of the small crates, not for the grown ones.
    testing::fill_file_system(dir / "disk");
    fs::resize_file(dir / "disk" / "filler", fs::file_size(dir / "disk" / "filler") - 96 * 1024);
    const std::string state = read_file(library.app / "state.json");

    const auto undo = library.tarvel({"--undo"});
    EXPECT_EQ(undo.status, 1) << undo.out << undo.err;
    EXPECT_NE(undo.err.find("No space left on device"), std::string::npos) << undo.err;
    EXPECT_TRUE(library.subcrates_files() == old_crates);
    EXPECT_EQ(read_file(library.app / "state.json"), state);
    EXPECT_FALSE(fs::exists(library.subcrates / kStagingFolderName));

    // With room again the restore goes through whole.
    fs::remove(dir / "disk" / "filler");
    const auto again = library.tarvel({"--undo"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(library.subcrates_files() == grown_crates);
}

}  // namespace
}  // namespace tarvel
