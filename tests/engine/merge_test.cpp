#include "engine/merge.hpp"

#include <gtest/gtest.h>

#include "engine/crates.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using Paths = std::vector<std::string>;

class MergeDuplicates : public ::testing::Test {
  protected:
    MergeDuplicates() {
        cfg.serato_subcrates = folder.string();
        fs::create_directories(folder);
    }

    void add_crate(const std::string& fname, const Paths& paths) {
        write_file(folder / fname, build_crate_bytes(paths));
    }
    Paths crate(const std::string& fname) const { return read_crate_paths(folder / fname); }

    TempDir dir;
    fs::path folder = dir / "_Serato_/Subcrates";
    Config cfg = default_config();
    AppState state;
    LogCapture log;
};

TEST_F(MergeDuplicates, RemovesEveryOccurrenceAndDeletesEmptiedCrates) {
    add_crate("House.crate", {"a.mp3", "b.mp3", "a.mp3", "A.MP3"});
    add_crate("Deep.crate", {"a.mp3", "c.mp3", "a.mp3"});
    add_crate("Techno.crate", {"t.mp3"});
    write_file(dir / "Music/a.mp3", "audio");

    merge_duplicates(cfg, state,
                     {{"House", {"a.mp3"}}, {"Deep", {"a.mp3", "c.mp3"}}, {"Absent", {"a.mp3"}}});

    EXPECT_EQ(crate("House.crate"), (Paths{"b.mp3", "A.MP3"}));
    EXPECT_FALSE(fs::exists(folder / "Deep.crate"));
    EXPECT_EQ(crate("Techno.crate"), Paths{"t.mp3"});
    EXPECT_EQ(state.manifest, (Paths{"House.crate", "Techno.crate"}));
    EXPECT_EQ(read_file(dir / "Music/a.mp3"), "audio");
    EXPECT_EQ(log.text(), "");
}

TEST_F(MergeDuplicates, RewritesANamedCrateWithTheDefaultColumnsEvenWhenNothingGoes) {
    const std::vector<CrateColumn> narrow = {{"song", "10"}};
    write_file(folder / "House.crate", build_crate({"a.mp3"}, narrow));

    merge_duplicates(cfg, state, {{"House", {"other.mp3"}}});

    EXPECT_EQ(read_file(folder / "House.crate"), build_crate_bytes({"a.mp3"}));
}

TEST_F(MergeDuplicates, ListsEveryCrateFilePresentAndTouchesOnlyExactNames) {
    const std::string upper = build_crate({"a.mp3"}, {{"song", "10"}});
    write_file(folder / "LOUD.CRATE", upper);
    add_crate("Made in Serato.crate", {"x.mp3"});
    write_file(folder / "notes.txt", "not a crate");
    state.manifest = {"Old.crate"};

    merge_duplicates(cfg, state, {});
    EXPECT_EQ(state.manifest, (Paths{"LOUD.CRATE", "Made in Serato.crate"}));

    merge_duplicates(cfg, state, {{"LOUD", {"a.mp3"}}});
    EXPECT_EQ(read_file(folder / "LOUD.CRATE"), upper);
}

TEST_F(MergeDuplicates, DoesNothingWithoutTheSubcratesFolder) {
    cfg.serato_subcrates = (dir / "missing").string();
    state.manifest = {"Kept.crate"};

    merge_duplicates(cfg, state, {{"Kept", {"a.mp3"}}});

    EXPECT_EQ(state.manifest, Paths{"Kept.crate"});
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(MergeDuplicates, LeavesACrateItCannotReadAsItWas) {
    // A track path of an odd number of bytes is no UTF-16 text.
    const std::string damaged =
        build_crate_bytes({"a.mp3"}) + make_record("otrk", make_record("ptrk", "abc"));
    write_file(folder / "Broken.crate", damaged);

    merge_duplicates(cfg, state, {{"Broken", {"a.mp3"}}});

    EXPECT_EQ(read_file(folder / "Broken.crate"), damaged);
    EXPECT_EQ(state.manifest, Paths{"Broken.crate"});
    EXPECT_NE(log.text().find("tarvel.duplicates: duplicate merge: cannot read Broken.crate"),
              std::string::npos);
}

TEST_F(MergeDuplicates, ReplacesOrRemovesALinkNamedLikeACrateButNotItsTarget) {
    if (!testing::symlinks_supported()) GTEST_SKIP() << testing::NO_SYMLINKS;
    const fs::path outside = dir / "elsewhere";
    write_file(outside / "kept.crate", build_crate_bytes({"a.mp3", "b.mp3"}));
    write_file(outside / "emptied.crate", build_crate_bytes({"a.mp3"}));
    fs::create_symlink(outside / "kept.crate", folder / "Kept.crate");
    fs::create_symlink(outside / "emptied.crate", folder / "Emptied.crate");

    merge_duplicates(cfg, state, {{"Kept", {"a.mp3"}}, {"Emptied", {"a.mp3"}}});

    EXPECT_FALSE(fs::is_symlink(folder / "Kept.crate"));
    EXPECT_EQ(crate("Kept.crate"), Paths{"b.mp3"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "Emptied.crate")));
    EXPECT_EQ(read_crate_paths(outside / "kept.crate"), (Paths{"a.mp3", "b.mp3"}));
    EXPECT_EQ(read_crate_paths(outside / "emptied.crate"), Paths{"a.mp3"});
    EXPECT_EQ(state.manifest, Paths{"Kept.crate"});
}

TEST_F(MergeDuplicates, WarnsAndGoesOnWhenACrateCannotBeRewritten) {
    // A file in the way of the staging folder: no crate can be rewritten.
    add_crate("First.crate", {"a.mp3", "b.mp3"});
    add_crate("Next.crate", {"a.mp3", "b.mp3"});
    testing::write_file(folder / ".tarvel-staging", "in the way");

    merge_duplicates(cfg, state, {{"First", {"a.mp3"}}, {"Next", {"a.mp3"}}});

    for (const std::string fname : {"First.crate", "Next.crate"}) {
        EXPECT_EQ(crate(fname), (Paths{"a.mp3", "b.mp3"}));
        EXPECT_NE(log.text().find("duplicate merge: cannot rewrite " + fname + ": "),
                  std::string::npos);
    }
    EXPECT_EQ(testing::read_file(folder / ".tarvel-staging"), "in the way");
    EXPECT_EQ(state.manifest.size(), 2u);
}

}  // namespace
}  // namespace tarvel
