// Times one duplicate scan over synthetic crate references: REFS references, BUCKET of them
// named "Track 01.mp3" (one big group), 5% numbered copies ("Title (1).mp3") of other songs,
// the rest distinct. Every reference resolves to one of four small real files, so the size
// matcher takes part as it does in a scan of a real library.
// Usage: bench_duplicates REFS BUCKET
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine/duplicates.hpp"

namespace fs = std::filesystem;

namespace {

tarvel::TrackRefs make_refs(std::size_t count, std::size_t bucket) {
    tarvel::TrackRefs refs;
    const std::size_t bucket_every = bucket == 0 ? count + 1 : count / bucket;
    std::size_t in_bucket = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string folder =
            "Music/Artist " + std::to_string(i / 12) + "/Álbum " + std::to_string(i / 4);
        const std::string crate =
            "Genre " + std::to_string(i % 30) + "%%Artist " + std::to_string(i / 12);
        std::string name;
        if (in_bucket < bucket && i % bucket_every == 0) {
            name = "Track 01.mp3";
            ++in_bucket;
        } else if (i % 20 == 7) {
            name = "Canción " + std::to_string(i - 1) + "x (1).mp3";  // a copy of the song before
        } else {
            name = "Canción " + std::to_string(i) + "x.mp3";
        }
        refs.add(crate, folder + "/" + name);
    }
    return refs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bench_duplicates REFS BUCKET\n";
        return 2;
    }
    const std::size_t count = std::strtoull(argv[1], nullptr, 10);
    const std::size_t bucket = std::strtoull(argv[2], nullptr, 10);
    const tarvel::TrackRefs refs = make_refs(count, bucket);

    const fs::path sizes_dir = fs::temp_directory_path() / "tarvel-bench-sizes";
    fs::create_directories(sizes_dir);
    std::vector<std::string> sized_files;
    for (int i = 0; i < 4; ++i) {
        const fs::path file = sizes_dir / ("size" + std::to_string(i) + ".mp3");
        std::ofstream(file, std::ios::binary) << std::string(1000 + 100 * i, 'x');
        sized_files.push_back(file.string());
    }
    const tarvel::Resolver resolve = [&](const std::string& stored) -> std::optional<std::string> {
        return sized_files[std::hash<std::string>{}(stored) % sized_files.size()];
    };

    const auto start = std::chrono::steady_clock::now();
    const auto groups = tarvel::scan(refs, resolve);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fs::remove_all(sizes_dir);

    std::size_t path_text = 0;
    for (std::size_t i = 0; i < refs.size(); ++i) path_text += refs.path(i).size();
    std::size_t largest = 0;
    for (const auto& group : groups) largest = std::max(largest, group.tracks.size());
    std::cout << "seconds=" << took.count() << "\n"
              << "groups=" << groups.size() << "\n"
              << "largest_group=" << largest << "\n"
              << "path_text_bytes=" << path_text << "\n";
    return 0;
}
