#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include <memory>
#include <sstream>

#include "engine/platform/linux/drive_type.hpp"
#include "engine/platform/platform.hpp"

namespace tarvel::platform {

namespace {

// mountinfo writes blanks, tabs, new lines and backslashes in paths as octal escapes.
std::string unescape_mount_field(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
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
        if (fields >> id >> parent >> device >> root >> mount_point) {
            points.push_back(unescape_mount_field(mount_point));
        }
    }
    return points;
}

namespace {

// A process that ends while its files are read makes the reads fail (ESRCH); its texts are
// then empty. (The stream library would throw for a failed read.)
std::string read_proc_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            text.clear();
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// The last segment of a Linux or a Windows path (Wine shows "C:\\...\\Player.exe").
std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_process_id(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// A program run through Wine shows its .exe name in comm (cut to 15 bytes) and in full in
// its first argument, so both go into the text, with the base name of the program file.
std::optional<std::string> running_processes_text(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc", error);
    if (error) return std::nullopt;
    std::string text;
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        if (error || std::chrono::steady_clock::now() > deadline) return std::nullopt;
        if (!is_process_id(entries->path().filename().string())) continue;
        std::string comm = read_proc_file(entries->path() / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        // Only the program's own names count, never its other arguments: an editor open on
        // "Serato DJ Pro setlist.txt" is not Serato.
        const std::string cmdline = read_proc_file(entries->path() / "cmdline");
        std::error_code unreadable;
        const std::string exe =
            std::filesystem::read_symlink(entries->path() / "exe", unreadable).string();
        text.append(comm).append("\t").append(base_name(exe)).append("\t");
        text.append(base_name(cmdline.substr(0, cmdline.find('\0')))).append("\n");
    }
    if (error) return std::nullopt;
    return text;
}

namespace {

FileVersion version_of(const struct stat& info) {
    const auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return FileVersion{static_cast<std::uint64_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim),
                       static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::optional<std::vector<FolderEntry>> list_folder(
    const std::string& path, const std::function<bool(std::string_view name)>& wants_version,
    std::error_code* error) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) {
        if (error) *error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    const int fd = ::dirfd(dir.get());
    std::vector<FolderEntry> entries;
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        bool have_info = false;
        unsigned char type = item->d_type;
        if (type == DT_UNKNOWN) {  // file systems that don't say in the listing
            if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            have_info = true;
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
        }
        FolderEntry entry{std::string(name),
                          type == DT_REG   ? EntryKind::file
                          : type == DT_DIR ? EntryKind::folder
                                           : EntryKind::other,
                          std::nullopt};
        if (entry.kind == EntryKind::file && wants_version && wants_version(name)) {
            if (!have_info && ::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            entry.version = version_of(info);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool folder_listable(const std::string& path) {
    DIR* const dir = ::opendir(path.c_str());
    if (!dir) return false;
    ::closedir(dir);
    return true;
}

std::string library_path_text(const std::string& path) {
    return path;
}

bool remove_tree(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

std::optional<FileVersion> file_version(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return version_of(info);
}

std::int64_t wall_clock_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace tarvel::platform

namespace tarvel::platform {

namespace {

struct MountedFileSystem {
    std::string mount_point;
    std::string device;  // "major:minor"
    std::string fs_type;
    std::string source;
};

// Fields: id, parent id, major:minor, root, mount point, options, optional fields ending
// with "-", then type, source and super options.
std::optional<MountedFileSystem> parse_mountinfo_line(const std::string& line) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point, options, field;
    if (!(fields >> id >> parent >> device >> root >> mount_point >> options)) return std::nullopt;
    while (fields >> field && field != "-") {
    }
    std::string fs_type, source;
    if (field != "-" || !(fields >> fs_type >> source)) return std::nullopt;
    return MountedFileSystem{unescape_mount_field(mount_point), device, fs_type,
                             unescape_mount_field(source)};
}

// Nothing when the table can't be read.
std::optional<std::vector<MountedFileSystem>> mounted_file_systems() {
    std::ifstream table("/proc/self/mountinfo");
    if (!table) return std::nullopt;
    std::vector<MountedFileSystem> mounts;
    std::string line;
    while (std::getline(table, line)) {
        if (auto mount = parse_mountinfo_line(line)) mounts.push_back(std::move(*mount));
    }
    return mounts;
}

bool is_drive_mount_point(const std::string& mount_point) {
    for (std::string_view base : {"/media/", "/run/media/", "/mnt/"}) {
        if (mount_point.starts_with(base) && mount_point.size() > base.size()) return true;
    }
    return false;
}

// The removable flag of a block device, or of the disk that holds a partition.
std::optional<bool> removable_flag(const std::string& device) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path node = fs::canonical(fs::path("/sys/dev/block") / device, error);
    if (error) return std::nullopt;
    for (const fs::path& folder : {node, node.parent_path()}) {
        std::ifstream flag(folder / "removable");
        char value = 0;
        if (flag >> value) return value == '1';
    }
    return std::nullopt;
}

// File systems such as btrfs or fuseblk show an anonymous device number in the mount table;
// their source names the real block device.
bool is_removable(const MountedFileSystem& mount) {
    if (auto flag = removable_flag(mount.device)) return *flag;
    struct stat source {};
    if (::stat(mount.source.c_str(), &source) == 0 && S_ISBLK(source.st_mode)) {
        const std::string device =
            std::to_string(major(source.st_rdev)) + ":" + std::to_string(minor(source.st_rdev));
        if (auto flag = removable_flag(device)) return *flag;
    }
    return false;
}

}  // namespace

DriveType drive_type_of(const std::string& fs_type, bool removable_device) {
    static const std::set<std::string> remote = {
        "nfs",        "nfs4",        "cifs",        "smb3",      "smbfs",     "sshfs",
        "fuse.sshfs", "9p",          "afs",         "ceph",      "glusterfs", "fuse.glusterfs",
        "davfs",      "fuse.davfs2", "fuse.rclone", "fuse.s3fs", "ncpfs",     "fuse.gvfsd-fuse"};
    if (remote.count(fs_type)) return DriveType::remote;
    if (fs_type == "iso9660" || fs_type == "udf") return DriveType::cdrom;
    if (fs_type == "tmpfs" || fs_type == "ramfs") return DriveType::ramdisk;
    return removable_device ? DriveType::removable : DriveType::fixed;
}

std::vector<std::string> get_logical_drives() {
    const auto mounts = mounted_file_systems();
    if (!mounts) return {};
    std::set<std::string> drives;
    for (const MountedFileSystem& mount : *mounts) {
        if (is_drive_mount_point(mount.mount_point)) drives.insert(mount.mount_point);
    }
    return {drives.begin(), drives.end()};
}

DriveType drive_type(const std::string& drive) {
    const auto mounts = mounted_file_systems();
    if (!mounts) return DriveType::unknown;
    // A later mount on the same point hides the earlier ones.
    for (auto mount = mounts->rbegin(); mount != mounts->rend(); ++mount) {
        if (mount->mount_point == drive) return drive_type_of(mount->fs_type, is_removable(*mount));
    }
    return DriveType::no_root_dir;
}

std::string drive_root(const std::string& drive) {
    return drive;
}

}  // namespace tarvel::platform
