// The parts of the background application that need no window: the single-instance channel, the
// end of the process, and the headless run.
#pragma once

#include <string_view>

#include "core/ipc.hpp"
#include "engine/config.hpp"

namespace tarvel {

// The user's single-instance channel, named TARVEL_INSTANCE_NAME when that is set (so that tests
// can run side by side), else by the channel's own name.
ipc::Endpoint instance_endpoint();

// Flushes the logs and output and ends the process with status 0 at once. Background workers
// may still run, or wait for an answer nobody will give; everything worth keeping is on disk.
[[noreturn]] void end_process();

// Runs without window or tray until a termination request (see TerminationRequests): the
// controller watches, syncs and offers drives, and questions get their default answers at once.
// Ends at once when the user's running instance holds the single-instance channel, or when there are no
// settings yet (set-up needs a window). `reason` tells the log why there is no window.
[[noreturn]] void run_headless(Config& cfg, AppState& state, std::string_view reason);

}  // namespace tarvel
