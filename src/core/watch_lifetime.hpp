// What a folder watch's owner and its thread share on every system: the stop signal and the
// news that the thread has ended. Each system's watch state builds on it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "core/stop_pipe.hpp"
#include "core/watcher.hpp"

namespace tarvel {

struct FolderWatch::Lifetime {
    StopPipe stop;
    std::mutex ended_lock;
    std::condition_variable ended_changed;
    bool ended = false;

    // The watch thread's last step.
    void mark_ended() {
        const std::lock_guard guard(ended_lock);
        ended = true;
        ended_changed.notify_all();
    }
};

}  // namespace tarvel
