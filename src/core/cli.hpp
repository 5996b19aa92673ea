// The command line: one one-shot command per run, or the hand-over to the tray application.
#pragma once

#include <functional>

#include "engine/config.hpp"

namespace tarvel {

extern const char* const NOT_CONFIGURED_MSG;

// Starts the tray application with the loaded records; gives the exit status.
using TrayModeStart = std::function<int(Config& cfg, AppState& state, bool ui_check)>;

// Parses the arguments and runs at most one command; gives the process's exit status
// (0 success, 1 failure, 2 refusal or bad input).
int run_command_line(int argc, const char* const* argv, const TrayModeStart& start_tray);

}  // namespace tarvel
