// The log file that every Tarvel process of the user appends to, and the console beside it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace tarvel::platform {

// Opens the log file for appending, creating it when missing. Throws
// std::filesystem::filesystem_error.
std::FILE* open_shared_log(const std::filesystem::path& path);

// Appends one line to a file opened by open_shared_log and flushes it. The line lands whole at
// the end even while other processes append to the same file.
void append_line(std::FILE* file, std::string_view line);

// Whether the process has a standard output to write to (a program started without a console
// has none).
bool has_standard_output();

}  // namespace tarvel::platform
