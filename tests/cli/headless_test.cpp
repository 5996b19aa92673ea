// The background application without any window: where no display is configured, and always
// in a build without the widget toolkit.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/background_app.hpp"
#include "engine/app_lock.hpp"
#include "engine/config.hpp"
#include "engine/crates.hpp"
#include "engine/paths.hpp"

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "engine/platform/platform.hpp"
#endif

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::run_process;
using testing::write_sized_file;

class HeadlessTest : public testing::BackgroundAppTest {
  protected:
    bool crate_written() const {
        return std::filesystem::exists(subcrates / "House%%Techno.crate");
    }
};

TEST_F(HeadlessTest, SyncsChangesAndServesTheSingleInstanceUntilAskedToEnd) {
    configure();
    BackgroundProcess tarvel(TARVEL_BINARY, {}, environment());
    ASSERT_TRUE(log_shows("; running headless"));
    ASSERT_TRUE(log_shows("watching"));

    write_sized_file(dir / "music/House/Techno/b.mp3", 60000);
    EXPECT_TRUE(eventually([&] { return crate_written(); }, 30s)) << log();

    const auto status = run_process(TARVEL_BINARY, {"--status"}, environment());
    EXPECT_NE(status.out.find("not paused, background app running"), std::string::npos)
        << status.out;

    const auto second = run_process(TARVEL_BINARY, {}, environment());
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(log_shows("existing instance signalled; exiting"));
    EXPECT_TRUE(log_shows("show requested, but there is no window in headless mode"));

    tarvel.request_termination();
    EXPECT_EQ(tarvel.wait_for_exit(20s), 0);
    EXPECT_NE(log().find("termination requested"), std::string::npos);
    EXPECT_NE(log().find("shutting down"), std::string::npos);
}

#ifndef _WIN32
// An interrupt, a closed terminal and a quit request end it as cleanly as a termination.
TEST_F(HeadlessTest, EndsOnAnInterruptAHangUpOrAQuitLikeOnATermination) {
    configure();
    for (const int signal : {SIGINT, SIGHUP, SIGQUIT}) {
        std::filesystem::remove(app / "tarvel.log");
        BackgroundProcess tarvel(TARVEL_BINARY, {}, environment());
        ASSERT_TRUE(log_shows("watching")) << signal;
        tarvel.send_signal(signal);
        EXPECT_EQ(tarvel.wait_for_exit(20s), 0) << signal;
        EXPECT_NE(log().find("shutting down"), std::string::npos) << signal;
    }
}
#endif

#ifndef _WIN32
// A killed instance leaves its socket behind: the next start takes the channel over at once, and
// the start after that finds it there.
TEST_F(HeadlessTest, InstanceKilledOutrightLeavesNothingInTheWayOfTheNextStart) {
    configure();
    BackgroundProcess first(TARVEL_BINARY, {}, environment());
    ASSERT_TRUE(log_shows("watching"));
    first.send_signal(SIGKILL);
    first.wait_for_exit(20s);
    ASSERT_TRUE(std::filesystem::exists(app / (instance_name + ".sock")));

    std::filesystem::remove(app / "tarvel.log");
    BackgroundProcess second(TARVEL_BINARY, {}, environment());
    ASSERT_TRUE(log_shows("watching")) << log();
    BackgroundProcess third(TARVEL_BINARY, {}, environment());
    EXPECT_EQ(third.wait_for_exit(20s), 0);
    EXPECT_TRUE(log_shows("show requested, but there is no window in headless mode")) << log();
}

// Whoever else holds the port the channel once used, or holds the channel's lock without
// answering, the start says what it found and runs.
TEST_F(HeadlessTest, RunsWhenOthersHoldTheOldPortOrTheChannelWithoutAnswering) {
    configure();
    const int squatter = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in old_port{};
    old_port.sin_family = AF_INET;
    old_port.sin_port = htons(48764);
    old_port.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Taken already is as good: then something else holds it.
    if (::bind(squatter, reinterpret_cast<const sockaddr*>(&old_port), sizeof old_port) == 0) {
        ::listen(squatter, 4);
    }
    std::filesystem::create_directories(app);
    const platform::LockHandle lock =
        platform::open_lock_file(path_text(app / (instance_name + ".sock.lock")));
    ASSERT_TRUE(platform::lock_file(lock, false));

    BackgroundProcess tarvel(TARVEL_BINARY, {}, environment());
    EXPECT_TRUE(log_shows("did not answer; running without the single-instance channel"));
    EXPECT_TRUE(log_shows("watching")) << log();
    platform::close_lock_file(lock);
    ::close(squatter);
}
#endif

// The one-shot commands beside a running background application: what either saves, the
// other keeps, and state.json always tells what the disk holds.
class BesideCommandsTest : public HeadlessTest {
  protected:
    testing::ProcessResult command(const std::string& option) const {
        return run_process(TARVEL_BINARY, {option}, environment());
    }
    // Read under the application folder's lock, as Tarvel reads it: never while a writer
    // replaces the file.
    AppState saved() const {
        const AppFolderLock reading = AppFolderLock::take(app);
        return state_from_json(Json::parse(testing::read_file(app / "state.json")), "state.json");
    }
    std::vector<std::string> crates_on_disk() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(subcrates)) {
            const std::string name = entry.path().filename().string();
            if (is_crate_file_name(name)) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::set<std::string> snapshot_folders() const {
        std::set<std::string> builds;
        for (const auto& entry : std::filesystem::directory_iterator(app / "builds")) {
            builds.insert(entry.path().filename().string());
        }
        return builds;
    }
    void expect_state_matches_disk() const {
        const AppState state = saved();
        EXPECT_EQ(state.manifest, crates_on_disk());
        std::set<std::string> listed;
        for (const SnapshotEntry& entry : state.snapshots) {
            char build[8];
            std::snprintf(build, sizeof build, "%04lld", static_cast<long long>(entry.build));
            listed.insert(build);
            EXPECT_TRUE(std::filesystem::exists(to_fs_path(entry.path))) << entry.path;
        }
        EXPECT_EQ(listed, snapshot_folders());
    }
    bool crate_exists(const std::string& name, bool exists = true) const {
        return eventually([&] { return std::filesystem::exists(subcrates / name) == exists; },
                          30s);
    }
};

TEST_F(BesideCommandsTest, UndoAndPauseFromTheCommandLineAreKeptAndFollowed) {
    configure();
    ASSERT_EQ(command("--sync-now").status, 0);  // build 1: the empty folder
    BackgroundProcess tarvel(TARVEL_BINARY, {}, environment());
    ASSERT_TRUE(log_shows("watching"));

    write_sized_file(dir / "music/Techno/c.mp3", 60000);
    ASSERT_TRUE(crate_exists("Techno.crate")) << log();  // build 2, by the application
    ASSERT_TRUE(eventually([&] { return saved().manifest->size() == 2; }, 30s));

    const auto undo = command("--undo");  // build 3 saves what it replaces
    ASSERT_EQ(undo.status, 0) << undo.out;
    EXPECT_FALSE(std::filesystem::exists(subcrates / "Techno.crate"));
    expect_state_matches_disk();

    // The undo paused syncing, and the application follows: the restored crates stay.
    ASSERT_TRUE(log_shows("paused from another Tarvel process"));
    write_sized_file(dir / "music/Trance/d.mp3", 60000);
    std::this_thread::sleep_for(3s);  // three times the quiet period the settings give
    EXPECT_FALSE(std::filesystem::exists(subcrates / "Trance.crate"));

    // Resumed, the application's next sync starts from what the undo saved.
    ASSERT_EQ(command("--resume").out, "Tarvel resumed\n");
    ASSERT_TRUE(log_shows("resumed from another Tarvel process"));
    ASSERT_TRUE(crate_exists("Trance.crate")) << log();
    ASSERT_TRUE(eventually([&] { return saved().manifest->size() == 3; }, 30s));
    expect_state_matches_disk();

    const std::size_t seen = log().size();  // the undo's pause is in the log already
    ASSERT_EQ(command("--pause").out, "Tarvel paused\n");
    ASSERT_TRUE(eventually(
        [&] { return log().find("paused from another Tarvel process", seen) != std::string::npos; },
        20s));
    write_sized_file(dir / "music/Ambient/e.mp3", 60000);
    std::this_thread::sleep_for(3s);  // three times the quiet period the settings give
    EXPECT_FALSE(std::filesystem::exists(subcrates / "Ambient.crate"));
    EXPECT_TRUE(saved().paused);

    const std::size_t paused_at = log().size();
    ASSERT_EQ(command("--resume").out, "Tarvel resumed\n");
    ASSERT_TRUE(eventually(
        [&] {
            return log().find("resumed from another Tarvel process", paused_at) !=
                   std::string::npos;
        },
        20s));
    ASSERT_TRUE(crate_exists("Ambient.crate")) << log();  // a resume syncs
    ASSERT_TRUE(eventually([&] { return saved().manifest->size() == 4; }, 30s));
    EXPECT_FALSE(saved().paused);
    expect_state_matches_disk();

    tarvel.request_termination();
    EXPECT_EQ(tarvel.wait_for_exit(20s), 0);
}

TEST_F(HeadlessTest, WithoutSettingsEndsWithoutStarting) {
    const auto result = run_process(TARVEL_BINARY, {}, environment());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(log().find("setup needs a display"), std::string::npos);
    EXPECT_EQ(log().find("Tarvel running"), std::string::npos);
}

}  // namespace
}  // namespace tarvel
