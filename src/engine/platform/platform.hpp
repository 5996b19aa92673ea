// The operating system's services, behind one interface: one implementation per system
// (linux.cpp, windows.cpp).
#pragma once

#include <string>
#include <vector>

namespace tarvel::platform {

// The user's home folder ("" when it can't be found).
std::string home_dir();

// The value of an environment variable, "" when unset.
std::string env_var(const char* name);

// Mount points of the mounted file systems, in the mount table's order.
std::vector<std::string> mount_points();

}  // namespace tarvel::platform
