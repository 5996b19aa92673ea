/*
 * Opens the lock file, locks it through the platform layer and ties the open handle to a movable
 * object, whose end closes the handle and thereby gives up the lock. A process-wide count follows
 * how many such objects hold a handle.
 */
#include "engine/app_lock.hpp"

#include <atomic>
#include <thread>

#include "engine/paths.hpp"
#include "engine/platform/files.hpp"

namespace tarvel {

namespace {

constexpr std::chrono::milliseconds kRetry{50};

// Counts held handles, not objects: a move hands the handle on and leaves the count as it is.
std::atomic<int> g_held{0};

platform::LockHandle open_in(const std::filesystem::path& folder) {
    platform::create_folders(folder);
    return platform::open_lock_file(path_text(folder / AppFolderLock::FILE_NAME));
}

}  // namespace

AppFolderLock AppFolderLock::take(const std::filesystem::path& folder) {
    const platform::LockHandle handle = open_in(folder);
    // No object owns the handle yet, so a failure has to close it here.
    try {
        platform::lock_file(handle, true);
    } catch (...) {
        platform::close_lock_file(handle);
        throw;
    }
    return AppFolderLock(handle);
}

std::optional<AppFolderLock> AppFolderLock::try_take(const std::filesystem::path& folder) {
    const platform::LockHandle handle = open_in(folder);
    bool taken = false;
    try {
        taken = platform::lock_file(handle, false);
    } catch (...) {
        platform::close_lock_file(handle);
        throw;
    }
    if (!taken) {
        platform::close_lock_file(handle);
        return std::nullopt;
    }
    return AppFolderLock(handle);
}

std::optional<AppFolderLock> AppFolderLock::take_within(const std::filesystem::path& folder,
                                                        std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The try comes before the check of the time, so even a limit of 0 gets one attempt. With a
    // limit of 120 ms the tries fall at about 0, 50, 100 and 150 ms, slightly past the limit.
    for (;;) {
        if (auto lock = try_take(folder)) return lock;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(kRetry);
    }
}

AppFolderLock::AppFolderLock(platform::LockHandle handle) : handle_(handle) {
    ++g_held;
}

AppFolderLock::~AppFolderLock() {
    release();
}

AppFolderLock::AppFolderLock(AppFolderLock&& other) noexcept : handle_(other.handle_) {
    // Emptied so that the destructor of `other` doesn't close the handle its new owner uses.
    other.handle_.reset();
}

AppFolderLock& AppFolderLock::operator=(AppFolderLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is given up before the other is taken over.
        release();
        handle_ = other.handle_;
        other.handle_.reset();
    }
    return *this;
}

void AppFolderLock::release() noexcept {
    if (!handle_) return;
    platform::close_lock_file(*handle_);
    handle_.reset();
    --g_held;
}

bool AppFolderLock::held_in_this_process() {
    return g_held > 0;
}

}  // namespace tarvel
