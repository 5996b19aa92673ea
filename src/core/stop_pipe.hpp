// Wakes a thread that waits on a descriptor in poll(), so another thread can stop it at once.
#pragma once

#include <chrono>
#include <optional>

namespace tarvel {

class StopPipe {
  public:
    enum class Wait { ready, stopped, timed_out };

    // Fails with std::system_error when the system has no descriptors left.
    StopPipe();
    ~StopPipe();
    StopPipe(const StopPipe&) = delete;
    StopPipe& operator=(const StopPipe&) = delete;

    // Every wait from now on, current or later, ends with `stopped`.
    void stop() noexcept;

    // Waits until `fd` can be read, stop() was called, or `timeout` passed (no time-out: waits
    // as long as it takes). A stop wins over a readable descriptor.
    Wait wait_readable(int fd, std::optional<std::chrono::milliseconds> timeout = {}) const;

  private:
    int read_end_ = -1;
    int write_end_ = -1;
};

}  // namespace tarvel
