// What a folder watch's owner and its thread share on every system: the stop signal and the
// news that the thread has ended. Each system's watch state builds on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "core/stop_pipe.hpp"
#include "core/watcher.hpp"

namespace tarvel {

struct FolderWatch::Lifetime {
    StopPipe stop;
    std::mutex ended_lock;
    std::condition_variable ended_changed;
    bool ended = false;
    // Folders of the tree the system gave no watch; the watch thread counts them.
    std::atomic<std::size_t> unwatched_count{0};

    // The watch thread's last step.
    void mark_ended() {
        const std::lock_guard guard(ended_lock);
        ended = true;
        ended_changed.notify_all();
    }
};

}  // namespace tarvel
