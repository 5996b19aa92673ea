/*
 * Checks how music folders are picked on a drive, which drives are skipped, and how mirror_drive
 * writes crates into the drive's own _Serato_/Subcrates folder. The mirroring tests use real files
 * below a temporary folder that FakeDrives presents as drive E, then look at the returned names,
 * the crates on disk and the captured log. Tests on unreadable folders first find out whether
 * permissions are enforced at all, and restore them before finishing. The last tests query the
 * real system, so they mostly check rules for whatever drives are attached.
 */
#include "engine/drives.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/crates.hpp"
#include "engine/paths.hpp"
#include "engine/platform/platform.hpp"
#ifndef _WIN32
#include <sys/fsuid.h>
#include <unistd.h>

#include "engine/platform/linux/drive_type.hpp"
#endif
#include "support/fake_drives.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::FakeDrives;
using testing::LogCapture;
using testing::TempDir;
using testing::write_file;

// Keeps the order of the paths and drops the folders above them, so tests can compare the order
// without knowing the temporary folder's name.
std::vector<std::string> names_of(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const std::string& path : paths) names.push_back(fs::path(path).filename().string());
    return names;
}

TEST(MusicFolderCandidates, PreferredNamesLeadInReverseOrderThenTheRestAlphabetically) {
    TempDir root;
    // Expected from this mix are music, Downloads and Audio as preferred names in that order, then
    // Other and zeta by alphabet. _Serato_, System Volume Information and tmp must not turn up at
    // all.
    for (const char* name : {"Other", "music", "Audio", "zeta", "Downloads", "_Serato_",
                             "System Volume Information", "tmp"}) {
        fs::create_directories(root / name);
    }
    // A regular file is no candidate, whatever its name.
    write_file(root / "songs", "a file, not a folder");
    if (testing::symlinks_supported()) {
        // Linked folders stay out as well; their targets are already listed under their own names.
        fs::create_directory_symlink(root / "Audio", root / "Songs-link");
        fs::create_directory_symlink(root / "Other", root / "download");
    }

    EXPECT_EQ(names_of(music_folder_candidates(root.path().string())),
              (std::vector<std::string>{"music", "Downloads", "Audio", "Other", "zeta"}));
    // A folder that does not exist gives an empty list and no exception.
    EXPECT_EQ(music_folder_candidates((root / "missing").string()), std::vector<std::string>{});
}

TEST(DriveHasAudio, FindsAudioAtAnyDepthWithoutFollowingLinks) {
    TempDir dir;
    // The upper-case extension has to be recognised too, and the content shows that the name
    // decides, as one letter is no real audio.
    write_file(dir / "deep/tmp/a/b/track.FLAC", "x");
    write_file(dir / "notes/readme.txt", "x");
    write_file(dir / "elsewhere/linked.mp3", "x");
    // Only links lead from this folder to the audio in elsewhere, one to the file and one to its
    // folder, so finding audio here would mean that a link was followed.
    fs::create_directories(dir / "links");
    if (testing::symlinks_supported()) {
        fs::create_symlink(dir / "elsewhere/linked.mp3", dir / "links/track.mp3");
        fs::create_directory_symlink(dir / "elsewhere", dir / "links/folder");
    }

    EXPECT_TRUE(drive_has_audio((dir / "deep").string()));  // ignored names are searched too
    EXPECT_FALSE(drive_has_audio((dir / "notes").string()));
    EXPECT_FALSE(drive_has_audio((dir / "links").string()));
    EXPECT_FALSE(drive_has_audio((dir / "missing").string()));
}

// Past the 260 characters where Windows' C library lists the wrong folder, or none.
TEST(DriveHasAudio, FindsAudioAndFoldersDeeperThan260Characters) {
    TempDir dir;
    fs::path deep = dir / "Music";
    // Five names of 50 letters with their separators add 255 characters to the path.
    for (const char letter : {'a', 'b', 'c', 'd', 'e'}) deep /= std::string(50, letter);
    write_file(deep / "House" / "track.mp3", "x");
    write_file(deep / "Techno" / "notes.txt", "x");
    // Confirms the length actually reached, since it also depends on where the temporary folder
    // lies.
    ASSERT_GT(path_text(deep / "House" / "track.mp3").size(), 300u);

    EXPECT_TRUE(drive_has_audio(path_text(dir / "Music")));
    // Techno is listed although it holds only a text file: candidates are chosen by folder, and
    // whether they contain audio is a separate question.
    EXPECT_EQ(names_of(music_folder_candidates(path_text(deep))),
              (std::vector<std::string>{"House", "Techno"}));
}

TEST(DriveIsSkipped, FollowsTheDriveNamingOfEachSystem) {
    struct Case {
        const char* drive;
        std::vector<std::string> skip_drives;
        PathStyle style;
        bool skipped;
    };
    // In the Windows style letters match regardless of case, and C is skipped even when the list
    // is empty or names another drive. In the POSIX style C has no such role, a slash at the end
    // of an entry is ignored, and case matters, so stick and STICK are different drives.
    const std::vector<Case> cases = {
        {"D", {"d"}, PathStyle::windows, true},
        {"C", {}, PathStyle::windows, true},
        {"C", {"E"}, PathStyle::windows, true},
        {"E", {}, PathStyle::windows, false},
        {"E", {"D", "E"}, PathStyle::windows, true},
        {"/media/dj/STICK", {}, PathStyle::posix, false},
        {"/media/dj/STICK", {"C"}, PathStyle::posix, false},
        {"/media/dj/STICK", {"/media/dj/STICK/"}, PathStyle::posix, true},
        {"/media/dj/stick", {"/media/dj/STICK"}, PathStyle::posix, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drive_is_skipped(c.drive, c.skip_drives, c.style), c.skipped)
            << c.drive << " with " << c.skip_drives.size() << " entries";
    }
}

// base comes first because drives is built from its path, and root comes after drives because
// attaching E yields it. The log is captured from the moment the fixture exists, so messages from
// mirror_drive can be searched afterwards. The crate helper reads back through the crate reader,
// not by comparing raw bytes.
class MirrorDrive : public ::testing::Test {
  protected:
    fs::path library() const { return root / "_Serato_" / "Subcrates"; }
    std::vector<std::string> crate(const std::string& fname) const {
        return read_crate_paths(library() / fname);
    }

    TempDir base;
    FakeDrives drives{base.path()};
    fs::path root = drives.attach("E");
    Config cfg = default_config();
    LogCapture log;
};

TEST_F(MirrorDrive, WritesOneCratePerSubFolderWithPathsRelativeToTheRoot) {
    write_file(root / "Music/loose.mp3", "x");    // directly in a candidate: no crate
    write_file(root / "Music/House/a.mp3", "1");  // far below min_file_size
    write_file(root / "Music/Techno/Deep/b.mp3", "x");
    write_file(root / "Other/House/c.mp3", "x");  // replaces Music's House
    write_file(root / "Empty/readme.txt", "x");
    // The files hold a single byte, so a crate for them shows that mirroring does not apply
    // min_file_size. With a default of 1 or less the test would prove nothing.
    ASSERT_GT(cfg.min_file_size, 1);

    // Techno holds no audio directly, only in Deep, so there is a crate for Techno%%Deep but none
    // for Techno itself.
    EXPECT_EQ(mirror_drive("E", drives, cfg),
              (std::vector<std::string>{"House.crate", "Techno%%Deep.crate"}));
    // Music comes before Other among the candidates and both have a House folder. The later one
    // replaces the earlier, so a.mp3 is missing here instead of being merged with c.mp3.
    EXPECT_EQ(crate("House.crate"), std::vector<std::string>{"Other/House/c.mp3"});
    EXPECT_EQ(crate("Techno%%Deep.crate"), std::vector<std::string>{"Music/Techno/Deep/b.mp3"});
    EXPECT_NE(log.text().find("tarvel.drives: drive E: created House.crate (1 tracks)"),
              std::string::npos);
}

#ifndef _WIN32
TEST_F(MirrorDrive, LeavesOutNamesThatAreNotUtf8WithAWarning) {
    write_file(root / "Music/House/a.mp3", "x");
    // E9 opens a three-byte sequence in UTF-8, but a full stop follows, so the name is malformed.
    // Linux file names are plain bytes and allow this.
    write_file(root / "Music/House/Caf\xE9.mp3", "x");
    EXPECT_EQ(mirror_drive("E", drives, cfg), std::vector<std::string>{"House.crate"});
    EXPECT_EQ(crate("House.crate"), std::vector<std::string>{"Music/House/a.mp3"});
    EXPECT_NE(log.text().find("drive E: name is not valid UTF-8, left out of the crates: " +
                              (root / "Music/House/Caf\xE9.mp3").string()),
              std::string::npos)
        << log.text();
}
#endif

#ifndef _WIN32
// The calling thread's file access cut down to another user's while it lives: root passes
// every permission check, so as root its file-system ids become nobody's.
class AsAnotherUser {
  public:
    // For an ordinary user nothing needs changing, as permission bits already apply. For root,
    // moving the file-system user id away from 0 also takes away the thread's capabilities to
    // bypass file permissions, which is what makes a locked folder unreadable.
    AsAnotherUser() : root_(::geteuid() == 0) {
        if (root_) {
            ::setfsgid(65534);
            ::setfsuid(65534);
        }
    }
    // Going back to user id 0 restores root's file access, which the test needs for cleaning up.
    ~AsAnotherUser() {
        if (root_) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    // A copy would switch the ids back when it was destroyed, while the first object was still
    // meant to be in force.
    AsAnotherUser(const AsAnotherUser&) = delete;
    AsAnotherUser& operator=(const AsAnotherUser&) = delete;

  private:
    bool root_;
};

// A folder that cannot be read is named, both where the drive's search for audio meets it and
// where the walk of a folder with audio does; the rest of the drive is mirrored.
TEST_F(MirrorDrive, NamesEveryFolderItCannotRead) {
    write_file(root / "Music/House/a.mp3", "x");
    write_file(root / "Music/Locked/b.mp3", "x");
    write_file(root / "Other/Locked/c.mp3", "x");  // all of Other's audio is out of reach
    for (const fs::path& folder : {base.path(), root, root / "Music", root / "Other"}) {
        fs::permissions(folder, fs::perms::all);  // so that another user may write the crates
    }
    for (const char* locked : {"Music/Locked", "Other/Locked"}) {
        fs::permissions(root / locked, fs::perms::none);
    }

    std::vector<std::string> written;
    bool enforced = false;
    {
        // The inner block ends the restricted access before the permissions are put back below.
        // written and enforced are declared outside it because they are checked only after that.
        const AsAnotherUser other;
        // Tries the listing first: if the locked folder can still be read, permissions have no
        // effect here and mirroring would show nothing about them.
        enforced = !platform::list_folder(path_text(root / "Music/Locked"));
        if (enforced) written = mirror_drive("E", drives, cfg);
    }
    // The folders must be readable again before the test can end, or the temporary folder could
    // not be emptied by an ordinary user.
    for (const char* locked : {"Music/Locked", "Other/Locked"}) {
        fs::permissions(root / locked, fs::perms::owner_all);
    }
    // GTEST_SKIP leaves the function at once, so it has to come after the permissions are
    // restored.
    if (!enforced) GTEST_SKIP() << "permissions not enforced";
    EXPECT_EQ(written, std::vector<std::string>{"House.crate"});
    for (const char* locked : {"Music/Locked", "Other/Locked"}) {
        EXPECT_NE(log.text().find("drive E: Folder cannot be read: " + (root / locked).string() +
                                  "; left out of the crates"),
                  std::string::npos)
            << log.text();
    }
}

TEST_F(MirrorDrive, NamesADriveWhoseRootItCannotRead) {
    write_file(root / "Music/House/a.mp3", "x");
    // Only the drive's root is locked this time, so the search cannot even list its top folders,
    // and the message has to name the root itself.
    fs::permissions(root, fs::perms::none);
    std::vector<std::string> written;
    bool enforced = false;
    {
        const AsAnotherUser other;
        enforced = !platform::list_folder(path_text(root));
        if (enforced) written = mirror_drive("E", drives, cfg);
    }
    fs::permissions(root, fs::perms::owner_all);
    if (!enforced) GTEST_SKIP() << "permissions not enforced";
    EXPECT_TRUE(written.empty());
    EXPECT_NE(log.text().find("drive E: Folder cannot be read: " + root.string() +
                              "; left out of the crates"),
              std::string::npos)
        << log.text();
}
#endif

TEST_F(MirrorDrive, KeepsCratesWhoseNamesDifferOnlyByCase) {
    write_file(root / "Music/House/a.mp3", "x");
    write_file(root / "Other/house/b.mp3", "x");

    // Unlike two folders both called House, these two do not replace each other. The check is on
    // the returned names alone; on a file system that ignores case both would mean the same file.
    EXPECT_EQ(mirror_drive("E", drives, cfg),
              (std::vector<std::string>{"House.crate", "house.crate"}));
}

TEST_F(MirrorDrive, LeavesADriveWithASeratoLibraryUntouched) {
    write_file(root / "Music/House/a.mp3", "x");
    // This file marks an existing library. The House folder would otherwise give a crate, so the
    // empty result below comes from the marker.
    write_file(root / "_Serato_/database V2", "");

    EXPECT_TRUE(mirror_drive("E", drives, cfg).empty());
    EXPECT_FALSE(fs::exists(library()));
    EXPECT_NE(log.text().find(
                  "tarvel.drives: drive E already has a Serato library; leaving it untouched"),
              std::string::npos);
}

TEST_F(MirrorDrive, WritesNothingWithoutCratesOrForASkippedDrive) {
    // Audio lying directly in a candidate belongs to no sub-folder, so there is no crate and the
    // log says that nothing was found.
    write_file(root / "Music/loose.mp3", "x");
    EXPECT_TRUE(mirror_drive("E", drives, cfg).empty());
    EXPECT_NE(log.text().find("tarvel.drives: no music folders found on drive E"),
              std::string::npos);

    // From here on the drive has a folder that would give a crate, so only the skip list can
    // explain the second empty result.
    write_file(root / "Music/House/a.mp3", "x");
    cfg.skip_drives = {"E"};
    EXPECT_TRUE(mirror_drive("E", drives, cfg).empty());
    EXPECT_FALSE(fs::exists(library()));
}

TEST_F(MirrorDrive, AWriteFailureReachesTheCaller) {
    write_file(root / "Music/House/a.mp3", "x");
    // With a regular file in its place, the folder for the crates cannot be created. The error has
    // to leave mirror_drive and must not end up as an empty list, which would look like a drive
    // without music.
    write_file(root / "_Serato_", "a file where the library folder belongs");

    EXPECT_THROW(mirror_drive("E", drives, cfg), fs::filesystem_error);
}

#ifdef _WIN32
TEST(SystemDrives, AreTheDriveLettersWithTheirTypesAndRoots) {
    SystemDrives system;
    const std::vector<std::string> drives = system.drives();
    ASSERT_FALSE(drives.empty());
    EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end()));
    for (const std::string& drive : drives) {
        ASSERT_EQ(drive.size(), 1u) << drive;
        EXPECT_TRUE(drive[0] >= 'A' && drive[0] <= 'Z') << drive;
        // Uses the order of the DriveType values, so reordering that enum changes what is accepted
        // here.
        EXPECT_GE(system.type(drive), platform::DriveType::removable) << drive;
        EXPECT_EQ(system.root(drive), drive + ":\\");
    }
    EXPECT_NE(std::find(drives.begin(), drives.end(), "C"), drives.end());
    EXPECT_EQ(system.type("C"), platform::DriveType::fixed);
    // Walks through the letters until one is not in use; with C and D attached it stops at B
    // straight away. Reaching the terminating NUL means that all of these letters are taken, which
    // the assertion below reports.
    const char* absent = "BDEFGHIJKLMNOPQRSTUVWXY";
    for (; *absent &&
           std::find(drives.begin(), drives.end(), std::string(1, *absent)) != drives.end();
         ++absent) {
    }
    ASSERT_NE(*absent, '\0') << "no free drive letter";
    EXPECT_EQ(system.type(std::string(1, *absent)), platform::DriveType::no_root_dir);
}
#else
TEST(SystemDrives, ReadsTheRealMountTableForDriveFoldersOnly) {
    SystemDrives system;
    // The list may be empty on a machine with nothing mounted in these places; the loop then
    // checks nothing and the test still passes.
    const std::vector<std::string> drives = system.drives();
    EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end()));
    for (const std::string& drive : drives) {
        const bool under_drive_folder = drive.starts_with("/media/") ||
                                        drive.starts_with("/run/media/") ||
                                        drive.starts_with("/mnt/");
        EXPECT_TRUE(under_drive_folder) << drive;
        EXPECT_GE(system.type(drive), platform::DriveType::removable) << drive;
        // On Linux a drive is named by its mount folder, so name and root are the same text, while
        // Windows turns the letter E into E:\.
        EXPECT_EQ(system.root(drive), drive);
    }
    EXPECT_EQ(system.type("/media/no such drive"), platform::DriveType::no_root_dir);
}

TEST(DriveTypeOf, TellsNetworkOpticalAndRamFileSystemsFromDisks) {
    struct Case {
        const char* fs_type;
        bool removable;
        platform::DriveType type;
    };
    // The file system type decides first: iso9660 is optical although marked removable, and udf is
    // optical without that mark. For ordinary disk formats such as vfat and exfat the flag chooses
    // between removable and fixed.
    for (const Case& c : std::vector<Case>{{"nfs4", false, platform::DriveType::remote},
                                           {"cifs", false, platform::DriveType::remote},
                                           {"fuse.sshfs", false, platform::DriveType::remote},
                                           {"iso9660", true, platform::DriveType::cdrom},
                                           {"udf", false, platform::DriveType::cdrom},
                                           {"tmpfs", false, platform::DriveType::ramdisk},
                                           {"vfat", true, platform::DriveType::removable},
                                           {"exfat", false, platform::DriveType::fixed}}) {
        EXPECT_EQ(platform::drive_type_of(c.fs_type, c.removable), c.type) << c.fs_type;
    }
}

#endif

}  // namespace
}  // namespace tarvel
