// Names that no crate can hold as they are, or that look like structure, met by the real
// program on real files: bytes that are not UTF-8, "%%" inside a folder name, line breaks, a
// music folder typed in another case on a drive that ignores case.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/crates.hpp"
#include "fault/library.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::ExfatMount;
using testing::FolderFiles;
using testing::Library;
using testing::made_folder;
using testing::ProcessResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// "Café" in Latin-1, as a zip unpacked without its name encoding leaves it.
const std::string kLatin1Cafe = "Caf\xE9";

class HostileNames : public ::testing::Test {
  protected:
    HostileNames() { library.configure(); }

    ProcessResult sync(const std::vector<std::string>& args = {"--sync-now"}) const {
        ProcessResult result = library.tarvel(args);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        return result;
    }

    TempDir dir;
    Library library{dir.path(), dir.path()};
};

TEST_F(HostileNames, NamesThatAreNotUtf8AreLeftOutWithAWarningAndNeverRewrittenOrLost) {
    library.add_track("House/ok.mp3");
    library.add_track("House/" + kLatin1Cafe + ".mp3");
    library.add_track(kLatin1Cafe + "/inside.mp3");
    library.add_track(kLatin1Cafe + "/Deep/deeper.mp3");
    // A foreign file and a foreign crate of such names, which snapshots and undos carry along.
    write_file(library.subcrates / (kLatin1Cafe + ".txt"), "notes");
    write_file(library.subcrates / ("Fo\xF6.crate"), "foreign crate");

    const ProcessResult first = sync();
    for (const std::string& left_out :
         {library.music.string() + "/House/Caf\\xE9.mp3", library.music.string() + "/Caf\\xE9"}) {
        EXPECT_NE(
            first.out.find("Warning: Name is not valid UTF-8, left out of the crates: " + left_out),
            std::string::npos)
            << first.out;
    }
    EXPECT_EQ(library.subcrates_files().at("House.crate"), library.plan().crates.at("House.crate"));
    EXPECT_EQ(library.plan().crates.size(), 1u);
    const std::string state = read_file(library.app / "state.json");
    EXPECT_EQ(state.find("\\ufffd"), std::string::npos) << state;
    EXPECT_EQ(state.find("\xEF\xBF\xBD"), std::string::npos) << state;

    const ProcessResult second = sync();
    EXPECT_NE(second.out.find("Nothing to change"), std::string::npos) << second.out;
    ASSERT_EQ(library.snapshot_archives().size(), 1u);

    sync({"--clean"});  // deletes every crate, the foreign one too, after a snapshot
    EXPECT_FALSE(fs::exists(library.subcrates / "Fo\xF6.crate"));
    fs::remove(library.subcrates / (kLatin1Cafe + ".txt"));
    sync({"--undo", "2"});
    const FolderFiles restored = library.subcrates_files();
    EXPECT_EQ(restored.at(kLatin1Cafe + ".txt"), "notes");
    EXPECT_EQ(restored.at("Fo\xF6.crate"), "foreign crate");
}

TEST_F(HostileNames, AFolderNamedLikeANestedCrateSharesItsCrate) {
    library.add_track("A%%B/one.mp3");
    library.add_track("A/B/two.mp3");
    sync();
    const FolderFiles crates = library.subcrates_files();
    ASSERT_TRUE(crates.count("A%%B.crate"));
    const std::string bytes = crates.at("A%%B.crate");
    for (const char* track : {"one.mp3", "two.mp3"}) {
        EXPECT_NE(bytes.find(encode_text(track)), std::string::npos) << track;
    }
}

// Every record of the log file starts with its time stamp, whatever the names in it hold.
TEST_F(HostileNames, ALineBreakInAFolderNameForgesNoLogRecord) {
    const std::string forged = "Evil\n2030-01-01 00:00:00,000 INFO tarvel: deleted stale crate X";
    library.add_track(forged + "/t.mp3");
    library.add_track("House/a.mp3");
    sync();
    fs::remove_all(library.music / forged);
    const ProcessResult result = sync();
    EXPECT_NE(result.out.find("[DELETE] Evil\\n2030"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Deleted Evil\\n2030"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\n2030"), std::string::npos) << result.out;

    std::istringstream log(read_file(library.app / "tarvel.log"));
    bool deleted = false;
    for (std::string line; std::getline(log, line);) {
        EXPECT_FALSE(line.starts_with("2030")) << line;
        deleted = deleted || line.ends_with(
                                 "deleted stale crate Evil\\n2030-01-01 00:00:00,000 "
                                 "INFO tarvel: deleted stale crate X.crate");
    }
    EXPECT_TRUE(deleted) << read_file(library.app / "tarvel.log");
}

// Serato keeps track paths as the drive spells them; a setting typed in another case must not
// give crates of paths that Serato never matches.
TEST(TypedCase, TrackPathsFollowTheSpellingTheDriveStores) {
    TempDir dir;
    const ExfatMount drive{dir / "drive.img", made_folder(dir / "drive")};
    if (!drive.mounted()) GTEST_SKIP() << "no exFAT drive for this test: " << drive.error;
    Library library{dir / "drive", dir.path()};
    library.add_track("House/a.mp3");
    library.music = dir / "drive" / "MUSIC";
    library.configure();

    const ProcessResult result = library.tarvel({"--sync-now"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::string crate = library.subcrates_files().at("House.crate");
    EXPECT_NE(crate.find(encode_text("drive/Music/House/a.mp3")), std::string::npos);
    EXPECT_EQ(crate.find(encode_text("MUSIC")), std::string::npos);
}

}  // namespace
}  // namespace tarvel
