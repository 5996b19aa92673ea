// Runs a program as a child process and collects what it printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarvel::testing {

struct ProcessResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// `env` entries are added to (or replace those of) the test's own environment;
// an empty value removes the variable.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {});

// A copy of a small program that only waits (/bin/sleep; on Windows the tests' own idle
// program), started as `program` (with ".exe" added on Windows) and running for up to a
// minute, until stop() or the end of the object: another application's process, by name.
class IdleProgram {
  public:
    explicit IdleProgram(const std::filesystem::path& program);
    ~IdleProgram() { stop(); }
    IdleProgram(const IdleProgram&) = delete;
    IdleProgram& operator=(const IdleProgram&) = delete;

    void stop();

  private:
    std::intptr_t process_ = 0;  // the process id, or on Windows its handle; 0 when none
};

}  // namespace tarvel::testing
