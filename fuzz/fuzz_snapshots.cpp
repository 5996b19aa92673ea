// Any bytes as a snapshot archive: counting never fails, and a restore either refuses with a
// RestoreError and changes nothing, or writes only bare files inside the Subcrates folder, none
// larger than a crate may be. Seeds include archives that inflate, or claim to inflate, past
// those limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/crates.hpp"
#include "engine/snapshots.hpp"

namespace {

namespace fs = std::filesystem;

fs::path g_root;

void put(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Every entry under a folder, by path, with the bytes of the regular files.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string bytes;
        if (fs::is_regular_file(entry.symlink_status())) {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        entries[entry.path().string()] = bytes;
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static std::string folder =
        (fs::temp_directory_path() / "tarvel-fuzz-snapshots-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    g_root = folder;
    ::setenv("APPDATA", (g_root / "appdata").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvel;
    const fs::path subcrates = g_root / "Subcrates";
    const fs::path builds = g_root / "builds";
    const fs::path archive = g_root / "input" / "Subcrates.zip";
    fs::remove_all(subcrates);
    fs::remove_all(builds);
    fs::create_directories(subcrates);
    fs::create_directories(archive.parent_path());
    put(subcrates / "House.crate", build_crate_bytes({"House/a.mp3"}));
    put(subcrates / "notes.txt", "kept");
    put(archive, std::string(reinterpret_cast<const char*>(data), size));

    const SnapshotCounts counts = snapshot_counts(archive);
    if (counts.crates < 0 || counts.tracks < 0) std::abort();

    Config cfg = default_config();
    cfg.serato_subcrates = subcrates.string();
    cfg.extras["snapshots_dir"] = builds.string();
    AppState state;
    state.snapshots = {{1, "2024-01-01 00:00:00", archive.string()}};
    const auto before = tree(g_root);
    try {
        restore_snapshot(cfg, state, std::int64_t{1});
    } catch (const RestoreError&) {
        if (tree(g_root) != before) std::abort();
        return 0;
    }
    // Besides the safety snapshot, only regular files directly in the Subcrates folder.
    for (const auto& [path, bytes] : tree(g_root)) {
        const fs::path entry(path);
        if (before.count(path) || entry.parent_path() == subcrates) continue;
        if (entry.string().starts_with(builds.string())) continue;
        std::abort();
    }
    for (const auto& entry : fs::directory_iterator(subcrates)) {
        if (!fs::is_regular_file(entry.symlink_status())) std::abort();
        if (fs::file_size(entry.path()) > kCrateSizeLimit) std::abort();
    }
    return 0;
}
