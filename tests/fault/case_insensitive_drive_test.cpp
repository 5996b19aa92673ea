// The Subcrates folder on an exFAT drive (through exfat-fuse), which ignores case in names
// while giving the two spellings of one file different inode numbers.
#include <gtest/gtest.h>

#include "engine/config.hpp"
#include "engine/paths.hpp"
#include "engine/snapshots.hpp"
#include "engine/sync/session.hpp"
#include "fault/library.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::ExfatMount;
using testing::FolderFiles;
using testing::Library;
using testing::made_folder;
using testing::read_file;
using testing::TempDir;

// Drops the bytes so that a test can compare the whole listing at once: a second file left under
// the other spelling then fails the comparison too.
std::vector<std::string> names_of(const FolderFiles& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    return names;
}

class CaseInsensitiveDrive : public ::testing::Test {
  protected:
    // The members are already built here, so the outcome of the mount is known. GTEST_SKIP()
    // returns from SetUp() and the test body does not run.
    void SetUp() override {
        if (!drive.mounted()) GTEST_SKIP() << "no exFAT drive for this test: " << drive.error;
        library.configure();
    }

    // Reads state.json afresh on each call, so it shows what the latest sync saved.
    Json manifest() const { return Json::parse(read_file(library.app / "state.json"))["manifest"]; }

    TempDir dir;
    // The order of these members matters: the mount needs `dir`, and Library creates folders on
    // the drive in its constructor, which a later mount would hide. Destruction runs the other
    // way, so the drive is unmounted before its folder goes.
    ExfatMount drive{dir / "drive.img", made_folder(dir / "drive")};
    Library library{dir.path(), dir / "drive"};
};

TEST_F(CaseInsensitiveDrive, AFolderRenamedOnlyInCaseLeavesOneCrateThatTheManifestNames) {
    library.add_track("house/a.mp3");
    ASSERT_EQ(library.tarvel({"--sync-now"}).status, 0);
    fs::rename(library.music / "house", library.music / "House");

    const auto sync = library.tarvel({"--sync-now"});

    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    // One name in the new spelling rules out both a leftover house.crate beside it and a rewrite
    // that kept the old name.
    EXPECT_EQ(names_of(library.subcrates_files()), std::vector<std::string>{"House.crate"});
    EXPECT_EQ(manifest(), Json::parse(R"(["House.crate"])"));
    EXPECT_EQ(library.subcrates_files().at("House.crate"), library.plan().crates.at("House.crate"));
}

// The background app's snapshot takes the listing its sync read the folder by, and looks again
// at the files the sync replaces: a crate rewritten under another spelling is one file there.
// Its syncs list the folder whole, also where its watch names the files that changed: a look at
// one spelling would find the file of the other.
TEST_F(CaseInsensitiveDrive, TheBackgroundAppsSnapshotHoldsACrateRewrittenInAnotherCaseOnce) {
    Config cfg = default_config();
    cfg.roots = {{path_text(library.music), false}};
    cfg.serato_subcrates = path_text(library.subcrates);
    cfg.extras["snapshots_dir"] = path_text(dir / "builds");
    AppState state;
    LibraryCache cache;
    const auto sync = [&](const FolderChanges* reported) {
        const PreparedSync prepared = prepare_sync(cfg, state, nullptr, &cache, reported);
        return apply_sync(cfg, prepared, state, SyncMode::mirror, nullptr, nullptr).snapshot;
    };
    testing::write_sized_file(library.music / "house/a.mp3", 60000);
    sync(nullptr);
    fs::rename(library.music / "house", library.music / "House");

    const std::optional<std::string> renamed = sync(nullptr);

    ASSERT_TRUE(renamed);
    EXPECT_EQ(snapshot_counts(*renamed).crates, 1);
    EXPECT_EQ(names_of(library.subcrates_files()), std::vector<std::string>{"House.crate"});

    testing::write_sized_file(library.music / "House/b.mp3", 60000);
    FolderChanges reported;  // as the watches report the new track and the crate rewritten
    reported.add(path_text(library.music / "House/b.mp3"));
    reported.crate_files = {{"House.crate"}};
    const std::optional<std::string> added = sync(&reported);

    EXPECT_TRUE(cache.listed_subcrates());
    ASSERT_TRUE(added);
    EXPECT_EQ(snapshot_counts(*added).crates, 1);
}

TEST_F(CaseInsensitiveDrive, AUsersCrateUnderAnotherCaseIsReportedAsAnUpdate) {
    library.add_track("House/a.mp3");
    testing::write_file(library.subcrates / "house.crate", "made by hand");

    const auto sync = library.tarvel({"--sync-now"});

    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_NE(sync.out.find("[UPDATE] House.crate"), std::string::npos) << sync.out;
    EXPECT_EQ(sync.out.find("[CREATE]"), std::string::npos) << sync.out;
    EXPECT_EQ(names_of(library.subcrates_files()), std::vector<std::string>{"House.crate"});
    EXPECT_EQ(manifest(), Json::parse(R"(["House.crate"])"));
}

}  // namespace
}  // namespace tarvel
