// Hostile things in and around the Subcrates folder, met by the real program: symbolic links
// named like crates, and snapshot archives that are damaged or name files outside the folder.
#include <gtest/gtest.h>

#include "fault/library.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::FolderFiles;
using testing::Library;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const fs::path kData = TARVEL_TEST_DATA;

// Every file under a folder, by path relative to it, with its bytes.
FolderFiles tree(const fs::path& folder) {
    // Keys are relative paths with the subfolders in them, such as "folder/inside.txt", so two
    // trees compare equal only when names, places and bytes all agree.
    FolderFiles files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // symlink_status() looks at the entry itself, so a link to a regular file is left out, and
        // by default the iterator doesn't descend into linked folders. A link planted in the
        // library thus adds nothing to the map.
        if (fs::is_regular_file(entry.symlink_status())) {
            files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
        }
    }
    return files;
}

// A library with one track in each of two music folders, and a folder `outside` whose two files
// are the targets for links. Nothing has been synced yet: a test calls sync() first to get crates
// and builds to work on.
class HostileSubcrates : public ::testing::Test {
  protected:
    HostileSubcrates() {
        library.configure();
        library.add_track("House/a.mp3");
        library.add_track("Techno/b.mp3");
        write_file(outside / "victim.crate", "not to be touched");
        write_file(outside / "folder" / "inside.txt", "nor this");
    }

    void sync(const std::vector<std::string>& args = {"--sync-now"}) const {
        const auto result = library.tarvel(args);
        // A failed ASSERT in a helper returns from the helper alone; the test is marked as failed
        // but goes on.
        ASSERT_EQ(result.status, 0) << result.out << result.err;
    }
    void link(const std::string& name, const fs::path& target) const {
        // create_symlink fails on a name that is taken, so a crate there has to go first. remove()
        // deletes a link and not its target, and a name that doesn't exist is no error.
        fs::remove(library.subcrates / name);
        fs::create_symlink(target, library.subcrates / name);
    }
    void expect_outside_untouched() const {
        EXPECT_EQ(tree(outside), (FolderFiles{{"victim.crate", "not to be touched"},
                                              {"folder/inside.txt", "nor this"}}));
    }

    TempDir dir;
    // Members are initialized in the order of declaration and destroyed in reverse, so `dir` must
    // stay above the two members that take their paths from it.
    Library library{dir.path(), dir.path()};
    fs::path outside = dir / "outside";
};

TEST_F(HostileSubcrates, LinksNamedLikeCratesAreNeverWrittenOrDeletedThrough) {
    sync();
    // A planned crate, an owned crate about to go stale, and a crate of nobody's.
    link("House.crate", outside / "victim.crate");
    // This link leads to a folder, so a deletion that followed it would take inside.txt along.
    link("Techno.crate", outside / "folder");
    link("Other.crate", outside / "victim.crate");
    // Without its music Techno.crate is no longer planned, which gives the sync a reason to delete
    // it; the track added to House gives it a reason to write House.crate.
    fs::remove_all(library.music / "Techno");
    library.add_track("House/c.mp3");
    sync();
    expect_outside_untouched();
    EXPECT_FALSE(fs::is_symlink(library.subcrates / "House.crate"));
    // subcrates_files() leaves links out and at() throws for a missing name, so this also fails if
    // House.crate is still a link.
    EXPECT_EQ(library.subcrates_files().at("House.crate"), library.plan().crates.at("House.crate"));

    // Only the files outside are checked after `--clean`; whether the link itself stays is left
    // open.
    link("Old.crate", outside / "victim.crate");
    sync({"--clean"});
    expect_outside_untouched();
}

TEST_F(HostileSubcrates, ARestoreNeverWritesThroughALink) {
    sync();
    library.add_track("House/c.mp3");
    sync();  // build 2 holds House.crate and Techno.crate
    // The links are planted after build 2 is made, so its snapshot holds real crates that the
    // restore must put where the links now stand.
    link("House.crate", outside / "victim.crate");
    link("Techno.crate", outside / "folder");
    sync({"--undo", "2"});
    expect_outside_untouched();
    // Links aren't counted, so 2 means that real files have replaced both; one link left in place
    // would make it 1.
    EXPECT_EQ(library.subcrates_files().size(), 2u);
}

TEST_F(HostileSubcrates, ADamagedArchiveRestoresNothing) {
    sync();
    library.add_track("House/c.mp3");
    sync();
    // `--undo 2` reads the build folder whose name is the number padded to four digits.
    const fs::path archive = library.app / "builds" / "0002" / "Subcrates.zip";
    const std::string sound = read_file(archive);
    library.add_track("Techno/d.mp3");
    sync();  // the folder now differs from build 2

    struct Damage {
        const char* what;
        std::string bytes;
    };
    const std::vector<Damage> damages{
        {"cut in half", sound.substr(0, sound.size() / 2)},
        {"cut short by a byte", sound.substr(0, sound.size() - 1)},
        {"a fixture cut in half", read_file(kData / "snapshot-truncated.zip")},
        {"a wrong CRC", read_file(kData / "snapshot-bad-crc.zip")},
        {"not a zip", read_file(kData / "serato-demo-tracks.crate")},
        {"empty", ""},
    };
    // Taken once, before the loop, so a change made by one round also shows in the rounds after
    // it.
    const FolderFiles before = tree(dir.path());
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        write_file(archive, damage.bytes);
        FolderFiles expected = before;
        // The damaged archive is expected as it was written: a failed restore must not replace or
        // delete it either.
        expected[fs::relative(archive, dir.path()).string()] = damage.bytes;
        const auto undo = library.tarvel({"--undo", "2"});
        EXPECT_EQ(undo.status, 2) << undo.out << undo.err;
        EXPECT_TRUE(undo.out.starts_with("restore failed: snapshot archive is damaged: "))
            << undo.out;
        FolderFiles after = tree(dir.path());
        // A run may add to the log, so it is dropped from both maps; state.json and the other
        // builds still have to match.
        after.erase(fs::relative(library.app / "tarvel.log", dir.path()).string());
        expected.erase(fs::relative(library.app / "tarvel.log", dir.path()).string());
        EXPECT_TRUE(after == expected) << "the failed restore changed files";
    }
}

// Found by fuzzing: a restore used to stop at such a name after deleting the folder's files.
TEST_F(HostileSubcrates, AnEntryNameTheFileSystemRefusesRestoresNothing) {
    sync();
    library.add_track("House/c.mp3");
    sync();
    // The archive is already there from the sync, and copy_file reports an error for an existing
    // target unless told to overwrite it.
    fs::copy_file(kData / "fault-long-entry-name.zip",
                  library.app / "builds" / "0002" / "Subcrates.zip",
                  fs::copy_options::overwrite_existing);
    const FolderFiles before = library.subcrates_files();
    const auto undo = library.tarvel({"--undo", "2"});
    EXPECT_EQ(undo.status, 2) << undo.out << undo.err;
    EXPECT_TRUE(undo.out.starts_with(
        "restore failed: snapshot archive holds a file that can't be written here: nnn"))
        << undo.out;
    EXPECT_TRUE(library.subcrates_files() == before);
    // One archive from each of the two syncs: the refused restore must not leave a snapshot of its
    // own.
    EXPECT_EQ(library.snapshot_archives().size(), 2u);
}

TEST_F(HostileSubcrates, EntryNamesThatClimbOutAreWrittenInsideTheFolder) {
    sync();
    library.add_track("House/c.mp3");
    sync();
    fs::copy_file(kData / "snapshot-entry-names.zip",
                  library.app / "builds" / "0002" / "Subcrates.zip",
                  fs::copy_options::overwrite_existing);
    // Looked up before the restore, so a file the machine already had isn't blamed on it.
    const bool absolute_exists_before = fs::exists("/abs/root.crate");
    FolderFiles others = tree(dir.path());
    // Drops the paths a restore may change; what is left, such as outside/victim.crate, must be
    // the same afterwards.
    std::erase_if(others, [](const auto& file) {
        return file.first.find("Subcrates") != std::string::npos ||
               file.first.find("Tarvel Pro") != std::string::npos;
    });

    sync({"--undo", "2"});
    FolderFiles restored = library.subcrates_files();
    // The five names below and dup.txt.
    EXPECT_EQ(restored.size(), 6u);
    for (const char* name : {"b.crate", "escape.crate", "root.crate", "back.crate", "sub"}) {
        EXPECT_TRUE(restored.count(name)) << name;
    }
    EXPECT_EQ(restored["dup.txt"], "second");
    EXPECT_TRUE(fs::is_directory(library.subcrates));
    // This counts entries of every kind, while subcrates_files() counts regular files alone: six
    // both times means that no subfolder or link was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(library.subcrates), fs::directory_iterator()),
              6);
    FolderFiles now = tree(dir.path());
    std::erase_if(now, [](const auto& file) {
        return file.first.find("Subcrates") != std::string::npos ||
               file.first.find("Tarvel Pro") != std::string::npos;
    });
    EXPECT_TRUE(now == others) << "a file was written outside the Subcrates folder";
    if (!absolute_exists_before) {
        EXPECT_FALSE(fs::exists("/abs/root.crate"));
    }
}

}  // namespace
}  // namespace tarvel
