/*
 * Reads facts about the running process and its user: environment variables, the home folder and
 * the mount table. What can't be found comes back as empty text or an empty list, not as an error.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/platform/platform.hpp"

namespace tarvel::platform {

namespace {

// mountinfo writes blanks, tabs, new lines and backslashes in paths as octal escapes.
std::string unescape_mount_field(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Needs three octal digits after the backslash, otherwise the backslash is kept as it is.
        // "\040" is 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

}  // namespace

std::string env_var(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string home_dir() {
    // An empty HOME counts as unset, and the user database is asked next.
    if (std::string home = env_var("HOME"); !home.empty()) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "";
}

std::vector<std::string> mount_points() {
    std::vector<std::string> points;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        // Fields: id, parent id, major:minor, root, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point;
        // Splitting at blanks works because those inside a path are still escaped, so unescaping
        // has to come after it.
        if (fields >> id >> parent >> device >> root >> mount_point) {
            points.push_back(unescape_mount_field(mount_point));
        }
    }
    return points;
}

}  // namespace tarvel::platform
