// The XDG autostart entry; the Windows Run key has no stand-in here.
#ifndef _WIN32

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/platform.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Gives the first line that begins with the key, without its newline, or an empty string if there
// is none, so a missing line shows up as a failed comparison in the caller.
std::string exec_line_of(const std::string& entry) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Exec=")) return line;
    }
    return "";
}

class AutostartTest : public ::testing::Test {
  protected:
    // Declared first because xdg_ and entry_ are built from its path. Members are destroyed in
    // reverse order, so xdg_ goes before the folder it points to.
    TempDir config_home_;
    ScopedEnv xdg_{"XDG_CONFIG_HOME", config_home_.path().string()};
    std::filesystem::path entry_ = config_home_ / "autostart/tarvel-pro.desktop";
};

TEST_F(AutostartTest, SwitchesOnAndOffThroughTheEntryFile) {
    EXPECT_FALSE(platform::autostart_enabled("/opt/My Apps/tarvel"));
    platform::set_autostart(false, "/opt/tarvel");  // nothing to remove
    EXPECT_FALSE(platform::autostart_enabled("/opt/My Apps/tarvel"));

    platform::set_autostart(true, "/opt/My Apps/tarvel");
    EXPECT_TRUE(platform::autostart_enabled("/opt/My Apps/tarvel"));
    // Read here because switching off deletes the file.
    const std::string entry = read_file(entry_);
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=Tarvel Pro\n")) << entry;
    EXPECT_EQ(exec_line_of(entry), R"(Exec="/opt/My Apps/tarvel")");

    platform::set_autostart(false, "/opt/My Apps/tarvel");
    EXPECT_FALSE(platform::autostart_enabled("/opt/My Apps/tarvel"));
    EXPECT_FALSE(std::filesystem::exists(entry_));
    // Just the entry goes. The autostart folder stays, since other programs may keep entries of
    // their own in it.
    EXPECT_TRUE(std::filesystem::is_directory(entry_.parent_path()));
}

TEST_F(AutostartTest, ExecLineEscapesWhatTheQuotesAndTheStringValueLeaveSpecial) {
    // The backslash in /a\b/t becomes two for the quotes and four for the string value. A tab is
    // not special inside quotes, so it takes the string value's escape alone and ends up as \t
    // with a single backslash.
    struct Row {
        std::string exe_path, exec_line;
    };
    // Inside the quotes " ` $ \ take a backslash, and the string value's own escaping then
    // doubles every backslash; % starts a field code and is doubled.
    const std::vector<Row> rows = {
        {R"(/a "b"/t)", R"(Exec="/a \\"b\\"/t")"}, {"/a`b`/t", R"(Exec="/a\\`b\\`/t")"},
        {"/$HOME/t", R"(Exec="/\\$HOME/t")"},      {R"(/a\b/t)", R"(Exec="/a\\\\b/t")"},
        {"/100%/t", R"(Exec="/100%%/t")"},         {"/a\tb/t", R"(Exec="/a\tb/t")"},
        {"/Müsik/t", R"(Exec="/Müsik/t")"},
    };
    // Nothing is switched off between rows, so each call also has to replace the entry of the row
    // before.
    for (const Row& row : rows) {
        platform::set_autostart(true, row.exe_path);
        EXPECT_EQ(exec_line_of(read_file(entry_)), row.exec_line) << row.exe_path;
        // The check has to match the escaped line on disk with the plain path it is given.
        EXPECT_TRUE(platform::autostart_enabled(row.exe_path)) << row.exe_path;
    }
}

TEST_F(AutostartTest, AnEntryLeftByACopyElsewhereIsOffAndSwitchingOnReplacesIt) {
    write_file(entry_, "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/tarvel\"\n");
    // An entry file that exists is not enough: the program named in its Exec line decides.
    EXPECT_FALSE(platform::autostart_enabled("/opt/tarvel"));
    EXPECT_TRUE(platform::autostart_enabled("/usr/bin/tarvel"));
    platform::set_autostart(true, "/opt/tarvel");
    EXPECT_TRUE(platform::autostart_enabled("/opt/tarvel"));
    EXPECT_FALSE(platform::autostart_enabled("/usr/bin/tarvel"));
    platform::set_autostart(false, "/opt/tarvel");
    EXPECT_FALSE(std::filesystem::exists(entry_));
}

// An empty or relative XDG_CONFIG_HOME counts as unset, and the entry then goes below .config in
// HOME.
TEST_F(AutostartTest, FallsBackToTheHomeConfigFolder) {
    TempDir home;
    const ScopedEnv home_env("HOME", home.path().string());
    for (const char* unusable : {"", "relative/config"}) {
        // Overrides the fixture's value for this round, so entry_ below the fixture's folder must
        // stay absent.
        const ScopedEnv xdg("XDG_CONFIG_HOME", std::string(unusable));
        platform::set_autostart(true, "/opt/tarvel");
        EXPECT_TRUE(std::filesystem::exists(home / ".config/autostart/tarvel-pro.desktop"));
        EXPECT_FALSE(std::filesystem::exists(entry_));
        // Runs while the override still holds, so it removes the entry just written and the next
        // round has to create its own.
        platform::set_autostart(false, "/opt/tarvel");
    }
}

// With a plain file where the folder belongs, asking answers off without throwing, while switching
// on throws and leaves that file's content as it was.
TEST_F(AutostartTest, AnUnusableAutostartFolderIsReportedAndLeftAlone) {
    write_file(config_home_ / "autostart", "not a folder");
    EXPECT_FALSE(platform::autostart_enabled("/opt/tarvel"));
    EXPECT_THROW(platform::set_autostart(true, "/opt/tarvel"), std::filesystem::filesystem_error);
    EXPECT_EQ(read_file(config_home_ / "autostart"), "not a folder");
}

TEST(ExecutablePath, IsTheRunningTestProgram) {
    const std::filesystem::path exe = platform::executable_path();
    EXPECT_TRUE(exe.is_absolute());
    // Tied to the name of the test binary: renaming that build target means changing this line
    // too.
    EXPECT_EQ(exe.filename(), "engine_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(exe));
}

}  // namespace
}  // namespace tarvel

#endif
