// The start and the end of the program's process, as each system wants them.
#pragma once

#include <string>
#include <vector>

namespace tarvel::platform {

// Readies the process before anything is printed: on Linux, output into a pipe whose reader
// has gone fails instead of ending the program (the log file keeps what the console lost); on
// Windows the console shows the UTF-8 the program prints.
void prepare_process();

// The command line's arguments as UTF-8. On Windows they are read again from the wide command
// line: the narrow ones are in the ANSI code page and lose every name outside it.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Ends the process with status 0 at once, running no exit handlers. On Windows also without the
// loader's shutdown, which tells every library the process detaches: one whose lock a stopped
// worker held would wait for it for ever.
[[noreturn]] void exit_at_once();

}  // namespace tarvel::platform
