// Takes one snapshot of a Subcrates folder into a builds folder, after the snapshots already
// there, and prints the archive's size.
// Usage: bench_snapshot SUBCRATES BUILDS
#include <filesystem>
#include <iostream>
#include <string>

#include "engine/config.hpp"
#include "engine/paths.hpp"
#include "engine/snapshots.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bench_snapshot SUBCRATES BUILDS\n";
        return 2;
    }
    tarvel::Config cfg;
    cfg.serato_subcrates = argv[1];
    cfg.extras["snapshots_dir"] = argv[2];
    tarvel::AppState state;
    // The state lists the builds there, as it would after the syncs that took them.
    for (std::int64_t build = 1; build < tarvel::next_build_number(cfg); ++build) {
        const std::filesystem::path archive = tarvel::build_path(cfg, build) / "Subcrates.zip";
        if (std::filesystem::exists(archive)) {
            state.snapshots.push_back({build, "", tarvel::path_text(archive)});
        }
    }
    const auto archive = tarvel::snapshot_subcrates(cfg, state);
    if (!archive) {
        std::cerr << "no Subcrates folder at " << argv[1] << "\n";
        return 1;
    }
    std::cout << "archive=" << archive->string() << "\n"
              << "archive_bytes=" << std::filesystem::file_size(*archive) << "\n";
    return 0;
}
