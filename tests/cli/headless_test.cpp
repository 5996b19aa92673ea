// The background application without any window: where no display is configured, and always
// in a build without the widget toolkit.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/background_app.hpp"

#ifndef _WIN32
#include <csignal>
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

TEST_F(HeadlessTest, WithoutSettingsEndsWithoutStarting) {
    const auto result = run_process(TARVEL_BINARY, {}, environment());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(log().find("setup needs a display"), std::string::npos);
    EXPECT_EQ(log().find("Tarvel running"), std::string::npos);
}

}  // namespace
}  // namespace tarvel
