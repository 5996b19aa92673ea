// Small helpers for tests that work on real files in a temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvel::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

  private:
    std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating missing parent folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
// A file of `size` bytes (zeros), parents created.
void write_sized_file(const std::filesystem::path& path, std::uintmax_t size);
std::string read_file(const std::filesystem::path& path);

// A path (as UTF-8) inside a JSON string: Windows paths hold backslashes.
std::string json_path(const std::filesystem::path& path);

// Whether the tests may make symbolic links here: Wine refuses, and so does Windows without
// developer mode. Tests that are about links skip without them.
bool symlinks_supported();
inline constexpr const char* NO_SYMLINKS = "this system makes no symbolic links";

// Whether the tests run under Wine, whose Windows differs from the real one in small ways.
bool running_under_wine();

// `text` with the line ends of the system's text files: CR LF on Windows.
std::string host_lines(std::string text);

// The environment variable that names the user's home folder.
#ifdef _WIN32
inline constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
inline constexpr const char* HOME_VARIABLE = "HOME";
#endif

// Sets an environment variable for the life of the object (unset when `value` is nothing).
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace tarvel::testing
