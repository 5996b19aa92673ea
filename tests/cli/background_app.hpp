// The background application run as a program (a start without one-shot command), on a small
// music folder. Each test gives its program a single-instance channel of its own (named through
// TARVEL_INSTANCE_NAME, in the test's application folder), so tests running side by side never
// find each other.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/process.hpp"

namespace tarvel::testing {

class BackgroundAppTest : public ::testing::Test {
  protected:
    BackgroundAppTest() {
        write_sized_file(dir / "music/House/a.mp3", 60000);
        std::filesystem::create_directories(subcrates);
    }

    // Settings with the music folder as the one root, a quick reaction to changes and a player
    // name no process has.
    void configure() const {
        write_file(app / "config.json",
                   R"({"roots": [{"path": ")" + json_path(dir / "music") +
                       R"(", "as_crate": false}], "serato_subcrates": ")" + json_path(subcrates) +
                       R"(", "debounce_seconds": 1, "serato_processes": ["NoPlayerHasThisName"]})");
    }

    // The program's environment; `display` "offscreen" lets it show widgets offscreen, anything
    // else leaves it without a display.
    EnvironmentChanges environment(const std::string& display = "none") const {
        return {{"APPDATA", (dir / "appdata").string()},
                {"HOME", dir.path().string()},
                {"TARVEL_INSTANCE_NAME", instance_name},
                {"XDG_RUNTIME_DIR", ""},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""},
                {"QT_QPA_PLATFORM", display == "offscreen" ? "offscreen" : ""}};
    }

    std::string log() const {
        return std::filesystem::exists(app / "tarvel.log") ? read_file(app / "tarvel.log") : "";
    }
    bool log_shows(const std::string& text,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        return eventually([&] { return log().find(text) != std::string::npos; }, limit);
    }

    template <typename Condition>
    static bool eventually(Condition holds, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!holds()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TempDir dir;
    std::filesystem::path app = dir / "appdata" / "Tarvel Pro";
    std::filesystem::path subcrates = dir / "library" / "_Serato_" / "Subcrates";
    std::string instance_name = "tarvel-" + dir.path().filename().string();
};

}  // namespace tarvel::testing
