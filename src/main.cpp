#ifdef _WIN32
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include "engine/platform/platform.hpp"
#endif

#ifndef _WIN32
#include <csignal>
#endif

#include "core/cli.hpp"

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
#ifndef _WIN32
    // Output into a pipe whose reader has gone must not end the program: such writes fail
    // instead, and the log file keeps what the console lost.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
    ::SetConsoleOutputCP(CP_UTF8);  // the program prints UTF-8
    // The narrow arguments are in the ANSI code page; the wide ones hold every name as typed.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide) {
        std::vector<std::string> texts;
        for (int i = 0; i < count; ++i) texts.push_back(tarvel::platform::utf8_text(wide[i]));
        ::LocalFree(wide);
        std::vector<char*> utf8_argv;
        for (std::string& text : texts) utf8_argv.push_back(text.data());
        utf8_argv.push_back(nullptr);
        return run(count, utf8_argv.data());
    }
#endif
    return run(argc, argv);
}
