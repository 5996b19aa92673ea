// The operating system's services, behind one interface: one implementation per system
// (linux.cpp, windows.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::platform {

// The user's home folder ("" when it can't be found).
std::string home_dir();

// The value of an environment variable, "" when unset.
std::string env_var(const char* name);

// Mount points of the mounted file systems, in the mount table's order.
std::vector<std::string> mount_points();

// The running processes as text, one line per process holding its program name and command
// line; nothing when the list can't be had or reading it takes longer than `limit`.
std::optional<std::string> running_processes_text(std::chrono::milliseconds limit);

enum class EntryKind { file, folder, other };

// One entry of a folder listing; symbolic links are `other`, never followed.
struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::other;
    std::optional<std::uintmax_t> size;  // bytes, for the regular files that asked for it
};

// The entries of a folder in listing order, without "." and "..", or nothing when the folder
// can't be listed. A regular file whose name satisfies `wants_size` carries its size; one whose
// size, or any entry whose kind, can't be read is left out. Reads each size relative to the open
// folder, so a walk of a deep tree costs no lookup of the whole path per file.
std::optional<std::vector<FolderEntry>> list_folder(
    const std::string& path, const std::function<bool(std::string_view name)>& wants_size);

}  // namespace tarvel::platform
