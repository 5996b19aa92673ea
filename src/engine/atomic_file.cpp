#include "engine/atomic_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "engine/paths.hpp"
#include "engine/platform/durable_file.hpp"
#include "engine/platform/files.hpp"
#include "engine/platform/platform.hpp"

namespace tarvel {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

// The staging folder goes when nothing is left in it; another process's write may still hold
// a file there, and then it stays.
void remove_folder_if_empty(const std::filesystem::path& folder) {
    platform::remove_empty_folder(folder);
}

void remove_staging_if_empty(const std::filesystem::path& temporary) {
    remove_folder_if_empty(temporary.parent_path());
}

// Moves the temporary file over the target; the temporary goes when that fails. The staging
// folder stays for the caller to remove.
void rename_into_place(const std::filesystem::path& temporary,
                       const std::filesystem::path& target) {
    try {
        platform::replace_file(temporary, target);
    } catch (...) {
        platform::remove_file(temporary);
        remove_staging_if_empty(temporary);
        throw;
    }
}

void write_temporary(const std::filesystem::path& temporary,
                     std::span<const std::string_view> pieces, bool sync) {
    // The staging folder is made when the file cannot be created without it. Another process
    // may remove it once it is empty, even between its creation here and the file's; then it
    // is made again.
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        try {
            platform::write_new_file(temporary, pieces, sync);
            return;
        } catch (...) {
            platform::remove_file(temporary);
            if (attempt < kTries &&
                platform::path_status(temporary.parent_path(), platform::Links::followed).kind ==
                    platform::PathKind::missing) {
                platform::create_folder(temporary.parent_path());
                continue;
            }
            remove_staging_if_empty(temporary);
            throw;
        }
    }
}

}  // namespace

std::filesystem::path staging_folder(const std::filesystem::path& folder) {
    return folder / std::filesystem::path(kStagingFolderName);
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(generator()));
    return staging_folder(target.parent_path()) / name;
}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    write_file_atomically(target, std::span(&bytes, 1));
}

void write_file_atomically(const std::filesystem::path& target,
                           std::span<const std::string_view> pieces) {
    const std::filesystem::path temporary = temporary_path_for(target);
    write_temporary(temporary, pieces, true);
    rename_into_place(temporary, target);
    remove_staging_if_empty(temporary);
}

AtomicFileBatch::~AtomicFileBatch() {
    for (const auto& [target, temporary] : staged_) platform::remove_file(temporary);
    for (const std::filesystem::path& folder : staging_folders_) remove_folder_if_empty(folder);
}

void AtomicFileBatch::stage(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path temporary = temporary_path_for(target);
    write_temporary(temporary, std::span(&bytes, 1), false);
    const std::filesystem::path folder = temporary.parent_path();
    if (std::none_of(staging_folders_.begin(), staging_folders_.end(),
                     [&](const std::filesystem::path& known) {
                         return known.native() == folder.native();
                     })) {
        staging_folders_.push_back(folder);
    }
    if (auto [old, added] = staged_.emplace(target.native(), temporary); !added) {
        platform::remove_file(old->second);
        old->second = temporary;
    }
}

void AtomicFileBatch::flush() {
    // Each flush of a single file costs a flush of the disk's cache, so many files are flushed
    // with one flush of their file system. That one also waits for every other program's
    // unwritten data there, which a few files are spared.
    constexpr std::size_t kFilesFlushedOneByOne = 4;
    if (staged_.size() <= kFilesFlushedOneByOne) {
        for (const auto& [target, temporary] : staged_) platform::flush_file(temporary);
        return;
    }
    for (const std::filesystem::path& folder : staging_folders_) {
        platform::flush_file_system(folder.empty() ? "." : folder);
    }
}

void AtomicFileBatch::commit(const std::filesystem::path& target) {
    const auto found = staged_.find(target.native());
    if (found == staged_.end()) fail("nothing staged for", target, ENOENT);
    const std::filesystem::path temporary = found->second;
    staged_.erase(found);
    rename_into_place(temporary, target);
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::chrono::minutes age) {
    const std::int64_t written_before =
        platform::wall_clock_ns() - std::chrono::nanoseconds(age).count();
    const std::filesystem::path staging = staging_folder(folder);
    std::size_t removed = 0;
    for (const platform::FolderEntry& entry :
         platform::list_folder(path_text(staging), [](std::string_view) {
             return true;
         }).value_or(std::vector<platform::FolderEntry>{})) {
        if (!entry.version || entry.version->modified_ns >= written_before) continue;
        if (!platform::remove_file(staging / to_fs_path(entry.name))) ++removed;
    }
    remove_folder_if_empty(staging);
    return removed;
}

}  // namespace tarvel
