// Requests from outside to end the program: SIGTERM and SIGINT on Linux; on Windows the
// console's Ctrl+C and Ctrl+Break, the closing of its console, logoff and shutdown. The
// handlers only note the request; the thread that waits does the shutting down.
#pragma once

#include <chrono>

namespace tarvel {

class TerminationRequests {
  public:
    // Takes over the process-wide handlers until the end of the object; one at a time.
    // Fails with std::system_error when the system can't provide them.
    TerminationRequests();
    ~TerminationRequests();
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

    // Waits up to `timeout` (zero: only looks) for a request; true when one came since the
    // last call.
    bool wait(std::chrono::milliseconds timeout) const;
};

}  // namespace tarvel
