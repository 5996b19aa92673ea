// The parts of the background application that need no window: the single-instance port, the
// end of the process, and the headless run.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/config.hpp"

namespace tarvel {

// The single-instance port: TARVEL_INSTANCE_PORT when it holds a port number (so that tests can
// run side by side), else the channel's own.
std::uint16_t instance_port();

// Flushes the logs and output and ends the process with status 0 at once. Background workers
// may still run, or wait for an answer nobody will give; everything worth keeping is on disk.
[[noreturn]] void end_process();

// Runs without window or tray until a termination request (see TerminationRequests): the
// controller watches, syncs and offers drives, and questions get their default answers at once.
// Ends at once when another instance holds the single-instance port, or when there are no
// settings yet (set-up needs a window). `reason` tells the log why there is no window.
[[noreturn]] void run_headless(Config& cfg, AppState& state, std::string_view reason);

}  // namespace tarvel
