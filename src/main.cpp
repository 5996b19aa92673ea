/*
 * Prepares the process, converts its arguments to UTF-8 and passes them to run_command_line
 * together with a callback for the program's main mode. With TARVEL_WITH_UI the callback starts
 * the tray mode, otherwise it runs headless.
 */
#include <string>
#include <vector>

#include "core/cli.hpp"
#include "core/platform/process.hpp"

#ifdef TARVEL_WITH_UI
#include "ui/tray_mode.hpp"
#else
#include <iostream>

#include "core/app_info.hpp"
#include "core/background.hpp"
#endif

namespace {

int run(int argc, char** argv) {
#ifdef TARVEL_WITH_UI
    return tarvel::run_command_line(
        argc, argv, [argc, argv](tarvel::Config& cfg, tarvel::AppState& state, bool ui_check) {
            return tarvel::run_tray_mode(cfg, state, ui_check, argc, argv);
        });
#else
    // A build without the widget toolkit has no window to check and runs in the background
    // headless.
    return tarvel::run_command_line(
        argc, argv, [](tarvel::Config& cfg, tarvel::AppState& state, bool ui_check) {
            if (ui_check) {
                std::cerr << tarvel::APP_TITLE << ": this build has no window to check\n";
                return 1;
            }
            tarvel::run_headless(cfg, state, "this build has no window");
        });
#endif
}

}  // namespace

int main(int argc, char** argv) {
    tarvel::platform::prepare_process();
    std::vector<std::string> arguments = tarvel::platform::utf8_arguments(argc, argv);
    std::vector<char*> utf8_argv;
    // The pointers lead into the strings held by arguments, so that vector must stay alive and
    // unchanged while run uses them. The null added at the end follows the argv convention and is
    // not counted in the size passed on.
    for (std::string& argument : arguments) utf8_argv.push_back(argument.data());
    utf8_argv.push_back(nullptr);
    return run(static_cast<int>(arguments.size()), utf8_argv.data());
}
