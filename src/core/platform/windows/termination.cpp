#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "core/termination.hpp"

namespace tarvel {

namespace {

// An auto-reset event that the console's handler thread sets.
HANDLE requested = nullptr;

// How long the handler holds back a console close, logoff or shutdown: the system ends the
// process as soon as the handler returns, and the waiting thread ends it itself once shut down.
constexpr DWORD SHUTDOWN_GRACE_MS = 4500;

BOOL WINAPI note_request(DWORD event) {
    ::SetEvent(requested);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(SHUTDOWN_GRACE_MS);
    return TRUE;
}

}  // namespace

TerminationRequests::TerminationRequests() {
    if (requested) throw std::logic_error("termination requests are already handled");
    requested = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!requested)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot create an event");
    ::SetConsoleCtrlHandler(note_request, TRUE);
}

TerminationRequests::~TerminationRequests() {
    ::SetConsoleCtrlHandler(note_request, FALSE);
    ::CloseHandle(requested);
    requested = nullptr;
}

bool TerminationRequests::wait(std::chrono::milliseconds timeout) const {
    return ::WaitForSingleObject(requested, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

}  // namespace tarvel
