// Times the background app's sync after one new track, from the settled trigger to the crate
// and the state written (the snapshot, and the state saved before the first change, included),
// the state taken and saved through the app's shared record as its sync job does: reading again
// only what the watches reported (the music folder's new track, the crate files written since),
// against a sync that reads everything, in turn after one warm-up pair. The library's
// application folder comes from APPDATA; the tracks added are removed again and the crates
// synced back at the end.
// Usage: bench_incremental RUNS
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "engine/config.hpp"
#include "engine/paths.hpp"
#include "engine/sync/plan.hpp"
#include "engine/sync/session.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Saves the state an apply gives before its first change, as the background app does.
class Checkpoints : public tarvel::SyncObserver {
  public:
    explicit Checkpoints(tarvel::SharedRecords& records) : records_(records) {}
    void before_changes(const tarvel::AppState& state) override {
        records_.take_job_results(state);
    }

  private:
    tarvel::SharedRecords& records_;
};

// Syncs, and adds to `written` the crate files the sync writes or deletes: what a watch of the
// Subcrates folder would report.
void sync(const tarvel::Config& cfg, tarvel::SharedRecords& records, tarvel::LibraryCache* cache,
          const tarvel::FolderChanges* changes, std::set<std::string>& written) {
    tarvel::AppState state = records.fresh_state();
    const tarvel::PreparedSync prepared = tarvel::prepare_sync(cfg, state, nullptr, cache, changes);
    Checkpoints checkpoints(records);
    tarvel::apply_sync(cfg, prepared, state, tarvel::SyncMode::mirror, &checkpoints, nullptr);
    records.take_job_results(std::move(state));
    for (const auto& entry : prepared.report.create) written.insert(entry.fname);
    for (const auto& entry : prepared.report.update) written.insert(entry.fname);
    written.insert(prepared.report.delete_.begin(), prepared.report.delete_.end());
}

double timed_sync(const tarvel::Config& cfg, tarvel::SharedRecords& records,
                  tarvel::LibraryCache* cache, const tarvel::FolderChanges* changes,
                  std::set<std::string>& written) {
    const auto start = Clock::now();
    sync(cfg, records, cache, changes, written);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The first folder of the first music folder that holds an audio file.
fs::path album_folder(const tarvel::Config& cfg) {
    for (const auto& entry :
         fs::recursive_directory_iterator(tarvel::to_fs_path(cfg.roots.at(0).path))) {
        if (entry.is_regular_file() &&
            tarvel::is_audio_file(tarvel::path_text(entry.path().filename())))
            return entry.path().parent_path();
    }
    throw std::runtime_error("no audio file in " + cfg.roots.at(0).path);
}

fs::path add_track(const fs::path& folder, const std::string& name, std::int64_t size) {
    const fs::path track = folder / name;
    std::ofstream(track, std::ios::binary).close();
    fs::resize_file(track, static_cast<std::uintmax_t>(std::max<std::int64_t>(size, 4'000'000)));
    return track;
}

void print_list(const char* key, const std::vector<double>& values) {
    std::cout << key << "=";
    for (std::size_t i = 0; i < values.size(); ++i) std::cout << (i ? "," : "") << values[i];
    std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bench_incremental RUNS\n";
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const tarvel::Config cfg = tarvel::load_config();
    tarvel::SharedRecords records(cfg, tarvel::load_state());
    tarvel::LibraryCache cache;
    // What the watches saw since the cache's last sync: the music folder's new tracks and the
    // crate files written.
    tarvel::FolderChanges reported;
    reported.crate_files.emplace();
    sync(cfg, records, &cache, nullptr, *reported.crate_files);  // the first sync reads everything

    const fs::path folder = album_folder(cfg);
    std::vector<fs::path> added;
    std::vector<double> full;
    std::vector<double> incremental;
    for (int run = 0; run <= runs; ++run) {
        added.push_back(
            add_track(folder, "Bench full " + std::to_string(run) + ".mp3", cfg.min_file_size));
        reported.add(tarvel::path_text(added.back()));
        const double full_seconds =
            timed_sync(cfg, records, nullptr, nullptr, *reported.crate_files);
        added.push_back(
            add_track(folder, "Bench changed " + std::to_string(run) + ".mp3", cfg.min_file_size));
        reported.add(tarvel::path_text(added.back()));
        std::set<std::string> written;
        const double incremental_seconds = timed_sync(cfg, records, &cache, &reported, written);
        if (cache.walked_everything() || cache.listed_subcrates()) {
            std::cerr << "bench_incremental: the sync of the changes read everything\n";
            return 1;
        }
        reported = {};
        reported.crate_files = std::move(written);
        if (run > 0) {
            full.push_back(full_seconds);
            incremental.push_back(incremental_seconds);
        }
    }
    for (const fs::path& track : added) fs::remove(track);
    std::set<std::string> written;
    sync(cfg, records, nullptr, nullptr, written);
    print_list("full_seconds", full);
    print_list("incremental_seconds", incremental);
    return 0;
}
