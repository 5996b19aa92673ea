// FolderWatch on Windows: one ReadDirectoryChangesW on the root with the subtree flag, read
// with overlapped I/O so the watch thread can wait for changes and for a stop at once.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "core/logging.hpp"
#include "core/watch_lifetime.hpp"
#include "core/watcher.hpp"
#include "engine/paths.hpp"
#include "engine/platform/platform.hpp"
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

// Some systems (Wine among them) watch only the sub-folders they have seen; listing a tree
// once shows them all, and costs little elsewhere. Through the platform's listing, which also
// lists folders deeper than 260 characters; links are not followed.
void list_tree(const std::string& folder) {
    const auto entries = platform::list_folder(folder);
    if (!entries) return;
    for (const platform::FolderEntry& entry : *entries) {
        if (entry.kind == platform::EntryKind::folder) list_tree(join_path(folder, entry.name));
    }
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
    // shown to it before anyone hears of the change and writes into it (the listing of a file
    // finds nothing).
    for (const auto& [action, source] : changes) {
        if (action == FILE_ACTION_ADDED || action == FILE_ACTION_RENAMED_NEW_NAME) {
            list_tree(path_text(source));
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
    state_->start_reading();
    list_tree(path_text(root));
    thread_ = std::thread([state = state_] { state->run(); });
}

}  // namespace tarvel
