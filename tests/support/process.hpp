// Runs programs as child processes: to their end, collecting what they printed, or in the
// background while the test goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

// Changes to the test's own environment for a child: an entry adds or replaces a variable, an
// empty value removes it.
using EnvironmentChanges = std::map<std::string, std::string>;

struct ProcessResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const EnvironmentChanges& env = {});

#ifndef _WIN32
// run_process with the standard output a pipe that nobody reads any more, as when the output
// went into another program that has ended. Gives what the program wrote to standard error.
ProcessResult run_process_into_closed_pipe(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const EnvironmentChanges& env = {});
#endif

// A program that runs until it is told to stop; standard input is empty and both outputs are
// discarded. Killed at the end of the object when it still runs.
class BackgroundProcess {
  public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const EnvironmentChanges& env = {});
    ~BackgroundProcess() { kill(); }
    BackgroundProcess(BackgroundProcess&& other) noexcept;
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(BackgroundProcess&&) = delete;

    // The system's id of the process, while it runs.
    long id() const;

    // Asks the program to end as the user's system does: SIGTERM; on Windows a Ctrl+Break
    // from its console.
    void request_termination() const;
#ifndef _WIN32
    void send_signal(int signal) const;
#endif
    // Ends the process at once, when it still runs, and waits for it.
    void kill();

    // The exit status once the process has ended (-1 when it did not exit normally), or
    // nothing when it still runs after `limit`. Can't be asked again once it gave a status.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

  private:
    std::intptr_t process_ = 0;  // the process id, or on Windows its handle; 0 once reaped
};

#ifdef _WIN32
// Delivers a console control event (CTRL_C_EVENT, CTRL_BREAK_EVENT, ...) to `process` (a
// process HANDLE) the way a console does: a thread at the system's control routine in that
// process. Returns once the process's handlers have seen it.
void send_console_control(void* process, unsigned long event);
#endif

// A copy of a small program that only waits (/bin/sleep; on Windows the tests' own idle
// program), started as `program` (with ".exe" added on Windows) and running for up to a
// minute, until stop() or the end of the object: another application's process, by name.
class IdleProgram {
  public:
    explicit IdleProgram(const std::filesystem::path& program);

    void stop() { process_.reset(); }

  private:
    std::optional<BackgroundProcess> process_;
};

}  // namespace tarvel::testing
