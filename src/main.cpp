#include <iostream>

#ifdef _WIN32
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include "engine/platform/platform.hpp"
#endif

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
#ifdef _WIN32
    ::SetConsoleOutputCP(CP_UTF8);  // the program prints UTF-8
    // The narrow arguments are in the ANSI code page; the wide ones hold every name as typed.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide) {
        std::vector<std::string> texts;
        for (int i = 0; i < count; ++i) texts.push_back(tarvel::platform::utf8_text(wide[i]));
        ::LocalFree(wide);
        std::vector<const char*> utf8_argv;
        for (const std::string& text : texts) utf8_argv.push_back(text.c_str());
        utf8_argv.push_back(nullptr);
        return tarvel::run_command_line(count, utf8_argv.data(), start_tray);
    }
#endif
    return tarvel::run_command_line(argc, argv, start_tray);
}
