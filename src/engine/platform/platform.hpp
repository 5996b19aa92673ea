// The operating system's services, behind one interface: one implementation per system
// (linux.cpp, windows.cpp).
#pragma once

#include <chrono>
#include <optional>
#include <string>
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

}  // namespace tarvel::platform

namespace tarvel::platform {

// Autostart at the user's login: the Run key value on Windows, an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/tarvel-pro.desktop) elsewhere. Failures throw
// std::filesystem::filesystem_error.

// Whether an autostart entry exists, whatever program it starts.
bool autostart_enabled();

// Writes the entry that starts `exe_path` (replacing any earlier one), or removes it; removing
// an entry that does not exist is no error.
void set_autostart(bool enabled, const std::string& exe_path);

// The absolute path of the running program.
std::string executable_path();

}  // namespace tarvel::platform
