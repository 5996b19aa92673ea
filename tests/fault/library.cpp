/*
 * Gives the fault tests a throwaway music library, runs of the real program on it, and file
 * systems mounted for a single test. Library writes the settings and tracks, starts the program
 * with APPDATA pointing into its own folders, and reads back the crates and archives; its plan()
 * works out from the same settings what a sync should write. A mount that cannot be made leaves
 * its reason in `error`, so that a test can skip or fall back to the disk. Mounts have to be made
 * before a Library that lives on them, and their destructors undo them.
 */
#include "fault/library.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/config.hpp"
#include "engine/crates.hpp"
#include "engine/sync/plan.hpp"
#include "support/files.hpp"

namespace tarvel::testing {

// Hands the folder back so that a member initialiser can create a mount point and pass it on in
// one expression.
std::filesystem::path made_folder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return folder;
}

// Spreads the folders over groups of a hundred: 5 gives "G00/F0005" and 1234 gives "G12/F1234".
std::string numbered_folder_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "G%02d/F%04d", i / 100, i);
    return name;
}

namespace fs = std::filesystem;

// `app` is built from `appdata`, which therefore has to be declared before it. The Subcrates
// folder is not created here.
Library::Library(const fs::path& music_home, const fs::path& data_home)
    : music(music_home / "Music"),
      appdata(data_home / "appdata"),
      app(appdata / "Tarvel Pro"),
      subcrates(data_home / "_Serato_" / "Subcrates") {
    fs::create_directories(music);
    fs::create_directories(app);
}

// `extra` holds further JSON members without braces, such as "snapshot_limit": 4. Paths go into
// the text unescaped, so they must hold no quote or backslash.
void Library::configure(const std::string& extra) const {
    write_file(app / "config.json",
               R"({"roots": [{"path": ")" + music.string() + R"(", "as_crate": false}], )" +
                   R"("serato_subcrates": ")" + subcrates.string() + R"(", )" +
                   R"("min_file_size": 0, "serato_processes": ["NoPlayerRunsUnderThisName"])" +
                   (extra.empty() ? "" : ", " + extra) + "}");
}

void Library::add_track(const std::string& relative, std::size_t size) const {
    write_sized_file(music / relative, size);
}

ProcessResult Library::tarvel(const std::vector<std::string>& args) const {
    return run_process(TARVEL_BINARY, args, {{"APPDATA", appdata.string()}});
}

BackgroundProcess Library::start_tarvel(const std::vector<std::string>& args) const {
    return BackgroundProcess(TARVEL_BINARY, args, {{"APPDATA", appdata.string()}});
}

// Scans the music folder as it is now, so call it after the tracks have changed.
Library::Plan Library::plan() const {
    const Config cfg = config_from_json(Json::parse(read_file(app / "config.json")), "config.json");
    Plan plan;
    for (const auto& [name, tracks] : build_plan_from_roots(cfg).plan) {
        // `first` is empty only until the first entry, so it keeps the crate that leads the plan's
        // own order; the crash test watches that file to time the first write.
        if (plan.first.empty()) plan.first = crate_file_name(name);
        plan.crates[crate_file_name(name)] = build_crate_bytes(tracks);
    }
    return plan;
}

// Looks at the top level only and does not follow symbolic links. Throws if the folder does not
// exist.
FolderFiles Library::subcrates_files() const {
    FolderFiles files;
    for (const fs::directory_entry& entry : fs::directory_iterator(subcrates)) {
        if (fs::is_regular_file(entry.symlink_status())) {
            files[entry.path().filename().string()] = read_file(entry.path());
        }
    }
    return files;
}

std::vector<fs::path> Library::snapshot_archives() const {
    std::vector<fs::path> archives;
    // Iterating over a missing folder would throw, and there may be no builds yet.
    if (!fs::exists(app / "builds")) return archives;
    for (const fs::directory_entry& build : fs::directory_iterator(app / "builds")) {
        if (fs::exists(build.path() / "Subcrates.zip")) {
            archives.push_back(build.path() / "Subcrates.zip");
        }
    }
    return archives;
}

bool archive_is_sound(const fs::path& archive) {
    // unzip takes an archive without entries for a warning; its end record alone is sound.
    const std::string end_record_alone = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // The end record is 4 + 18 = 22 bytes. A file of that size has to match it exactly; any other
    // goes to unzip, where even a warning counts as unsound.
    if (fs::file_size(archive) == end_record_alone.size()) {
        return read_file(archive) == end_record_alone;
    }
    return run_process("/usr/bin/unzip", {"-tqq", archive.string()}).status == 0;
}

TmpfsMount::TmpfsMount(const fs::path& where, std::size_t bytes) : where_(where) {
    if (::geteuid() != 0) {
        error = "mounting a tmpfs needs root";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        error = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
}

TmpfsMount::~TmpfsMount() {
    // MNT_DETACH takes the mount away even while something still has a file open on it.
    if (mounted()) ::umount2(where_.c_str(), MNT_DETACH);
}

void TmpfsMount::unmount() {
    if (!mounted()) return;
    // Without MNT_DETACH a file system in use refuses to go, and the caller hears of it.
    // `unmounted_` is set only after success.
    if (::umount2(where_.c_str(), 0) != 0) {
        throw std::runtime_error(std::string("cannot unmount: ") + std::strerror(errno));
    }
    unmounted_ = true;
}

BindMount::BindMount(const fs::path& source, const fs::path& where) : where_(where) {
    if (::geteuid() != 0) {
        error = "a bind mount needs root";
    } else if (::mount(source.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        error = std::string("cannot bind mount: ") + std::strerror(errno);
    }
}

BindMount::~BindMount() {
    if (mounted()) ::umount2(where_.c_str(), MNT_DETACH);
}

ExfatMount::ExfatMount(const fs::path& image, const fs::path& where) : where_(where) {
    if (::geteuid() != 0) {
        error = "mounting an exFAT image needs root";
        return;
    }
    for (const char* tool : {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse"}) {
        if (!fs::exists(tool)) {
            error = std::string(tool) + " is missing (packages exfatprogs, exfat-fuse)";
            return;
        }
    }
    if (!fs::exists("/dev/fuse")) {
        error = "no /dev/fuse";
        return;
    }
    // The image starts empty and is then stretched to 16 MiB, without writing out its content.
    write_sized_file(image, 0);
    fs::resize_file(image, 16 * 1024 * 1024);
    if (run_process("/usr/sbin/mkfs.exfat", {image.string()}).status != 0) {
        error = "mkfs.exfat failed";
        return;
    }
    const ProcessResult loop = run_process("/usr/sbin/losetup", {"-f", "--show", image.string()});
    if (loop.status != 0) {
        error = "no loop device: " + loop.err;
        return;
    }
    // losetup prints the device it picked and a line break, so "/dev/loop3\n" becomes
    // "/dev/loop3". It is stored before the mount is tried, so the destructor frees the device
    // even when mounting fails.
    loop_device_ = loop.out.substr(0, loop.out.find('\n'));
    const ProcessResult mount =
        run_process("/usr/sbin/mount.exfat-fuse", {loop_device_, where.string()});
    if (mount.status != 0) error = "mount.exfat-fuse failed: " + mount.err;
}

ExfatMount::~ExfatMount() {
    // The file system has to go before the loop device under it is detached.
    if (mounted()) run_process("/usr/bin/umount", {where_.string()});
    if (!loop_device_.empty()) run_process("/usr/sbin/losetup", {"-d", loop_device_});
}

// Leaves the file "filler" behind; tests shrink or remove it to make room again.
void fill_file_system(const fs::path& folder) {
    const fs::path filler = folder / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + filler.string());
    const std::string chunk(4096, 'f');
    // Page-sized writes first, then single bytes for whatever a partial page still holds.
    for (std::size_t size = chunk.size(); size > 0; size = size == 1 ? 0 : 1) {
        // `size` goes 4096, 1, 0. A short or failed write ends each pass, so the single bytes take
        // up what a whole chunk no longer fits into.
        while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(fd);
}

}  // namespace tarvel::testing
