/*
 * Finds Serato libraries on the drives, and turns a folder the user picked into the Subcrates
 * folder that goes with it. Found libraries are ranked by whether a database lies beside them; a
 * pick is matched by its name, then by what it holds, and checked on disk before it is accepted.
 */
#include "core/setup.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/drives.hpp"
#include "engine/paths.hpp"
#include "engine/platform/files.hpp"
#include "engine/serato.hpp"
#include "engine/serato4.hpp"
#include "engine/text.hpp"

namespace tarvel {

namespace {

bool is_folder(const std::string& path) {
    return platform::is_folder(to_fs_path(path));
}

bool has_database(const std::string& subcrates) {
    return platform::path_taken(to_fs_path(join_path(parent_path(subcrates), "database V2")));
}

// A Subcrates folder that is there, or can be made because its _Serato_ folder is.
bool usable_subcrates(const std::string& subcrates) {
    // A file in the place of Subcrates is refused, even inside a real _Serato_ folder.
    if (platform::path_taken(to_fs_path(subcrates))) return is_folder(subcrates);
    return is_folder(parent_path(subcrates));
}

}  // namespace

std::vector<std::string> rank_serato_libraries(std::vector<std::string> subcrates_folders) {
    // For _Serato_/Subcrates the test looks for _Serato_/database V2. The partition is stable, so
    // each group keeps the order it came in.
    std::stable_partition(subcrates_folders.begin(), subcrates_folders.end(), has_database);
    return subcrates_folders;
}

std::vector<std::string> find_serato_libraries() {
    SystemDrives drives;
    std::vector<std::string> drive_roots;
    for (const std::string& drive : drives.drives()) drive_roots.push_back(drives.root(drive));
    return rank_serato_libraries(detect_serato_roots(default_search_bases(drive_roots)));
}

PickedLibrary pick_serato_library(const std::string& picked) {
    const std::string folder = normalize_path(picked);
    const std::string leaf = to_lower(leaf_name(folder));
    std::string subcrates;
    // Names are compared in lower case. A Subcrates folder elsewhere isn't taken by its name and
    // falls through to the last test.
    if (leaf == "subcrates" && to_lower(leaf_name(parent_path(folder))) == "_serato_") {
        subcrates = folder;
    } else if (leaf == "_serato_") {
        subcrates = join_path(folder, "Subcrates");
    } else if (is_folder(join_path(folder, "_Serato_"))) {
        subcrates = join_path(join_path(folder, "_Serato_"), "Subcrates");
    }
    if (!subcrates.empty() && usable_subcrates(subcrates)) return {subcrates, ""};
    return {"", folder +
                    " is not a Serato library. Choose the _Serato_ folder, the folder "
                    "that holds it, or its Subcrates folder."};
}

std::optional<std::string> serato4_warning(const std::string& subcrates) {
    const auto notice = serato4_notice(subcrates, {});
    if (!notice) return std::nullopt;
    return serato4_notice_lines(*notice).front();
}

std::string normalized_folder(const std::string& path) {
    return normalize_path(path);
}

void write_setup_settings(const Config& cfg) {
    // Checked first: settings that fail throw here, and the file stays as it was.
    validate_config(cfg);
    save_config(cfg);
}

}  // namespace tarvel
