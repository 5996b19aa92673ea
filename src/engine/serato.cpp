/*
 * Answers two separate questions: whether one of the given programs appears in the system's
 * process list, and which candidate folders hold a library in use. For the second,
 * default_search_bases makes a list in the form detect_serato_roots takes, and is_real_library
 * decides on each base. Nothing is kept between calls, so each answer reflects the system at that
 * moment.
 */
#include "engine/serato.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string_view>

#include "engine/paths.hpp"
#include "engine/platform/files.hpp"
#include "engine/platform/platform.hpp"
#include "engine/text.hpp"

namespace tarvel {

namespace {

namespace fs = std::filesystem;

// How long a caller may be held by reading the process list.
constexpr std::chrono::seconds kProcessListLimit{15};

bool any_crate_file_in(const fs::path& folder) {
    // A folder that can't be listed gives no value here and counts as holding no crate.
    const auto entries = platform::list_folder(path_text(folder));
    return entries && std::any_of(entries->begin(), entries->end(), [](const auto& entry) {
               return to_lower(entry.name).ends_with(".crate");
           });
}

// A library counts when its Subcrates folder exists and Serato has visibly used it.
bool is_real_library(const fs::path& serato_folder) {
    if (!platform::is_folder(serato_folder / "Subcrates")) return false;
    // Either sign of use is enough, so the crates are listed only when "database V2" is absent.
    if (platform::path_taken(serato_folder / "database V2")) return true;
    return any_crate_file_in(serato_folder / "Subcrates");
}

}  // namespace

bool process_list_mentions(const std::string& process_list,
                           const std::vector<std::string>& processes) {
    const std::string haystack = to_lower(process_list);
    return std::any_of(processes.begin(), processes.end(), [&](const std::string& name) {
        // A part of the text suffices: "Serato DJ Pro" is found in "serato dj pro.exe".
        return haystack.find(to_lower(name)) != std::string::npos;
    });
}

bool serato_running(const std::vector<std::string>& processes) {
    const auto process_list = platform::running_processes_text(kProcessListLimit);
    return process_list && process_list_mentions(*process_list, processes);
}

std::vector<std::string> default_search_bases(const std::vector<std::string>& drive_roots) {
    std::vector<std::string> bases = drive_roots;
    // Without a home folder these names would be read against the working folder.
    if (const std::string home = platform::home_dir(); !home.empty()) {
        for (const char* folder : {"Music", "Documents", "Desktop"}) {
            bases.push_back(join_path(home, folder));
        }
    }
    return bases;
}

std::vector<std::string> detect_serato_roots(const std::vector<std::string>& bases) {
    std::set<std::string> found;
    for (const std::string& base : bases) {
        const std::string serato_folder = join_path(base, "_Serato_");
        if (is_real_library(to_fs_path(serato_folder))) {
            found.insert(normalize_path(join_path(serato_folder, "Subcrates")));
        }
    }
    std::vector<std::string> roots(found.begin(), found.end());
    // Paths differing only in case compare equal here; the stable sort leaves them in the set's
    // byte order, so the result doesn't depend on the order of the bases.
    std::stable_sort(roots.begin(), roots.end(), [](const std::string& a, const std::string& b) {
        return to_lower(a) < to_lower(b);
    });
    return roots;
}

}  // namespace tarvel
