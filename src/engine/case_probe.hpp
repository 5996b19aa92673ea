// Whether a folder's file system treats names that differ only by case as one name
// (NTFS, FAT and exFAT do, also when mounted on Linux).
#pragma once

#include <filesystem>

namespace tarvel {

using CaseProbe = bool (*)(const std::filesystem::path& folder);

// Looks a name of the folder (or the folder's own name) up in the other case; writes nothing.
// A folder that can't be probed counts as case-sensitive.
bool folder_ignores_case(const std::filesystem::path& folder);

}  // namespace tarvel
