// Runs a program as a child process that goes on while the test works, for programs that run
// until they are told to stop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

// The test's own environment with `changes` applied: an entry adds or replaces a variable, an
// empty value removes it. As "NAME=value" texts.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes);

class BackgroundProcess {
  public:
    // Starts the program with standard input from /dev/null and both outputs discarded.
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {});
    // Kills the process when it still runs.
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    void send_signal(int signal) const;
    // The exit status once the process has ended (-1 when it did not exit normally), or
    // nothing when it still runs after `limit`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

  private:
    pid_t pid_ = 0;
    bool reaped_ = false;
};

}  // namespace tarvel::testing
