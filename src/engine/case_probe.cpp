#include "engine/case_probe.hpp"

#include <optional>
#include <set>
#include <string>
#include <system_error>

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

// Whether an entry of `folder` (one of `names`, its listing) is found under its name in the
// other case. Only the lookup tells: on some case-insensitive drives (exFAT through FUSE) the
// two spellings report different inode numbers. Nothing when the name has no letters to swap.
std::optional<bool> found_in_other_case(const fs::path& folder, const std::string& name,
                                        const std::set<std::string>& names) {
    const auto swapped = swapped_case(name);
    if (!swapped) return std::nullopt;
    if (names.count(*swapped)) return false;  // two entries, one for each spelling
    std::error_code error;
    return fs::exists(fs::symlink_status(folder / *swapped, error));
}

// The names in a folder's listing; nothing when it can't be listed.
std::optional<std::set<std::string>> listed_names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        names.insert(entry->path().filename().string());
    }
    if (error) return std::nullopt;
    return names;
}

}  // namespace

bool folder_ignores_case(const fs::path& folder) {
    const auto names = listed_names(folder);
    if (!names) return false;
    for (const std::string& name : *names) {
        if (const auto answer = found_in_other_case(folder, name, *names)) return *answer;
    }
    fs::path self = folder.lexically_normal();
    if (self.filename().empty()) self = self.parent_path();  // "Subcrates/" names Subcrates
    const auto siblings = listed_names(self.parent_path());
    if (!siblings) return false;
    return found_in_other_case(self.parent_path(), self.filename().string(), *siblings)
        .value_or(false);
}

}  // namespace tarvel
