/*
 * Lets one thread end another's wait on a descriptor: stop() writes a byte into a pipe that
 * wait_readable() polls beside the caller's descriptor. Nothing here reads that byte back, so a
 * stop lasts and later waits return at once.
 */
#include "core/stop_pipe.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tarvel {
namespace {

[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

StopPipe::StopPipe() {
    int ends[2];
    // Non-blocking, so stop() returns even when the pipe is full.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw_errno("cannot make a stop pipe");
    read_end_ = ends[0];
    write_end_ = ends[1];
}

StopPipe::~StopPipe() {
    ::close(read_end_);
    ::close(write_end_);
}

void StopPipe::stop() noexcept {
    const char byte = 1;
    // A full pipe is stopped already; nothing else can go wrong here.
    [[maybe_unused]] const auto written = ::write(write_end_, &byte, 1);
}

StopPipe::Waitable StopPipe::stopped() const {
    return read_end_;
}

StopPipe::Wait StopPipe::wait_readable(Waitable fd,
                                       std::optional<std::chrono::milliseconds> timeout) const {
    pollfd watched[2] = {{read_end_, POLLIN, 0}, {fd, POLLIN, 0}};
    // poll() takes -1 as no time limit.
    const int timeout_ms = timeout ? static_cast<int>(timeout->count()) : -1;
    int ready;
    // A signal starts the wait again with the full timeout.
    while ((ready = ::poll(watched, 2, timeout_ms)) < 0) {
        if (errno != EINTR) throw_errno("cannot wait for a descriptor");
    }
    // Looked at first, so a stop wins when both descriptors are ready.
    if (watched[0].revents != 0) return Wait::stopped;
    if (ready == 0) return Wait::timed_out;
    // Also reached when `fd` reports only a hang-up or an error.
    return Wait::ready;
}

}  // namespace tarvel
