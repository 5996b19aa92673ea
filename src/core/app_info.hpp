// The program's identity as the command line, the tray and the window show it.
#pragma once

#include <string>

namespace tarvel {

extern const char* const APP_TITLE;        // "Tarvel Pro"
extern const char* const APP_VERSION;      // "1.1.1"
extern const char* const APP_DESCRIPTION;  // "Serato crate autobot"

// "Tarvel Pro 1.1.1"
std::string version_line();

}  // namespace tarvel
