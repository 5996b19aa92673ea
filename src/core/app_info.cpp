/*
 * Holds the program's name, version and description, and joins the first two for display.
 */
#include "core/app_info.hpp"

namespace tarvel {

const char* const APP_TITLE = "Tarvel Pro";
const char* const APP_VERSION = "1.1.1";
const char* const APP_DESCRIPTION = "Serato crate autobot";

std::string version_line() {
    return std::string(APP_TITLE) + " " + APP_VERSION;
}

}  // namespace tarvel
