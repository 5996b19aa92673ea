// FolderWatch on Windows: one ReadDirectoryChangesW on the root with the subtree flag, read
// with overlapped I/O so the watch thread can wait for changes and for a stop at once.
#include <windows.h>

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/logging.hpp"
#include "core/watch_lifetime.hpp"
#include "core/watcher.hpp"
#include "engine/paths.hpp"
#include "engine/platform/windows/wide_text.hpp"

namespace tarvel {
namespace {

constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                           FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                           FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr DWORD kBufferSize = 64 * 1024;

[[noreturn]] void throw_last_error(const std::string& what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// Some systems (Wine among them) watch only the sub-folders a program has opened; opening each
// folder of a tree once shows them all, and costs little elsewhere. `folder` is in the
// long-path form, so folders deeper than 260 characters are opened too; links are not
// followed. Each folder is listed through its own handle, which shares everything: a folder
// just moved in is still open for the move a moment longer, and the system's listing, which
// does not share deletion, would fail then and leave the folder unwatched.
void show_long_form_tree(const std::wstring& folder) {
    // A file is never opened: that could get in the way of whoever writes it.
    const DWORD kind = ::GetFileAttributesW(folder.c_str());
    if (kind == INVALID_FILE_ATTRIBUTES || (kind & FILE_ATTRIBUTE_DIRECTORY) == 0) return;
    const HANDLE handle = ::CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> folders;
    // On the heap: a deep tree would otherwise hold one such buffer per level on the stack.
    std::vector<LONGLONG> buffer(16 * 1024 / sizeof(LONGLONG));
    const char* const entries = reinterpret_cast<const char*>(buffer.data());
    for (auto batch = FileFullDirectoryRestartInfo; ::GetFileInformationByHandleEx(
             handle, batch, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)));
         batch = FileFullDirectoryInfo) {
        for (DWORD at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(entries + at);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            const DWORD attributes = entry->FileAttributes;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && name != L"." && name != L"..") {
                folders.emplace_back(name);
            }
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
    ::CloseHandle(handle);
    for (const std::wstring& name : folders) show_long_form_tree(folder + L'\\' + name);
}

void show_tree(const std::filesystem::path& folder) {
    show_long_form_tree(platform::long_path_form(folder.wstring()));
}

}  // namespace

// Everything the watch thread uses; shared with it so that a thread that is late to stop
// never outlives its handles and its buffer.
struct FolderWatch::State : FolderWatch::Lifetime {
    State(std::filesystem::path root, ChangeCallback on_change, std::shared_ptr<spdlog::logger> log)
        : root(std::move(root)), on_change(std::move(on_change)), log(std::move(log)) {
        // Backup semantics open a folder; sharing lets others rename and delete inside it.
        folder = ::CreateFileW(
            platform::long_path_form(this->root.wstring()).c_str(), FILE_LIST_DIRECTORY,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (folder == INVALID_HANDLE_VALUE)
            throw_last_error("cannot watch " + path_text(this->root));
        overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!overlapped.hEvent) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(folder);
            ::SetLastError(error);
            throw_last_error("cannot watch folders for changes");
        }
    }
    ~State() {
        if (reading) {
            // The buffer must stay until the system is done with it.
            ::CancelIoEx(folder, &overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(folder, &overlapped, &ignored, TRUE);
        }
        ::CloseHandle(overlapped.hEvent);
        ::CloseHandle(folder);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void start_reading();
    void run() noexcept;
    void handle_batch();
    void report(const std::filesystem::path& source) { on_change(source); }

    const std::filesystem::path root;
    const ChangeCallback on_change;
    const std::shared_ptr<spdlog::logger> log;
    HANDLE folder = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    bool reading = false;  // a read is pending
    alignas(DWORD) char buffer[kBufferSize];
};

void FolderWatch::State::start_reading() {
    ::ResetEvent(overlapped.hEvent);
    if (!::ReadDirectoryChangesW(folder, buffer, sizeof buffer, TRUE, kChanges, nullptr,
                                 &overlapped, nullptr)) {
        throw_last_error("cannot read the changes of " + path_text(root));
    }
    reading = true;
}

void FolderWatch::State::handle_batch() {
    DWORD size = 0;
    reading = false;
    if (!::GetOverlappedResult(folder, &overlapped, &size, FALSE)) {
        // Too many changes for the buffer: they are lost, so the whole root counts as changed.
        if (::GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
            throw_last_error("cannot read the changes of " + path_text(root));
        }
        size = 0;
    }
    if (size == 0) {
        report(root);
        return;
    }
    std::vector<std::pair<DWORD, std::filesystem::path>> changes;
    for (DWORD at = 0;;) {
        const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
        const std::wstring_view name(change->FileName, change->FileNameLength / sizeof(wchar_t));
        changes.emplace_back(change->Action, root / name);
        if (change->NextEntryOffset == 0) break;
        at += change->NextEntryOffset;
    }
    // A folder that arrives under a new name may be unknown to the system's watch; it is
    // shown to it before anyone hears of the change and writes into it (a file is left alone).
    for (const auto& [action, source] : changes) {
        if (action == FILE_ACTION_ADDED || action == FILE_ACTION_RENAMED_NEW_NAME) {
            show_tree(source);
        }
    }
    // A rename reports both names, so that whoever reads again sees what left and where it
    // went.
    for (const auto& [action, source] : changes) report(source);
}

void FolderWatch::State::run() noexcept {
    try {
        while (stop.wait_readable(overlapped.hEvent) == StopPipe::Wait::ready) {
            handle_batch();
            start_reading();
        }
    } catch (...) {
        log_failure(*log, "the watch of " + path_text(root) + " stopped");
    }
    mark_ended();
}

// One watch covers the whole tree here, so no folder is ever left unwatched.
FolderWatch::FolderWatch(const std::filesystem::path& root, ChangeCallback on_change,
                         std::shared_ptr<spdlog::logger> log, std::chrono::milliseconds)
    : state_(std::make_shared<State>(root, std::move(on_change), std::move(log))),
      lifetime_(state_) {
    // The watch's own thread issues every read, the first one too: the system cancels the reads
    // a thread issued once it ends, and the thread that makes a watch (a sync's) may end first.
    std::promise<void> reading;
    std::future<void> started = reading.get_future();
    thread_ = std::thread([state = state_, reading = std::move(reading)]() mutable {
        try {
            state->start_reading();
        } catch (...) {
            reading.set_exception(std::current_exception());
            state->mark_ended();
            return;
        }
        reading.set_value();
        state->run();
    });
    try {
        started.get();
    } catch (...) {
        thread_.join();
        throw;
    }
    show_tree(root);
}

}  // namespace tarvel
