// Whole-file writes that a crash or a full disk can never leave half done: the bytes go to a
// temporary file beside the target, which is then renamed over it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string_view>

namespace tarvel {

// The hidden folder inside Subcrates where files are prepared before they are moved in: on the
// same volume, so the move is a rename, and out of sight of Serato, which reads crate files only.
inline constexpr std::string_view kStagingFolderName = ".tarvel-staging";

// Throws std::filesystem::filesystem_error with the system's text; the old file is kept.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Writes a group of files with the same guarantee, flushing the file system once for the
// whole group instead of once per file: every file is staged beside its target, then the
// group is flushed, then each is moved into place. Staged files not committed are removed.
class AtomicFileBatch {
  public:
    AtomicFileBatch() = default;
    ~AtomicFileBatch();
    AtomicFileBatch(const AtomicFileBatch&) = delete;
    AtomicFileBatch& operator=(const AtomicFileBatch&) = delete;

    // Writes the bytes to a temporary file beside `target`; the target is not touched.
    // Throws std::filesystem::filesystem_error.
    void stage(const std::filesystem::path& target, std::string_view bytes);
    // Makes everything staged durable. Throws std::filesystem::filesystem_error.
    void flush();
    // Renames a staged file over its target. Throws std::filesystem::filesystem_error; the
    // staged file then goes.
    void commit(const std::filesystem::path& target);

  private:
    std::map<std::filesystem::path, std::filesystem::path> staged_;  // target -> temporary
};

// A fresh temporary path beside `target`, recognised by is_temporary_file_name.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Whether a bare file name is one of the temporary files of write_file_atomically,
// which a crash may leave behind and which never count as content.
bool is_temporary_file_name(std::string_view name);

// Removes the temporary files directly in `folder` that were last written more than `age` ago:
// a crash or a kill leaves them behind, while a younger one may belong to a write still under
// way in another process. Regular files only; one that can't be removed stays. Gives how many
// went.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::chrono::minutes age = std::chrono::hours(1));

}  // namespace tarvel
