// Logs many lines into the application folder's log file once told to start, so that two of
// them write at the same moment: log_writer NAME COUNT READY_FILE GO_FILE. Creates READY_FILE,
// waits for GO_FILE, then logs "NAME line I" for I from 1 to COUNT.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/logging.hpp"
#include "engine/log.hpp"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::string name = argv[1];
    const int count = std::stoi(argv[2]);
    tarvel::ensure_audit_logging();
    std::ofstream(argv[3]).put('\n');
    while (!std::filesystem::exists(argv[4]))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto log = tarvel::logger("tarvel");
    for (int i = 1; i <= count; ++i) log->info("{} line {}", name, i);
    return 0;
}
