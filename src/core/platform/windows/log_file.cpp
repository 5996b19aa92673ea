#include "core/platform/log_file.hpp"

#include <windows.h>

#include <io.h>

#include <cerrno>
#include <system_error>

#include "engine/platform/windows/wide_text.hpp"

namespace tarvel::platform {

namespace {

// The turn to append to a file shared with other Tarvel processes, held while one line is
// written: in append mode Windows' C library finds the end and then writes, and a line another
// process wrote in between would be overwritten. An exclusive lock on one byte far beyond any
// end of the file, which the system drops with the handle should a process die.
class AppendTurn {
  public:
    explicit AppendTurn(std::FILE* file)
        : handle_(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)))) {
        range_.Offset = 0xFFFFFFFE;
        range_.OffsetHigh = 0x7FFFFFFF;
        held_ = handle_ != INVALID_HANDLE_VALUE &&
                ::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range_);
    }
    ~AppendTurn() {
        if (held_) ::UnlockFileEx(handle_, 0, 1, 0, &range_);
    }
    AppendTurn(const AppendTurn&) = delete;
    AppendTurn& operator=(const AppendTurn&) = delete;

  private:
    HANDLE handle_;
    OVERLAPPED range_{};
    bool held_ = false;
};

}  // namespace

// On the long-path form, so that an application folder deeper than 260 characters has its log.
std::FILE* open_shared_log(const std::filesystem::path& path) {
    std::FILE* file = ::_wfopen(long_path_form(path.wstring()).c_str(), L"ab");
    if (!file) {
        throw std::filesystem::filesystem_error("cannot open the log file", path,
                                                std::error_code(errno, std::generic_category()));
    }
    return file;
}

void append_line(std::FILE* file, std::string_view line) {
    const AppendTurn turn(file);
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

bool has_standard_output() {
    return ::_fileno(stdout) >= 0;
}

}  // namespace tarvel::platform
