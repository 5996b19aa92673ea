// Autostart through an XDG autostart entry, which desktop sessions run at login.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "engine/atomic_file.hpp"
#include "engine/platform/platform.hpp"

namespace tarvel::platform {

namespace {

std::filesystem::path autostart_entry_path() {
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    std::filesystem::path config = env_var("XDG_CONFIG_HOME");
    if (!config.is_absolute()) {
        const std::string home = home_dir();
        if (home.empty()) {
            throw std::filesystem::filesystem_error(
                "cannot find the user's config folder: no home folder",
                std::error_code(ENOENT, std::generic_category()));
        }
        config = std::filesystem::path(home) / ".config";
    }
    return config / "autostart" / "tarvel-pro.desktop";
}

// One argument of an Exec key: double-quoted, with the characters that stay special inside
// the quotes escaped, and "%" doubled because it starts a field code.
std::string quoted_exec_argument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// The escapes of a desktop entry string value, which readers undo before they split the Exec
// key into arguments (so one backslash of an argument ends up as four in the file).
std::string escaped_string_value(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped.push_back(c);
        }
    }
    return escaped;
}

std::string exec_line(const std::string& exe_path) {
    return "Exec=" + escaped_string_value(quoted_exec_argument(exe_path));
}

std::string desktop_entry(const std::string& exe_path) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tarvel Pro\n"
           "Comment=Serato crate autobot\n" +
           exec_line(exe_path) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace

bool autostart_enabled(const std::string& exe_path) {
    std::ifstream entry(autostart_entry_path(), std::ios::binary);
    const std::string wanted = exec_line(exe_path);
    for (std::string line; std::getline(entry, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == wanted) return true;
    }
    return false;
}

void set_autostart(bool enabled, const std::string& exe_path) {
    const std::filesystem::path entry = autostart_entry_path();
    if (!enabled) {
        std::filesystem::remove(entry);
        return;
    }
    std::filesystem::create_directories(entry.parent_path());
    write_file_atomically(entry, desktop_entry(exe_path));
}

std::string executable_path() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace tarvel::platform
