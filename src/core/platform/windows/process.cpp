/*
 * Switches console output to UTF-8, rebuilds the arguments from the wide command line, and ends
 * the process with exit code 0.
 */
#include "core/platform/process.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>

#include "engine/platform/windows/wide_text.hpp"

namespace tarvel::platform {

void prepare_process() {
    ::SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // If the command line can't be split, argv is passed on unconverted.
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_text(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void exit_at_once() {
    ::TerminateProcess(::GetCurrentProcess(), 0);
    std::_Exit(0);
}

}  // namespace tarvel::platform
