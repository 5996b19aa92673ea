// A music library, its Subcrates folder and an application folder on real disks, and the built
// program run on them as a child process: the ground the fault tests stand on.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace tarvel::testing {

// Crate (or other) file name -> bytes, for the regular files directly in a folder.
using FolderFiles = std::map<std::string, std::string>;

// The folder, created with its parents: a mount point for a disk of the test's own.
std::filesystem::path made_folder(const std::filesystem::path& folder);

// "G01/F0123" for 123: many folders, a hundred to a group.
std::string numbered_folder_name(int i);

class Library {
  public:
    // The music lies under `music_home`; the Subcrates folder and the application folder
    // under `data_home`, so a test can put them on a file system of its own.
    Library(const std::filesystem::path& music_home, const std::filesystem::path& data_home);

    // Writes config.json: the music folder as the one root, a player name no process has,
    // every file of an audio type counted whatever its size. `extra` is more JSON members.
    void configure(const std::string& extra = "") const;
    void add_track(const std::string& relative, std::size_t size = 1) const;

    ProcessResult tarvel(const std::vector<std::string>& args) const;
    // Starts the program in the background, its output discarded.
    BackgroundProcess start_tarvel(const std::vector<std::string>& args) const;

    // The crate files the engine plans for the music as it is now, and the one it writes
    // first.
    struct Plan {
        FolderFiles crates;
        std::string first;
    };
    Plan plan() const;
    // Regular files in the Subcrates folder; links and folders are left out.
    FolderFiles subcrates_files() const;
    // Every "Subcrates.zip" under the builds folder.
    std::vector<std::filesystem::path> snapshot_archives() const;

    std::filesystem::path music;
    std::filesystem::path appdata;
    std::filesystem::path app;  // the application folder inside `appdata`
    std::filesystem::path subcrates;
};

// Whether a zip archive opens and every entry reads back with the right CRC (unzip -t).
bool archive_is_sound(const std::filesystem::path& archive);

// A tmpfs of `bytes` mounted on an existing folder for the life of the object. Needs root;
// `error` says why it could not be mounted.
class TmpfsMount {
  public:
    TmpfsMount(const std::filesystem::path& where, std::size_t bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return error.empty() && !unmounted_; }
    // Unmounts it now, as pulling a drive out does: the bare folder stays.
    void unmount();
    std::string error;

  private:
    std::filesystem::path where_;
    bool unmounted_ = false;
};

// `source`'s folder tree also seen at the existing folder `where`, for the life of the object:
// a drive that appears with its files all at once when plugged in. Needs root.
class BindMount {
  public:
    BindMount(const std::filesystem::path& source, const std::filesystem::path& where);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool mounted() const { return error.empty(); }
    std::string error;

  private:
    std::filesystem::path where_;
};

// A fresh exFAT image mounted through exfat-fuse on an existing folder for the life of the
// object: a case-insensitive drive whose two spellings of a name report different inodes.
// Needs root, a loop device and FUSE; `error` says why it could not be mounted.
class ExfatMount {
  public:
    ExfatMount(const std::filesystem::path& image, const std::filesystem::path& where);
    ~ExfatMount();
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    bool mounted() const { return error.empty(); }
    std::string error;

  private:
    std::filesystem::path where_;
    std::string loop_device_;
};

// Fills the file system holding `folder` with one file until no byte is left.
void fill_file_system(const std::filesystem::path& folder);

}  // namespace tarvel::testing
