#include <iostream>

#include "core/app_info.hpp"
#include "core/cli.hpp"

namespace {

int start_tray(tarvel::Config&, tarvel::AppState&, bool) {
    std::cout << tarvel::APP_TITLE
              << ": the tray application is not part of this build yet; see --help for the "
                 "one-shot commands.\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tarvel::run_command_line(argc, argv, start_tray);
}
