#include "engine/case_probe.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/paths.hpp"
#include "engine/platform/files.hpp"
#include "engine/platform/platform.hpp"
#include "engine/text.hpp"

namespace tarvel {

namespace {

namespace fs = std::filesystem;

// The name with the case of its ASCII letters swapped; nothing when it has none.
std::optional<std::string> swapped_case(const std::string& name) {
    std::string swapped = name;
    bool changed = false;
    for (char& c : swapped) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            changed = true;
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
            changed = true;
        }
    }
    return changed ? std::optional(swapped) : std::nullopt;
}

// What the first entry of `folder` with letters in its name (with `only`, that entry) tells;
// nothing when the folder can't be listed or no such entry is there.
std::optional<bool> listing_tells(const fs::path& folder,
                                  const std::optional<std::string>& only = std::nullopt) {
    const auto listing = platform::list_folder(path_text(folder));
    if (!listing) return std::nullopt;
    std::unordered_set<std::string_view> names;
    names.reserve(listing->size());
    for (const platform::FolderEntry& entry : *listing) names.insert(entry.name);
    const auto listed = [&](const std::string& name) { return names.count(name) != 0; };
    for (const platform::FolderEntry& entry : *listing) {
        if (only && entry.name != *only) continue;
        if (const auto answer = name_tells_case(folder, entry.name, listed)) return answer;
    }
    return std::nullopt;
}

}  // namespace

// Only the lookup tells: on some case-insensitive drives (exFAT through FUSE) the two spellings
// report different inode numbers.
std::optional<bool> name_tells_case(const fs::path& folder, const std::string& name,
                                    const std::function<bool(const std::string&)>& listed) {
    const auto swapped = swapped_case(name);
    if (!swapped) return std::nullopt;
    if (listed(*swapped)) return false;
    return platform::path_taken(folder / to_fs_path(*swapped));
}

bool folder_ignores_case(const fs::path& folder) {
    if (const auto answer = listing_tells(folder)) return *answer;
    fs::path self = folder.lexically_normal();
    if (self.filename().empty()) self = self.parent_path();  // "Subcrates/" names Subcrates
    return listing_tells(self.parent_path(), path_text(self.filename())).value_or(false);
}

namespace {

// The spelling `folder` stores for its entry `name` when the file system finds that entry under
// `name` in another case; else `name`.
std::string spelling_in(const std::string& folder, const std::string& name) {
    if (!platform::path_taken(to_fs_path(join_path(folder, name)))) return name;
    const std::string wanted = to_lower(name);
    std::string found = name;
    for (const platform::FolderEntry& entry :
         platform::list_folder(folder).value_or(std::vector<platform::FolderEntry>{})) {
        const std::string& stored = entry.name;
        if (stored == name) return name;
        if (found == name && to_lower(stored) == wanted) found = stored;
    }
    return found;
}

}  // namespace

std::string stored_spelling(const std::string& path) {
    const auto [drive, rest] = split_drive(path, host_path_style());
    const char separator = path_separator(host_path_style());
    std::string spelled = drive;
    std::size_t start = 0;
    while (start < rest.size() && rest[start] == separator) spelled.push_back(rest[start++]);
    while (start < rest.size()) {
        std::size_t end = rest.find(separator, start);
        if (end == std::string::npos) end = rest.size();
        spelled = join_path(spelled, spelling_in(spelled, rest.substr(start, end - start)));
        start = end + 1;
    }
    return spelled;
}

}  // namespace tarvel
