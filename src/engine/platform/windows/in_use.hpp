// Waiting out another process's hold on a file, for the Windows implementations.
#pragma once

#include <windows.h>

namespace tarvel::platform {

// Calls `attempt` until it succeeds, for up to two seconds while it fails because another
// process has the file open (a command reading the state, a virus scanner, a player reading a
// crate) or is replacing it: such a refusal lasts only as long as that read or that
// replacement. The last error, or ERROR_SUCCESS.
template <typename Attempt>
DWORD while_in_use(const Attempt& attempt) {
    constexpr int kAttempts = 100;
    for (int tried = 1;; ++tried) {
        if (attempt()) return ERROR_SUCCESS;
        const DWORD error = ::GetLastError();
        const bool in_use = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                            error == ERROR_LOCK_VIOLATION;
        if (!in_use || tried == kAttempts) return error;
        ::Sleep(20);
    }
}

}  // namespace tarvel::platform
