// The lock that keeps Tarvel processes from writing one application folder at the same time:
// an advisory lock on a file in the folder. Whoever writes crate files, snapshots or the state
// holds it for the whole job; the system gives it up when the holder dies, however it dies.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "engine/platform/platform.hpp"

namespace tarvel {

class AppFolderLock {
  public:
    static constexpr const char* FILE_NAME = "tarvel.lock";

    // Waits as long as another holder keeps it. Throws std::filesystem::filesystem_error when the
    // lock file can't be opened.
    static AppFolderLock take(const std::filesystem::path& folder);
    // Takes it only when nobody holds it now.
    static std::optional<AppFolderLock> try_take(const std::filesystem::path& folder);
    // Waits at most `limit` for it.
    static std::optional<AppFolderLock> take_within(const std::filesystem::path& folder,
                                                    std::chrono::milliseconds limit);

    ~AppFolderLock();
    AppFolderLock(AppFolderLock&& other) noexcept;
    AppFolderLock& operator=(AppFolderLock&& other) noexcept;
    AppFolderLock(const AppFolderLock&) = delete;
    AppFolderLock& operator=(const AppFolderLock&) = delete;

    // Whether this process holds the lock of an application folder now: then no other Tarvel
    // process can be writing, and whatever temporary file lies about was left by a dead one.
    static bool held_in_this_process();

  private:
    explicit AppFolderLock(platform::LockHandle handle);
    void release() noexcept;

    std::optional<platform::LockHandle> handle_;
};

}  // namespace tarvel
