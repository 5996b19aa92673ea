#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <system_error>

#include "engine/platform/platform.hpp"
#include "engine/platform/windows/wide_text.hpp"

namespace tarvel::platform {

namespace {

// The shell may hand a file to a handler that is reached through COM, so the calling thread
// needs COM for the call. A thread that has it already keeps what it has.
class ComForThisCall {
  public:
    ComForThisCall()
        : initialised_(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComForThisCall() {
        if (initialised_) ::CoUninitialize();
    }
    ComForThisCall(const ComForThisCall&) = delete;
    ComForThisCall& operator=(const ComForThisCall&) = delete;

  private:
    bool initialised_;
};

}  // namespace

void open_path(const std::string& path) {
    const ComForThisCall com;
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
