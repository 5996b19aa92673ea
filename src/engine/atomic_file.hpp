// Whole-file writes that a crash or a full disk can never leave half done: the bytes go to a
// temporary file with a short random name in a hidden staging folder beside the target, which
// is then renamed over the target. The short name keeps every target name that fits the file
// system writable, and the folder keeps temporaries apart from anything named like them.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvel {

// The hidden folder inside Subcrates (and beside every other file written) where files are
// prepared before they are moved in: on the same volume, so the move is a rename, and out of
// sight of Serato, which reads crate files only. Removed again once it is empty.
inline constexpr std::string_view kStagingFolderName = ".tarvel-staging";

// Throws std::filesystem::filesystem_error with the system's text; the old file is kept.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);
// The same for bytes in pieces, written one after the other: a large file need not be put
// together in memory first.
void write_file_atomically(const std::filesystem::path& target,
                           std::span<const std::string_view> pieces);

// Writes a group of files with the same guarantee: every file is staged beside its target, then
// the group is flushed (a large one with one flush of its file system instead of one per file),
// then each is moved into place. Staged files not committed are removed.
class AtomicFileBatch {
  public:
    AtomicFileBatch() = default;
    ~AtomicFileBatch();
    AtomicFileBatch(const AtomicFileBatch&) = delete;
    AtomicFileBatch& operator=(const AtomicFileBatch&) = delete;

    // Writes the bytes to a temporary file in the staging folder beside `target`; the target is
    // not touched.
    // Throws std::filesystem::filesystem_error.
    void stage(const std::filesystem::path& target, std::string_view bytes);
    // Makes everything staged durable. Throws std::filesystem::filesystem_error.
    void flush();
    // Renames a staged file over its target. Throws std::filesystem::filesystem_error; the
    // staged file then goes. The staging folder goes with the batch, once empty.
    void commit(const std::filesystem::path& target);

  private:
    // Target -> temporary, by the target's own text: comparing paths part by part would cost
    // more than writing a small file.
    std::unordered_map<std::filesystem::path::string_type, std::filesystem::path> staged_;
    // The staging folders used, each flushed once and removed at the end once empty.
    std::vector<std::filesystem::path> staging_folders_;
};

// The staging folder for files written into `folder`.
std::filesystem::path staging_folder(const std::filesystem::path& folder);

// A fresh short path in the staging folder beside `target`; neither is created.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Removes the regular files in the staging folder of `folder` that were last written more than
// `age` ago, then the staging folder itself when that left it empty: a crash or a kill leaves
// them behind, while a younger one may belong to a write still under way in another process.
// One that can't be removed stays. Gives how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::chrono::minutes age = std::chrono::hours(1));

}  // namespace tarvel
