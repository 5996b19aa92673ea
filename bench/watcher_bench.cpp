// Times the set-up of folder watches over whole trees against a plain walk of the same trees,
// then drops a burst of new files into them and counts the quiet-period triggers. The burst's
// files are removed again once the watches are stopped.
// Usage: bench_watcher FILES DEBOUNCE_MS ROOT...
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/watcher.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every folder of the trees, roots included, links not followed.
std::vector<fs::path> walk(const std::vector<std::string>& roots) {
    std::vector<fs::path> folders;
    for (const std::string& root : roots) {
        folders.emplace_back(root);
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_directory() && !entry.is_symlink()) folders.push_back(entry.path());
        }
    }
    return folders;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: bench_watcher FILES DEBOUNCE_MS ROOT...\n";
        return 2;
    }
    const std::size_t files = std::strtoull(argv[1], nullptr, 10);
    const std::chrono::milliseconds debounce{std::strtoll(argv[2], nullptr, 10)};
    const std::vector<std::string> roots(argv + 3, argv + argc);

    auto start = Clock::now();
    const std::vector<fs::path> folders = walk(roots);
    const double walk_seconds = seconds_since(start);

    std::atomic<int> triggers = 0;
    std::atomic<Clock::rep> last_trigger = 0;
    tarvel::DebouncedHandler handler(roots, debounce, [&] {
        last_trigger = Clock::now().time_since_epoch().count();
        ++triggers;
    });
    start = Clock::now();
    tarvel::WatchList watches = tarvel::start_watcher(handler);
    const double setup_seconds = seconds_since(start);
    const std::size_t watch_count = watches.size();

    std::vector<fs::path> made;
    made.reserve(files);
    start = Clock::now();
    for (std::size_t i = 0; i < files; ++i) {
        made.push_back(folders[i % folders.size()] / ("Burst " + std::to_string(i) + ".mp3"));
        std::ofstream(made.back(), std::ios::binary);
    }
    const Clock::time_point burst_end = Clock::now();
    const double burst_seconds = std::chrono::duration<double>(burst_end - start).count();

    // Long enough for a late trigger, or a second one, to show.
    std::this_thread::sleep_for(debounce * 2 + std::chrono::seconds(1));
    tarvel::stop_watcher(watches);
    for (const fs::path& file : made) fs::remove(file);

    const Clock::time_point fired{Clock::duration{last_trigger.load()}};
    std::cout << "folders=" << folders.size() << "\n"
              << "watches=" << watch_count << "\n"
              << "walk_seconds=" << walk_seconds << "\n"
              << "setup_seconds=" << setup_seconds << "\n"
              << "burst_seconds=" << burst_seconds << "\n"
              << "triggers=" << triggers << "\n"
              << "trigger_after_burst_seconds="
              << (triggers > 0 ? std::chrono::duration<double>(fired - burst_end).count() : -1.0)
              << "\n";
    return 0;
}
