// The background application run as a program: the window's smoke test, the single instance
// and the headless run. Each test gives its program a free single-instance port of its own
// through TARVEL_INSTANCE_PORT, so tests running side by side never find each other.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/background_process.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;
using testing::write_sized_file;

// A loopback port that nothing listens on right now.
std::string free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return std::to_string(ntohs(address.sin_port));
}

class TrayModeTest : public ::testing::Test {
  protected:
    TrayModeTest() {
        write_sized_file(dir / "music/House/a.mp3", 60000);
        fs::create_directories(dir / "library/_Serato_/Subcrates");
    }

    void configure() {
        write_file(app / "config.json", R"({"roots": [{"path": ")" + (dir / "music").string() +
                                            R"(", "as_crate": false}], "serato_subcrates": ")" +
                                            (dir / "library/_Serato_/Subcrates").string() +
                                            R"("})");
    }

    // The test's environment for the program; `display` chooses how it may show widgets.
    std::map<std::string, std::string> environment(const std::string& display) const {
        std::map<std::string, std::string> env{{"APPDATA", (dir / "appdata").string()},
                                               {"HOME", dir.path().string()},
                                               {"TARVEL_INSTANCE_PORT", port},
                                               {"DISPLAY", ""},
                                               {"WAYLAND_DISPLAY", ""},
                                               {"QT_QPA_PLATFORM", ""}};
        if (display == "offscreen") env["QT_QPA_PLATFORM"] = "offscreen";
        return env;
    }

    std::string log() const {
        return fs::exists(app / "tarvel.log") ? read_file(app / "tarvel.log") : "";
    }
    bool log_shows(const std::string& text, std::chrono::milliseconds limit = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    TempDir dir;
    fs::path app = dir / "appdata" / "Tarvel Pro";
    std::string port = free_port();
};

TEST_F(TrayModeTest, UiCheckShowsTheWindowAndShutsDownOffscreen) {
    configure();
    const auto result = run_process(TARVEL_BINARY, {"--ui-check"}, environment("offscreen"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(log().find("Tarvel running"), std::string::npos);
    EXPECT_NE(log().find("shutting down"), std::string::npos);
}

TEST_F(TrayModeTest, UiCheckShowsTheWindowAndShutsDownOnAnXServer) {
    if (!fs::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    configure();
    const auto result =
        run_process("/usr/bin/xvfb-run", {"-a", TARVEL_BINARY, "--ui-check"}, environment("x"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(log().find("shutting down"), std::string::npos);
}

TEST_F(TrayModeTest, SecondStartAsksTheFirstToShowItsWindowAndEnds) {
    configure();
    BackgroundProcess first(TARVEL_BINARY, {}, environment("offscreen"));
    ASSERT_TRUE(log_shows("Tarvel running"));

    const auto second = run_process(TARVEL_BINARY, {}, environment("offscreen"));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(log_shows("existing instance signalled; exiting"));
    EXPECT_TRUE(log_shows("show requested by another start"));

    first.send_signal(SIGTERM);
    EXPECT_EQ(first.wait_for_exit(10s), 0);
    EXPECT_NE(log().find("shutting down"), std::string::npos);
}

TEST_F(TrayModeTest, WithoutAnyDisplayRunsHeadlessUntilSignalled) {
    configure();
    for (const int signal : {SIGTERM, SIGINT}) {
        fs::remove(app / "tarvel.log");
        BackgroundProcess tarvel(TARVEL_BINARY, {}, environment("none"));
        ASSERT_TRUE(log_shows("no display; running headless"));
        ASSERT_TRUE(log_shows("watching"));
        tarvel.send_signal(signal);
        EXPECT_EQ(tarvel.wait_for_exit(10s), 0) << "signal " << signal;
        EXPECT_NE(log().find("shutting down"), std::string::npos);
    }
}

TEST_F(TrayModeTest, WithoutAnyDisplayAndSettingsEndsWithoutStarting) {
    const auto result = run_process(TARVEL_BINARY, {}, environment("none"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(log().find("setup needs a display"), std::string::npos);
    EXPECT_EQ(log().find("Tarvel running"), std::string::npos);
}

}  // namespace
}  // namespace tarvel
