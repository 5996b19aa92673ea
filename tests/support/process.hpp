// Runs a program as a child process and collects what it printed.
#pragma once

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

}  // namespace tarvel::testing
