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
