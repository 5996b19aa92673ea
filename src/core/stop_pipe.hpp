// Wakes a thread that waits on a descriptor in poll() (on Windows: on an event handle), so
// another thread can stop it at once.
#pragma once

#include <chrono>
#include <optional>

namespace tarvel {

class StopPipe {
  public:
    enum class Wait { ready, stopped, timed_out };

#ifdef _WIN32
    // An event HANDLE that is signalled when there is something to do, such as the event of
    // an overlapped read.
    using Waitable = void*;
#else
    using Waitable = int;  // a file descriptor, ready when it can be read
#endif

    // Fails with std::system_error when the system has no descriptors left.
    StopPipe();
    ~StopPipe();
    StopPipe(const StopPipe&) = delete;
    StopPipe& operator=(const StopPipe&) = delete;

    // Every wait from now on, current or later, ends with `stopped`.
    void stop() noexcept;

    // Waits until `fd` can be read, stop() was called, or `timeout` passed (no time-out: waits
    // as long as it takes). A stop wins over a readable descriptor.
    Wait wait_readable(Waitable fd, std::optional<std::chrono::milliseconds> timeout = {}) const;

    // What becomes readable (is signalled) once stop() was called, for a wait on several at once.
    Waitable stopped() const;

  private:
#ifdef _WIN32
    void* stopped_ = nullptr;  // a manual-reset event
#else
    int read_end_ = -1;
    int write_end_ = -1;
#endif
};

}  // namespace tarvel
