/*
 * Waits on a caller's event together with a stop event, so that another thread can end the wait at
 * once. The stop event is manual-reset and nothing here resets it: after one stop(), each later
 * wait ends with `stopped` too, whichever thread makes it.
 */
#include <windows.h>

#include <system_error>

#include "core/stop_pipe.hpp"

namespace tarvel {

StopPipe::StopPipe() : stopped_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!stopped_) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot make a stop event");
    }
}

StopPipe::~StopPipe() {
    ::CloseHandle(stopped_);
}

void StopPipe::stop() noexcept {
    ::SetEvent(stopped_);
}

StopPipe::Waitable StopPipe::stopped() const {
    return stopped_;
}

StopPipe::Wait StopPipe::wait_readable(Waitable fd,
                                       std::optional<std::chrono::milliseconds> timeout) const {
    // Of two signalled handles the wait names the first, so a stop wins.
    const HANDLE handles[2] = {stopped_, fd};
    const DWORD limit = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
    switch (::WaitForMultipleObjects(2, handles, FALSE, limit)) {
        case WAIT_OBJECT_0:
            return Wait::stopped;
        case WAIT_OBJECT_0 + 1:
            return Wait::ready;
        case WAIT_TIMEOUT:
            return Wait::timed_out;
        // WAIT_FAILED ends up here, for example when `fd` is not a valid handle; GetLastError then
        // has the reason.
        default:
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "cannot wait for an event");
    }
}

}  // namespace tarvel
