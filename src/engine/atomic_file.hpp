// Whole-file writes that a crash or a full disk can never leave half done: the bytes go to a
// temporary file beside the target, which is then renamed over it.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvel {

// Throws std::filesystem::filesystem_error with the system's text; the old file is kept.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// A fresh temporary path beside `target`, recognised by is_temporary_file_name.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Whether a bare file name is one of the temporary files of write_file_atomically,
// which a crash may leave behind and which never count as content.
bool is_temporary_file_name(std::string_view name);

}  // namespace tarvel
