#include "core/cli.hpp"
#include "ui/tray_mode.hpp"

int main(int argc, char** argv) {
    return tarvel::run_command_line(
        argc, argv, [argc, argv](tarvel::Config& cfg, tarvel::AppState& state, bool ui_check) {
            return tarvel::run_tray_mode(cfg, state, ui_check, argc, argv);
        });
}
