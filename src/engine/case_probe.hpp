// Whether a folder's file system treats names that differ only by case as one name
// (NTFS, FAT and exFAT do, also when mounted on Linux).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarvel {

using CaseProbe = bool (*)(const std::filesystem::path& folder);

// Looks a name of the folder (or the folder's own name) up in the other case; writes nothing.
// A folder that can't be probed counts as case-sensitive.
bool folder_ignores_case(const std::filesystem::path& folder);

// What looking `name`, an entry of `folder`, up in the other case tells of the folder: whether
// it ignores case; nothing when the name has no letters. `listed` says whether a name is one of
// the folder's entries, as a listing just before found them: two entries, one for each
// spelling, tell that it respects case.
std::optional<bool> name_tells_case(const std::filesystem::path& folder, const std::string& name,
                                    const std::function<bool(const std::string&)>& listed);

// An absolute, normalised path (a record text) with every segment spelled as its folder stores
// it, where the file system ignores case: "C:\USERS\ME\MUSIC" gives "C:\Users\Me\Music". A
// segment found under its own spelling, or not found at all, stays as written.
std::string stored_spelling(const std::string& path);

}  // namespace tarvel
