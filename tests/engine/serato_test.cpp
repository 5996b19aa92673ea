#include "engine/serato.hpp"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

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
// Wine starts a Windows program with its .exe path as the command line; the program name
// the system records (comm) can differ, so the command line has to be searched as well.
TEST(SeratoRunning, FindsANameThatOnlyTheCommandLineHolds) {
    std::string program = "/bin/sleep";
    std::string shown_name = "C:\\Program Files\\Serato\\Tarvel Fake Player.exe";
    std::string seconds = "30";
    char* argv[] = {shown_name.data(), seconds.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Until the child has started its program, the table shows this test's own command line.
    const std::string cmdline = "/proc/" + std::to_string(child) + "/cmdline";
    for (int i = 0; i < 200 && read_file(cmdline).find("Fake Player") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const bool found = serato_running({"Tarvel Fake Player"});
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    EXPECT_TRUE(found);
    EXPECT_FALSE(serato_running({"Tarvel Fake Player"}));
}
#endif

#ifndef _WIN32
// A program whose arguments name the player is not the player.
TEST(SeratoRunning, IgnoresWordsInOtherProgramsArguments) {
    std::string program = "/bin/sh";
    std::string script = "sleep 30; :";  // the shell stays, its arguments shown
    std::string shown[] = {"sh", "-c", script, "Tarvel Fake Player setlist.txt"};
    char* argv[] = {shown[0].data(), shown[1].data(), shown[2].data(), shown[3].data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    const std::string cmdline = "/proc/" + std::to_string(child) + "/cmdline";
    for (int i = 0; i < 200 && read_file(cmdline).find("setlist") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool listed = read_file(cmdline).find("setlist") != std::string::npos;

    const bool found = serato_running({"Tarvel Fake Player"});
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    EXPECT_TRUE(listed);
    EXPECT_FALSE(found);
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

TEST_F(DetectSeratoRoots, ListsEachLibraryOnceInLowerCasedOrder) {
    write_file(temp / "Zeta/_Serato_/database V2", "");
    make_folder("Zeta/_Serato_/Subcrates");
    write_file(temp / "alpha/_Serato_/Subcrates/a.crate", "");

    const std::vector<std::string> bases = {base("Zeta"), base("alpha"), base("Zeta") + "/.",
                                            base("alpha/../alpha/")};
    EXPECT_EQ(detect_serato_roots(bases),
              (std::vector<std::string>{subcrates_of("alpha"), subcrates_of("Zeta")}));
}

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
