/*
 * Process-wide setup, arguments and exit: writes to a closed pipe fail with EPIPE instead of
 * killing the process.
 */
#include "core/platform/process.hpp"

#include <csignal>
#include <cstdlib>

namespace tarvel::platform {

void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

void exit_at_once() {
    // Skips destructors and atexit handlers.
    std::_Exit(0);
}

}  // namespace tarvel::platform
