// Restores by the real program that are killed with SIGKILL at random moments, or that meet a
// read-only Subcrates folder. After each the folder holds the old set of crates or the restored
// one, and every snapshot on disk is listed.
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "engine/config.hpp"
#include "fault/library.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::FolderFiles;
using testing::Library;
using testing::made_folder;
using testing::numbered_folder_name;
using testing::read_file;
using testing::TempDir;
using testing::TmpfsMount;

constexpr int kFolders = 1500;
constexpr int kKills = 12;
constexpr std::uint32_t kSeed = 0x5e570e;

// The build number of the newest snapshot on disk.
std::string newest_build(const Library& library) {
    std::string newest;
    for (const fs::path& archive : library.snapshot_archives()) {
        newest = std::max(newest, archive.parent_path().filename().string());
    }
    return newest;
}

// Each snapshot archive on disk named in the listing of `--list-versions`.
void expect_every_archive_listed(const Library& library) {
    const auto listing = library.tarvel({"--list-versions"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    for (const fs::path& archive : library.snapshot_archives()) {
        EXPECT_NE(listing.out.find(archive.string() + "\n"), std::string::npos)
            << archive << " is not listed:\n"
            << listing.out;
    }
}

class KilledRestore : public ::testing::Test {
  protected:
    KilledRestore() {
        // A memory file system when one can be had: the kills leave the same states, faster.
        const fs::path home = memory_disk.mounted() ? disk_folder : dir.path();
        library.emplace(home, home);
        library->configure(R"("snapshot_limit": 100)");
        for (int i = 0; i < kFolders; ++i) library->add_track(numbered_folder_name(i) + "/a.mp3");
    }

    TempDir dir;
    fs::path disk_folder = made_folder(dir / "memory");
    TmpfsMount memory_disk{disk_folder, std::size_t{1} << 30};
    std::optional<Library> library;
};

TEST_F(KilledRestore, EveryKillLeavesTheOldOrTheRestoredSetAndEverySnapshotListed) {
    ASSERT_EQ(library->tarvel({"--sync-now"}).status, 0);
    const FolderFiles restored_set = library->subcrates_files();
    // The current set differs in every crate, and in which crates there are.
    for (int i = 0; i < kFolders; ++i) {
        library->add_track(numbered_folder_name(i) + "/b.mp3");
        if (i % 10 == 0) fs::remove_all(library->music / numbered_folder_name(i));
    }
    library->add_track("Extra/c.mp3");
    ASSERT_EQ(library->tarvel({"--sync-now"}).status, 0);
    const std::string build = newest_build(*library);  // holds the set to restore
    const FolderFiles current_set = library->subcrates_files();
    ASSERT_NE(current_set, restored_set);

    const auto start = std::chrono::steady_clock::now();
    const auto full = library->tarvel({"--undo", build});
    const double duration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_TRUE(library->subcrates_files() == restored_set);
    ASSERT_EQ(library->tarvel({"--sync-now"}).status, 0);
    ASSERT_TRUE(library->subcrates_files() == current_set);

    std::mt19937 schedule(kSeed);
    int old_sets = 0;
    int restored_sets = 0;
    for (int kill = 0; kill < kKills && !HasFailure(); ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        BackgroundProcess undo = library->start_tarvel({"--undo", build});
        std::this_thread::sleep_for(std::chrono::duration<double>(
            std::uniform_real_distribution<double>(0, duration)(schedule)));
        undo.kill();

        // The next run carries a restore through that was cut short once its files were ready.
        expect_every_archive_listed(*library);
        const FolderFiles after = library->subcrates_files();
        EXPECT_TRUE(after == current_set || after == restored_set)
            << "the kill left a mix of " << after.size() << " files";
        EXPECT_NO_THROW(
            state_from_json(Json::parse(read_file(library->app / "state.json")), "state.json"));
        if (after == restored_set) {
            ++restored_sets;
            ASSERT_EQ(library->tarvel({"--sync-now"}).status, 0);
            ASSERT_TRUE(library->subcrates_files() == current_set);
        } else {
            ++old_sets;
        }
    }
    std::cout << "a restore of " << restored_set.size() << " crates takes " << duration
              << " s; after " << kKills << " kills " << old_sets << " left the old set, "
              << restored_sets << " the restored one\n";
}

// A Subcrates folder on a read-only mount: nothing can change, so nothing is "Restored".
TEST(ReadOnlyRestore, ARestoreThatCanChangeNothingFailsWithStatusOne) {
    TempDir dir;
    const fs::path serato = made_folder(dir / "_Serato_");
    const TmpfsMount disk{serato, 4 * 1024 * 1024};
    if (!disk.mounted()) GTEST_SKIP() << "no file system of its own for this test: " << disk.error;
    const Library library{dir.path(), dir.path()};
    library.configure();
    fs::create_directories(library.subcrates);
    library.add_track("House/a.mp3");
    ASSERT_EQ(library.tarvel({"--sync-now"}).status, 0);  // the first snapshot is empty
    library.add_track("Techno/b.mp3");
    ASSERT_EQ(library.tarvel({"--sync-now"}).status, 0);  // the newest holds House alone
    if (::mount(nullptr, serato.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        GTEST_SKIP() << "cannot make the mount read-only: " << std::strerror(errno);
    }
    const FolderFiles before = library.subcrates_files();
    const std::string state = read_file(library.app / "state.json");

    for (const std::string& build : {std::string("1"), newest_build(library)}) {
        SCOPED_TRACE(build);
        const auto undo = library.tarvel({"--undo", build});
        EXPECT_EQ(undo.status, 1) << undo.out << undo.err;
        EXPECT_EQ(undo.out.find("Restored"), std::string::npos) << undo.out;
        EXPECT_NE(undo.err.find("restore failed: "), std::string::npos) << undo.err;
        EXPECT_NE(undo.err.find("Read-only file system"), std::string::npos) << undo.err;
        EXPECT_TRUE(library.subcrates_files() == before);
        EXPECT_EQ(read_file(library.app / "state.json"), state);
    }
}

}  // namespace
}  // namespace tarvel
