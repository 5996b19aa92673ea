// The operating system's services, behind one interface: one implementation per system
// (platform/linux/, platform/windows/).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarvel::platform {

// The user's home folder ("" when it can't be found).
std::string home_dir();

// The value of an environment variable, "" when unset.
std::string env_var(const char* name);

// Mount points of the mounted file systems, in the mount table's order (the drive roots on
// Windows).
std::vector<std::string> mount_points();

// The running processes as text, one line per process holding its program's names and none of
// its other arguments: on Linux the recorded name, the program file's and the first argument's
// base names; on Windows the image name alone, such as "Serato DJ Pro.exe". Nothing when the list
// can't be had or reading it takes longer than `limit`.
std::optional<std::string> running_processes_text(std::chrono::milliseconds limit);

// The kind of a drive, with the values of the Windows API's drive types.
enum class DriveType {
    unknown = 0,      // the query failed
    no_root_dir = 1,  // the drive is not present
    removable = 2,
    fixed = 3,
    remote = 4,
    cdrom = 5,
    ramdisk = 6,
};

// The drives present, sorted. On Windows a drive is its letter ("E"); on Linux it is the mount
// point of a file system mounted below /media, /run/media or /mnt. Empty when the query fails.
std::vector<std::string> get_logical_drives();

// A drive's type: `unknown` when the query fails, `no_root_dir` when the drive is not present.
DriveType drive_type(const std::string& drive);

// The drive's root folder: "E:\" on Windows, the mount point itself on Linux.
std::string drive_root(const std::string& drive);

// Autostart at the user's login: the Run key value on Windows, an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/tarvel-pro.desktop) elsewhere. Failures throw
// std::filesystem::filesystem_error.

// Whether the autostart entry starts `exe_path`; an entry left by a copy elsewhere does not
// count (switching on replaces it).
bool autostart_enabled(const std::string& exe_path);

// Writes the entry that starts `exe_path` (replacing any earlier one), or removes it; removing
// an entry that does not exist is no error.
void set_autostart(bool enabled, const std::string& exe_path);

// The absolute path of the running program.
std::string executable_path();

// Opens a folder or file with the program the desktop associates with it, without a shell
// and without waiting for that program. Throws std::system_error when it can't be started.
void open_path(const std::string& path);

// Folder listings.

// What tells one version of a file's contents from another without reading them: its size and
// modification time and, where the system keeps them, its file number and status-change time
// (which no program can set back). Times are nanoseconds since the epoch.
struct FileVersion {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;    // 0 where the system has none
    std::uint64_t file_number = 0;  // 0 where the system has none
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

enum class EntryKind { file, folder, other };

// One entry of a folder listing; symbolic links are `other`, never followed.
struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::other;
    std::optional<FileVersion> version;  // for the regular files that asked for it
};

// The entries of a folder in listing order, without "." and "..", or nothing when the folder
// can't be listed (the cause then in `error`, when given). A regular file whose name satisfies
// `wants_version` carries its version (as file_version() gives it); one whose version, or any
// entry whose kind, can't be read is left out. Reads each version relative to the open folder,
// so a walk of a deep tree costs no lookup of the whole path per file. Every folder listing goes
// through here: the C library's listing on Windows cannot list a folder whose path is longer than
// 260 characters.
std::optional<std::vector<FolderEntry>> list_folder(
    const std::string& path, const std::function<bool(std::string_view name)>& wants_version = {},
    std::error_code* error = nullptr);

// Whether list_folder() would list the folder, told without listing it.
bool folder_listable(const std::string& path);

// The text of a path for a library that opens files by a UTF-8 name itself (libzip): on Windows
// the long-path form of an absolute path, so that one of 260 characters and more opens.
std::string library_path_text(const std::string& path);

// Removes a file, or a folder with everything in it; links are removed themselves, never what
// they point to. Nothing there is no error. Whether nothing is left.
bool remove_tree(const std::string& path);

// Advisory file locks shared by every process on the computer: a lock lasts until its handle is
// closed or the process ends, however it ends. Two handles conflict even within one process.

#ifdef _WIN32
using LockHandle = void*;  // HANDLE
#else
using LockHandle = int;
#endif

// Opens the lock file at `path`, creating it when missing, without taking the lock. Throws
// std::filesystem::filesystem_error.
LockHandle open_lock_file(const std::string& path);
// Takes the exclusive lock: with `wait`, as long as it takes; otherwise only when no other
// handle holds it now. Whether it was taken; other failures throw std::system_error.
bool lock_file(LockHandle handle, bool wait);
// Closes the handle, which gives up its lock.
void close_lock_file(LockHandle handle) noexcept;

// The version of a regular file, not following a symbolic link; nothing for anything else or
// when it can't be read.
std::optional<FileVersion> file_version(const std::string& path);

// The system's wall clock in the unit of FileVersion's times.
std::int64_t wall_clock_ns();

}  // namespace tarvel::platform

namespace tarvel::platform {

// An incremental SHA-1 digest from the system's cryptography library (OpenSSL, or BCrypt on
// Windows). Failures of the library throw std::runtime_error.
class Sha1 {
  public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    using Digest = std::array<unsigned char, 20>;

    void update(std::string_view bytes);
    // The digest of everything given; ends the digest.
    Digest digest();
    // The same as 40 lower-case hex digits.
    std::string hex_digest();

  private:
    struct Context;

    std::unique_ptr<Context> context_;
};

}  // namespace tarvel::platform
