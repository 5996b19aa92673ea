#include <windows.h>

#include <shellapi.h>

#include <system_error>

#include "engine/platform/platform.hpp"

namespace tarvel::platform {

void open_path(const std::string& path) {
    const std::wstring file = wide_text(path);
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    // Failures come back as errors rather than as message boxes of the shell's own.
    request.fMask = SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"open";
    request.lpFile = file.c_str();
    request.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&request)) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot open " + path);
    }
}

}  // namespace tarvel::platform
