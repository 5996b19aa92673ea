// The background application with its window: the window's smoke test and the single instance.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cli/background_app.hpp"

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::run_process;

using TrayModeTest = testing::BackgroundAppTest;

TEST_F(TrayModeTest, UiCheckShowsTheWindowAndShutsDownOffscreen) {
    configure();
    const auto result = run_process(TARVEL_BINARY, {"--ui-check"}, environment("offscreen"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(log().find("Tarvel running"), std::string::npos);
    EXPECT_NE(log().find("shutting down"), std::string::npos);
}

#ifndef _WIN32
// X and Wayland displays are Linux's; under Wine, tests/windows/tray-test shows the real
// window.
TEST_F(TrayModeTest, UiCheckShowsTheWindowAndShutsDownOnAnXServer) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    configure();
    // Xvfb picks a free display itself and names it (-displayfd): choosing one beforehand, as
    // xvfb-run -a does, races the other X servers that tests start at the same time.
    const std::string script =
        "Xvfb -displayfd 3 -nolisten tcp 3>\"$0.display\" >/dev/null 2>&1 & xvfb=$!\n"
        "while [ ! -s \"$0.display\" ]; do kill -0 $xvfb || exit 9; sleep 0.05; done\n"
        "DISPLAY=:$(cat \"$0.display\") \"$1\" --ui-check; status=$?\n"
        "kill $xvfb; wait $xvfb; exit $status\n";
    const auto result = run_process(
        "/bin/sh", {"-c", script, (dir / "xvfb").string(), TARVEL_BINARY}, environment("x"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(log().find("shutting down"), std::string::npos);
}

TEST_F(TrayModeTest, ADisplayThatCannotBeReachedMeansHeadless) {
    configure();
    auto env = environment("x");
    env["DISPLAY"] = ":4093";  // no X server listens there
    BackgroundProcess tarvel(TARVEL_BINARY, {}, env);
    ASSERT_TRUE(log_shows("cannot reach the display :4093; running headless"));
    tarvel.request_termination();
    EXPECT_EQ(tarvel.wait_for_exit(10s), 0);
}

TEST_F(TrayModeTest, ACompositorThatCannotBeReachedMeansHeadless) {
    configure();
    auto env = environment();
    env["WAYLAND_DISPLAY"] = (dir / "no-compositor").string();
    BackgroundProcess tarvel(TARVEL_BINARY, {}, env);
    ASSERT_TRUE(log_shows("cannot reach the Wayland display " + (dir / "no-compositor").string() +
                          "; running headless"));
    tarvel.request_termination();
    EXPECT_EQ(tarvel.wait_for_exit(10s), 0);
}

// The window's check has nothing to check without a display: it ends at once rather than run
// the background application.
TEST_F(TrayModeTest, UiCheckWithoutADisplayFailsAtOnce) {
    configure();
    BackgroundProcess tarvel(TARVEL_BINARY, {"--ui-check"}, environment());
    EXPECT_EQ(tarvel.wait_for_exit(10s), 1);
}
#endif

TEST_F(TrayModeTest, SecondStartAsksTheFirstToShowItsWindowAndEnds) {
    configure();
    BackgroundProcess first(TARVEL_BINARY, {}, environment("offscreen"));
    ASSERT_TRUE(log_shows("Tarvel running"));

    const auto second = run_process(TARVEL_BINARY, {}, environment("offscreen"));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(log_shows("existing instance signalled; exiting"));
    EXPECT_TRUE(log_shows("show requested by another start"));

    first.request_termination();
    EXPECT_EQ(first.wait_for_exit(10s), 0);
    EXPECT_NE(log().find("shutting down"), std::string::npos);
}

TEST_F(TrayModeTest, TerminationDuringTheSetUpCancelsItAndKeepsTheSettings) {
    BackgroundProcess tarvel(TARVEL_BINARY, {}, environment("offscreen"));
    ASSERT_TRUE(log_shows("opening the setup wizard"));
    const std::string unconfigured = testing::read_file(app / "config.json");
    tarvel.request_termination();
    EXPECT_EQ(tarvel.wait_for_exit(10s), 0);
    EXPECT_TRUE(log_shows("setup cancelled; exiting"));
    EXPECT_EQ(testing::read_file(app / "config.json"), unconfigured);
}

}  // namespace
}  // namespace tarvel
