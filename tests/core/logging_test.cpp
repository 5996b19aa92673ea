/*
 * Checks how a log record appears in the log file, on the console and in the hook that passes it
 * to the window. Logging is set up for the whole process, so the LoggingTest tests write to one
 * growing file and find their own lines by message texts that no other test uses. Tests that need
 * a hook or the console call setup_logging() again, which replaces the earlier hook. The last test
 * works in a folder of its own, with two writer processes that share one file.
 */
#include "core/logging.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/config.hpp"
#include "engine/log.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tarvel {
namespace {

struct PostedLine {
    std::string time, level, message;
};

// Collects what the window's hook receives; shared so that it outlives the test that made it.
struct PostedLines {
    std::mutex mutex;
    std::vector<PostedLine> lines;

    static LogLineHook hook_for(const std::shared_ptr<PostedLines>& posted) {
        return [posted](std::string time, std::string level, std::string message) {
            // The logger calls the hook on whichever thread logs, while the test reads the list
            // through with_message().
            const std::lock_guard lock(posted->mutex);
            posted->lines.push_back({std::move(time), std::move(level), std::move(message)});
        };
    }
    // Compares the whole text, so a message with details added to it would not be found. The
    // result is a copy, usable without the lock.
    std::vector<PostedLine> with_message(const std::string& message) {
        const std::lock_guard lock(mutex);
        std::vector<PostedLine> found;
        for (const PostedLine& line : lines)
            if (line.message == message) found.push_back(line);
        return found;
    }
};

// The line break that ends the text adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The file log is attached once per process, so the whole suite shares one application folder.
class LoggingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        app_folder_ = new testing::TempDir;
        appdata_ = new testing::ScopedEnv("APPDATA", app_folder_->path().string());
        // Called twice on purpose: if the second call attached another file log, the first test
        // would count each record double.
        ensure_audit_logging();
        ensure_audit_logging();
    }
    static void TearDownTestSuite() {
        // Undone in reverse order, so APPDATA no longer points to the folder when that is deleted.
        delete appdata_;
        delete app_folder_;
    }

    static std::vector<std::string> log_file_lines() {
        // Reads the file while logging still has it open, so these tests need a record to be in
        // the file by the time the logging call returns.
        return lines_of(testing::read_file(log_path()));
    }
    // The lines from the one that ends with `message` on.
    static std::vector<std::string> lines_from(const std::string& message) {
        // Takes the first match in the file of the whole suite and gives an empty list when there
        // is none. Callers therefore check the size before they index into it.
        const std::vector<std::string> all = log_file_lines();
        for (auto line = all.begin(); line != all.end(); ++line) {
            if (line->ends_with(message)) return {line, all.end()};
        }
        return {};
    }

    static inline testing::TempDir* app_folder_ = nullptr;
    static inline testing::ScopedEnv* appdata_ = nullptr;
};

TEST_F(LoggingTest, FileLineHasDateTimeLevelLoggerAndMessageOncePerRecord) {
    logger("tarvel.watcher")->info("watching {}", "D:\\Music\\once");

    int matching = 0;
    for (const std::string& line : log_file_lines()) {
        if (line.find("once") == std::string::npos) continue;
        ++matching;
        // The pattern has to cover the whole line, so anything extra before the date or after the
        // message fails as well.
        EXPECT_TRUE(
            std::regex_match(line, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} )"
                                              R"(INFO tarvel\.watcher: watching D:\\Music\\once)")))
            << line;
    }
    EXPECT_EQ(matching, 1) << "two ensure calls must attach one file log";
}

TEST_F(LoggingTest, LevelNamesAreUpperCaseAndDebugReachesNoHandler) {
    const auto posted = std::make_shared<PostedLines>();
    setup_logging(PostedLines::hook_for(posted));
    const auto log = logger("tarvel.snapshots");
    log->debug("level check: hidden");
    log->warn("level check: warning");
    log->error("level check: error");
    log->critical("level check: critical");

    std::string file_text;
    for (const std::string& line : log_file_lines()) file_text += line + "\n";
    // Searches the lines of the whole suite, so no other test may log this word.
    EXPECT_EQ(file_text.find("hidden"), std::string::npos);
    EXPECT_TRUE(posted->with_message("level check: hidden").empty());
    for (const auto& [level, message] :
         {std::pair{"WARNING", "level check: warning"}, std::pair{"ERROR", "level check: error"},
          std::pair{"CRITICAL", "level check: critical"}}) {
        // The space in front and the logger's name behind pin down the whole level name.
        EXPECT_NE(file_text.find(std::string(" ") + level + " tarvel.snapshots: " + message),
                  std::string::npos)
            << level;
        const auto lines = posted->with_message(message);
        ASSERT_EQ(lines.size(), 1u) << level;
        EXPECT_EQ(lines[0].level, level);
    }
}

TEST_F(LoggingTest, FailureDetailsGoToFileButNotToTheHook) {
    const auto posted = std::make_shared<PostedLines>();
    setup_logging(PostedLines::hook_for(posted));
    try {
        try {
            throw std::runtime_error("disk full");
        } catch (...) {
            // Wraps the first error in a second one, which gives the chain of two causes that the
            // file has to list, outermost first.
            std::throw_with_nested(std::runtime_error("cannot write House.crate"));
        }
    } catch (...) {
        // Gets no exception passed, so it has to be called inside the handler, where the current
        // one can still be read.
        log_failure(*logger("tarvel"), "sync failed on a worker");
    }
    logger("tarvel")->info("after the failure");

    const std::vector<std::string> lines = lines_from("sync failed on a worker");
    // Four lines are used below: the record, the outer error, the inner error and the next plain
    // record. That last one shows that the details don't stick to later records.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines[0].find(" ERROR tarvel: sync failed on a worker"), std::string::npos);
    EXPECT_EQ(lines[1], "cannot write House.crate");
    EXPECT_EQ(lines[2], "disk full");
    EXPECT_TRUE(lines[3].ends_with(" INFO tarvel: after the failure")) << "details leaked on";

    const auto sent = posted->with_message("sync failed on a worker");
    // Found by its exact message, so the error texts were not attached to it. The hook's time has
    // no date and no milliseconds, unlike the file's.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].level, "ERROR");
    EXPECT_TRUE(std::regex_match(sent[0].time, std::regex(R"(\d{2}:\d{2}:\d{2})"))) << sent[0].time;
    EXPECT_EQ(posted->with_message("after the failure").size(), 1u);
}

TEST_F(LoggingTest, FailingHookLosesNothingElseAndLaterHookReplacesIt) {
    // The exception must not come out of info() below, or the test would end there.
    setup_logging(
        [](std::string, std::string, std::string) { throw std::runtime_error("bus gone"); });
    logger("tarvel.ipc")->info("posted to a failing hook");
    // A size of 1 means that the record is the last line of the file, so the failed hook left no
    // line after it.
    EXPECT_EQ(lines_from("posted to a failing hook").size(), 1u);

    const auto posted = std::make_shared<PostedLines>();
    setup_logging(PostedLines::hook_for(posted));
    logger("tarvel.ipc")->info("posted to the new hook");
    EXPECT_EQ(posted->with_message("posted to the new hook").size(), 1u);
}

// A name holding a line break must not forge a record of its own in any destination.
TEST_F(LoggingTest, NamesWithControlCharactersStayOnTheirRecordsLine) {
    const auto posted = std::make_shared<PostedLines>();
    setup_logging(PostedLines::hook_for(posted));
    ::testing::internal::CaptureStdout();
    // After the line break comes text in the exact form of a log record. The rest tries a carriage
    // return, a terminal sequence that clears the screen, and a byte that is not valid UTF-8 where
    // it stands.
    const std::string name =
        "Evil\n2030-01-01 00:00:00,000 INFO tarvel: deleted stale crate "
        "Genre1.crate\r\x1b[2J\xE9.crate";
    logger("tarvel")->info("deleted stale crate {}", name);
    try {
        // Sends the same name by the second route, as the text of an exception, which is written
        // separately from the message.
        throw std::runtime_error("cannot write " + name);
    } catch (...) {
        log_failure(*logger("tarvel"), "forged failure");
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();

    // Each such byte turns into visible text and the printable ones stay: the line break becomes a
    // backslash and an n, byte 1B becomes \x1B.
    const std::string escaped =
        "Evil\\n2030-01-01 00:00:00,000 INFO tarvel: deleted stale crate "
        "Genre1.crate\\r\\x1B[2J\\xE9.crate";
    const std::vector<std::string> lines = lines_from("deleted stale crate " + escaped);
    ASSERT_GE(lines.size(), 3u);
    // Directly behind the first record, so the name's line break started no line of its own.
    EXPECT_TRUE(lines[1].ends_with(" ERROR tarvel: forged failure")) << lines[1];
    EXPECT_EQ(lines[2], "cannot write " + escaped);
    // The console prints the failure's details too, but no time and no logger name.
    EXPECT_EQ(lines_of(printed),
              (std::vector<std::string>{"INFO deleted stale crate " + escaped,
                                        "ERROR forged failure", "cannot write " + escaped}));
    EXPECT_EQ(posted->with_message("deleted stale crate " + escaped).size(), 1u);
}

TEST_F(LoggingTest, ConsoleShowsLevelAndMessage) {
    ::testing::internal::CaptureStdout();
    setup_logging();
    logger("tarvel.drives")->warn("drive E is read-only");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("WARNING drive E is read-only\n"), std::string::npos) << printed;
}

// Two processes that log at the same moment share the file: neither may write over the
// other's lines.
TEST(LogFileTest, TwoProcessesLoggingAtOnceKeepEveryLine) {
    const testing::TempDir folder;
    const testing::ScopedEnv appdata("APPDATA", folder.path().string());
    // The writers get the same folder as this process, so log_path() below names the file they
    // wrote.
    const testing::EnvironmentChanges env = {{"APPDATA", folder.path().string()}};
    const std::filesystem::path go = folder.path() / "go";
    constexpr int kLines = 1500;
    std::vector<testing::BackgroundProcess> writers;
    for (const std::string name : {"first", "second"}) {
        // Each writer is given its name, its number of lines, the file that says it is ready and
        // the file to wait for.
        writers.emplace_back(TARVEL_LOG_WRITER,
                             std::vector<std::string>{name, std::to_string(kLines),
                                                      (folder.path() / name).string(), go.string()},
                             env);
    }
    for (const std::string name : {"first", "second"}) {
        // Both have to be ready before `go` appears, or the first could be done before the second
        // starts and they would hardly write at the same time.
        while (!std::filesystem::exists(folder.path() / name))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    testing::write_file(go, "");
    for (testing::BackgroundProcess& writer : writers)
        ASSERT_EQ(writer.wait_for_exit(std::chrono::minutes(2)), 0);

    std::set<std::string> missing;
    for (const std::string name : {"first", "second"})
        for (int i = 1; i <= kLines; ++i) missing.insert(name + " line " + std::to_string(i));
    const std::regex line_form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO tarvel: (.*))");
    for (const std::string& line : lines_of(testing::read_file(log_path()))) {
        std::smatch match;
        // Lines that were cut or run together by the other process fail here, before they are
        // counted.
        ASSERT_TRUE(std::regex_match(line, match, line_form)) << line;
        missing.erase(match[1].str());
    }
    // The message is built only on failure, so begin() is read only when the set has an entry.
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines lost, the first: " << *missing.begin();
}

}  // namespace
}  // namespace tarvel
