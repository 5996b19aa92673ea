/*
 * Checks how the engine tells whether Serato is running and where its libraries are. The running
 * check is tested first as text matching on a process list, then against the system's own list
 * with this process and with started programs, which must be found while they live and not after
 * they end. The library search gets temporary folders in which some bases hold a used library and
 * others miss a part of one.
 */
#include "engine/serato.hpp"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>


#include <gtest/gtest.h>

#include "engine/paths.hpp"
#include "engine/platform/platform.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tarvel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ProcessListMentions, MatchesNamesAnywhereIgnoringCase) {
    const std::string list =
        "systemd\t/sbin/init\nserato dj pro.exe\tC:\\Serato\\serato dj pro.exe\n";
    struct Row {
        std::vector<std::string> names;
        std::string process_list;
        bool expected;
    };
    // An empty list of names matches nothing, while an empty name is found in any text, even an
    // empty one. One matching name is enough, wherever it stands in the list.
    const std::vector<Row> rows = {
        {{"Serato DJ Pro", "Serato DJ Lite"}, list, true},
        {{"Serato DJ Lite", "Serato DJ Pro"}, list, true},
        {{"Serato DJ Lite"}, list, false},
        {{"SERATO DJ PRO.EXE"}, list, true},
        {{}, list, false},
        {{""}, list, true},
        {{""}, "", true},
        {{"Serato DJ Pro"}, "", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(process_list_mentions(row.process_list, row.names), row.expected)
            << "names[0]=" << (row.names.empty() ? "(none)" : row.names[0]) << " list size "
            << row.process_list.size();
    }
}

std::string own_program_name() {
#ifdef _WIN32
    return path_text(to_fs_path(platform::executable_path()).filename());
#else
    // The kernel cuts comm to 15 bytes, so a longer file name could differ from the recorded one;
    // the name is read back from there, without the newline that ends it.
    std::string comm = testing::read_file("/proc/self/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
#endif
}

TEST(SeratoRunning, FindsThisProcessInTheSystemList) {
    EXPECT_TRUE(serato_running({own_program_name()}));
    EXPECT_TRUE(serato_running({"no such program 7f3a9", own_program_name()}));
    EXPECT_FALSE(serato_running({"no such program 7f3a9"}));
}

TEST(SeratoRunning, FindsAnotherProgramByItsNameUntilItEnds) {
    TempDir dir;
    testing::IdleProgram player(dir / "Tarvel Fake DJ Pro");
    EXPECT_TRUE(serato_running({"Tarvel Fake DJ Lite", "tarvel fake dj pro"}));
    player.stop();
    EXPECT_FALSE(serato_running({"Tarvel Fake DJ Pro"}));
}

#ifndef _WIN32
// Test programs run side by side, so each looks for a player name only it uses.
std::string unique_player_name() {
    return "Tarvel Fake Player " + std::to_string(::getpid());
}

// Starts argv[0] of `shown` from `program` in a process group of its own, so that ending the
// group also ends whatever the child started (a shell's sleep holding the test's output open).
class ListedChild {
  public:
    ListedChild(const std::string& program, std::vector<std::string> shown, const std::string& awaited)
        : shown_(std::move(shown)) {
        std::vector<char*> argv;
        // argv points into the strings of shown_, which have to stay unchanged until the spawn;
        // the list must end with a null pointer.
        for (std::string& word : shown_) argv.push_back(word.data());
        argv.push_back(nullptr);
        // Group 0 asks for a new group numbered like the child's pid, which is what lets end()
        // signal it as -pid_.
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        started_ = ::posix_spawn(&pid_, program.c_str(), nullptr, &attributes, argv.data(),
                                 environ) == 0;
        ::posix_spawnattr_destroy(&attributes);
        // Until the child has started its program, the table shows this test's own command line.
        const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
        // Polls at most 200 times 10 ms, about two seconds, and stops at the first hit; a failed
        // spawn skips the loop and leaves listed_ false.
        for (int i = 0; started_ && i < 200 && !(listed_ = has(cmdline, awaited)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ListedChild() { end(); }
    ListedChild(const ListedChild&) = delete;
    ListedChild& operator=(const ListedChild&) = delete;

    bool listed() const { return listed_; }
    void end() {
        // Makes a second call, such as the destructor's after an explicit end(), do nothing: the
        // pid has been reaped and may belong to another process by then.
        if (!started_) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        started_ = false;
    }

  private:
    static bool has(const std::string& file, const std::string& text) {
        return read_file(file).find(text) != std::string::npos;
    }

    std::vector<std::string> shown_;
    pid_t pid_ = 0;
    bool started_ = false;
    bool listed_ = false;
};

// Wine starts a Windows program with its .exe path as the command line; the program name
// the system records (comm) can differ, so the command line has to be searched as well.
TEST(SeratoRunning, FindsANameThatOnlyTheCommandLineHolds) {
    const std::string player = unique_player_name();
    // The program run is sleep, so the player's name stands in argv[0] but not in the recorded
    // program name.
    ListedChild child("/bin/sleep", {"C:\\Program Files\\Serato\\" + player + ".exe", "30"},
                      player);
    ASSERT_TRUE(child.listed());

    // Kept in a variable so that the child is ended and reaped before the checks; the second one
    // needs it gone.
    const bool found = serato_running({player});
    child.end();

    EXPECT_TRUE(found);
    EXPECT_FALSE(serato_running({player}));
}

// A program whose arguments name the player is not the player.
TEST(SeratoRunning, IgnoresWordsInOtherProgramsArguments) {
    const std::string player = unique_player_name();
    // The shell stays while its sleep runs, its arguments shown.
    ListedChild child("/bin/sh", {"sh", "-c", "sleep 30; :", player + " setlist.txt"}, "setlist");
    ASSERT_TRUE(child.listed());

    // The listed command line does hold the player's name, but in its last argument, while argv[0]
    // is sh.
    EXPECT_FALSE(serato_running({player}));
}
#endif

class DetectSeratoRoots : public ::testing::Test {
  protected:
    std::string base(const std::string& name) const { return (temp / name).string(); }
    std::string subcrates_of(const std::string& name) const {
        return (temp / name / "_Serato_" / "Subcrates").string();
    }
    void make_folder(const std::string& relative) const {
        std::filesystem::create_directories(temp / relative);
    }

    TempDir temp;
};

// A library counts when its Subcrates folder exists and there is a sign of use: a crate file, its
// extension in capitals too, or the database V2 file beside the folder. An empty folder, one with
// other files, or a database without the folder is not enough.
TEST_F(DetectSeratoRoots, KeepsOnlyLibrariesSeratoHasUsed) {
    write_file(temp / "crate-only/_Serato_/Subcrates/x.CRATE", "");
    make_folder("empty/_Serato_/Subcrates");
    make_folder("database/_Serato_/Subcrates");
    write_file(temp / "database/_Serato_/database V2", "");
    write_file(temp / "no-subcrates/_Serato_/database V2", "");
    write_file(temp / "other-files/_Serato_/Subcrates/notes.txt", "");
    write_file(temp / "subcrates-is-file/_Serato_/Subcrates", "");
    make_folder("no-serato");

    const std::vector<std::string> bases = {
        base("crate-only"),  base("empty"),     base("database"),          base("no-subcrates"),
        base("other-files"), base("no-serato"), base("subcrates-is-file"), base("missing"),
    };
    EXPECT_EQ(detect_serato_roots(bases),
              (std::vector<std::string>{subcrates_of("crate-only"), subcrates_of("database")}));
}

// Plain byte order would put Zeta first, as capitals sort before small letters. The last two bases
// spell the same folders another way and must not add entries.
TEST_F(DetectSeratoRoots, ListsEachLibraryOnceInLowerCasedOrder) {
    write_file(temp / "Zeta/_Serato_/database V2", "");
    make_folder("Zeta/_Serato_/Subcrates");
    write_file(temp / "alpha/_Serato_/Subcrates/a.crate", "");

    const std::vector<std::string> bases = {base("Zeta"), base("alpha"), base("Zeta") + "/.",
                                            base("alpha/../alpha/")};
    EXPECT_EQ(detect_serato_roots(bases),
              (std::vector<std::string>{subcrates_of("alpha"), subcrates_of("Zeta")}));
}

// The test makes none of the three home folders, so they are listed without having to exist.
TEST(DefaultSearchBases, DrivesFirstThenTheHomeFolders) {
    TempDir home;
    testing::ScopedEnv home_env(testing::HOME_VARIABLE, home.path().string());
    const auto h = [&](const char* name) { return (home / name).string(); };
    EXPECT_EQ(default_search_bases({"/media/e", "/media/f"}),
              (std::vector<std::string>{"/media/e", "/media/f", h("Music"), h("Documents"),
                                        h("Desktop")}));
}

}  // namespace
}  // namespace tarvel
