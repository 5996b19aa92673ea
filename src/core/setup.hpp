// What the set-up wizard and the Settings tab need below the window: finding Serato
// libraries, taking a picked folder as a library, and writing the first settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/config.hpp"

namespace tarvel {

// The Subcrates folders of the Serato libraries on the system's drives and in the home
// folder: libraries Serato has a database in first, then the others, each group by its text.
std::vector<std::string> find_serato_libraries();

// The same ranking over given Subcrates folders.
std::vector<std::string> rank_serato_libraries(std::vector<std::string> subcrates_folders);

// A picked folder taken as a Serato library.
struct PickedLibrary {
    std::string subcrates;  // the library's …/_Serato_/Subcrates folder, when accepted
    std::string problem;    // why the folder was refused, when not
};

// Accepts the _Serato_ folder, the folder that holds one, or a Subcrates folder inside a
// _Serato_ folder; the answer is a Subcrates folder that exists or can be made in an
// existing _Serato_ folder.
PickedLibrary pick_serato_library(const std::string& picked);

// What to tell the user, in one paragraph, when the library at `subcrates` belongs to Serato
// DJ 4, which keeps its crates in a database of its own; nothing for other libraries.
std::optional<std::string> serato4_warning(const std::string& subcrates);

// A folder path as the settings keep it: one kind of separator, "." and ".." resolved.
std::string normalized_folder(const std::string& path);

// Checks the settings as loading does (ConfigError with the problem) and writes them as the
// whole settings file.
void write_setup_settings(const Config& cfg);

}  // namespace tarvel
