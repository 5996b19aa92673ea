#include "engine/case_probe.hpp"

#include <optional>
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

// Whether `path` can be reached under its name in the other case; nothing when the name has
// no letters to swap.
std::optional<bool> reachable_in_other_case(const fs::path& path) {
    const auto swapped = swapped_case(path.filename().string());
    if (!swapped) return std::nullopt;
    std::error_code error;
    const fs::path other = path.parent_path() / *swapped;
    if (!fs::exists(fs::symlink_status(other, error))) return false;
    return fs::equivalent(path, other, error) && !error;
}

}  // namespace

bool folder_ignores_case(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (const auto answer = reachable_in_other_case(entry->path())) return *answer;
    }
    if (error) return false;
    fs::path self = folder.lexically_normal();
    if (self.filename().empty()) self = self.parent_path();  // "Subcrates/" names Subcrates
    return reachable_in_other_case(self).value_or(false);
}

}  // namespace tarvel
