#include "engine/case_probe.hpp"

#include <fstream>
#include <system_error>

#include "engine/atomic_file.hpp"

namespace tarvel {

bool folder_ignores_case(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const fs::path probe = temporary_path_for(folder / "case-probe");
    {
        std::ofstream create(probe);
        if (!create) return false;
    }
    std::string upper = probe.filename().string();
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::error_code error;
    const bool ignores = fs::exists(fs::symlink_status(folder / upper, error));
    fs::remove(probe, error);
    return ignores;
}

}  // namespace tarvel
