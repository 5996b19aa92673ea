// Whether a folder's file system treats names that differ only by case as one name
// (NTFS, FAT and exFAT do, also when mounted on Linux).
#pragma once

#include <filesystem>

namespace tarvel {

using CaseProbe = bool (*)(const std::filesystem::path& folder);

// Creates and removes a small probe file; a folder that can't be probed counts as
// case-sensitive.
bool folder_ignores_case(const std::filesystem::path& folder);

}  // namespace tarvel
