// Single-file operations on paths of any length: on Windows each takes the long-path form
// ("\\?\C:\..."), so that a path of 260 characters and more works whatever the system's
// LongPathsEnabled setting. std::filesystem stays for path arithmetic and for paths known to be
// short. Failures throw std::filesystem::filesystem_error unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

namespace tarvel::platform {

enum class PathKind {
    missing,  // nothing there (nor anything a followed link leads to)
    file,     // a regular file
    folder,
    link,     // a symbolic link (on Windows any reparse point), not followed
    other,    // a FIFO, a device, a socket
    unknown,  // the system could not tell (no access, a drive not ready)
};

enum class Links { followed, kept };

struct PathStatus {
    PathKind kind = PathKind::missing;
    std::uint64_t size = 0;        // of a regular file
    std::int64_t modified_ns = 0;  // nanoseconds since the epoch
};

// What is at `path`, with its links followed or taken as they are; `unknown` with the cause in
// `error` when it can't be told.
PathStatus path_status(const std::filesystem::path& path, Links links,
                       std::error_code* error = nullptr);

// Whether anything is at `path`, a link leading nowhere included; no when it can't be told.
bool path_taken(const std::filesystem::path& path);

// Whether `path` is a folder, or a regular file, or a link to one.
bool is_folder(const std::filesystem::path& path);
bool is_file(const std::filesystem::path& path);

// What tells a folder from another one that takes its path later: its volume and its number
// there, links followed. Nothing for anything but a folder, or when it can't be read.
struct FolderIdentity {
    std::uint64_t volume = 0;
    std::uint64_t number = 0;
    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& path);

// A regular file open for reading, following links; anything else in its place (a folder, a
// FIFO, a device) is refused without waiting for it. On Windows others may replace or delete
// the file meanwhile, and opening one that another process is replacing waits up to two
// seconds for it.
class InputFile {
  public:
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size of the open file now.
    std::uint64_t size() const;
    // Reads up to `size` bytes into `into`; 0 only at the end of the file.
    std::size_t read(char* into, std::size_t size);

  private:
#ifdef _WIN32
    void* handle_;  // HANDLE
#else
    int fd_;
#endif
    std::filesystem::path path_;
};

// The whole file, read to its end even when it grew after it was opened, into `bytes` (whose
// memory is reused). A file larger than `max_bytes` is not read: the error's code is then
// std::errc::file_too_large.
void read_file(const std::filesystem::path& path, std::string& bytes,
               std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());
std::string read_file(const std::filesystem::path& path,
                      std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// Creates the folder and every missing folder above it; a folder there already is no error.
void create_folders(const std::filesystem::path& folder);

// Creates one folder in a folder that exists. The system's error when it can't;
// std::errc::file_exists when the name is taken (by anything).
std::error_code create_folder(const std::filesystem::path& folder);

// Removes a folder when it is empty; a link is left alone. Whether it went.
bool remove_empty_folder(const std::filesystem::path& folder);

}  // namespace tarvel::platform
