// FolderWatch on Linux: one inotify instance per tree, with a watch on every folder of it.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <sys/inotify.h>
#include <unistd.h>

#include "core/logging.hpp"
#include "core/watch_lifetime.hpp"
#include "core/watcher.hpp"
#include "engine/paths.hpp"

namespace tarvel {
namespace {

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
           folder.end();
}

// `path` as it is named after its folder `from` was renamed to `to`.
std::filesystem::path renamed(const std::filesystem::path& path, const std::filesystem::path& from,
                              const std::filesystem::path& to) {
    const std::filesystem::path below = path.lexically_relative(from);
    return below == "." ? to : to / below;
}

std::string watch_limit() {
    std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
    std::string limit;
    return in >> limit ? limit : "unknown";
}

}  // namespace

// Everything the watch thread uses; shared with it so that a thread that is late to stop
// never outlives its descriptors.
struct FolderWatch::State : FolderWatch::Lifetime {
    State(std::filesystem::path root, ChangeCallback on_change, std::shared_ptr<spdlog::logger> log)
        : root(std::move(root)), on_change(std::move(on_change)), log(std::move(log)) {
        inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify < 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot watch folders for changes");
        }
    }
    ~State() { ::close(inotify); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void run() noexcept;
    void read_events();
    void handle(const inotify_event& event);
    // Both give the failure to watch the folder itself, if any.
    std::error_code watch_tree(const std::filesystem::path& top);
    std::error_code watch_folder(const std::filesystem::path& folder);
    void forget_tree(const std::filesystem::path& top);
    void settle_moved_folder();
    void report(const std::filesystem::path& source) { on_change(source); }

    const std::filesystem::path root;
    const ChangeCallback on_change;
    const std::shared_ptr<spdlog::logger> log;
    int inotify = -1;

    // Watch thread only (and the constructor before it starts).
    std::unordered_map<int, std::filesystem::path> folders;  // by watch descriptor
    std::uint32_t last_move_cookie = 0;
    // A folder whose move away was seen and whose arrival, the event right after, may follow.
    struct MovedFolder {
        std::uint32_t cookie;
        std::filesystem::path from;
    };
    std::optional<MovedFolder> moved_folder;
    bool limit_reached = false;

};

std::error_code FolderWatch::State::watch_folder(const std::filesystem::path& folder) {
    // The root may be a link the user chose; links below it are not followed.
    const std::uint32_t links = folder == root ? 0 : IN_DONT_FOLLOW;
    const int descriptor = ::inotify_add_watch(inotify, folder.c_str(), kFolderEvents | links);
    if (descriptor >= 0) {
        folders[descriptor] = folder;
        return {};
    }
    const std::error_code failure(errno, std::generic_category());
    if (failure == std::errc::no_space_on_device && !limit_reached) {
        limit_reached = true;
        log->warn(
            "the system's limit of {} folder watches (fs.inotify.max_user_watches) is "
            "reached; some folders below {} are not watched",
            watch_limit(), path_text(root));
    }
    return failure;
}

std::error_code FolderWatch::State::watch_tree(const std::filesystem::path& top) {
    if (const std::error_code failure = watch_folder(top)) return failure;
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::recursive_directory_iterator
             it(top, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        std::error_code gone;
        if (it->is_symlink(gone) || !it->is_directory(gone)) continue;
        if (watch_folder(it->path()) && limit_reached) break;
    }
    return {};
}

void FolderWatch::State::forget_tree(const std::filesystem::path& top) {
    for (auto folder = folders.begin(); folder != folders.end();) {
        if (is_within(folder->second, top)) {
            ::inotify_rm_watch(inotify, folder->first);
            folder = folders.erase(folder);
        } else {
            ++folder;
        }
    }
}

// A folder moved out of the tree takes its watches with it.
void FolderWatch::State::settle_moved_folder() {
    if (moved_folder) forget_tree(moved_folder->from);
    moved_folder.reset();
}

void FolderWatch::State::handle(const inotify_event& event) {
    const bool arrival_of_moved_folder =
        moved_folder && (event.mask & IN_MOVED_TO) && event.cookie == moved_folder->cookie;
    if (!arrival_of_moved_folder) settle_moved_folder();
    if (event.mask & IN_Q_OVERFLOW) {
        // Folders made among the lost changes would go unwatched: look again.
        watch_tree(root);
        report(root);
        return;
    }
    const auto found = folders.find(event.wd);
    if (found == folders.end()) return;  // a folder forgotten since
    if (event.mask & IN_IGNORED) {
        folders.erase(found);
        return;
    }
    const std::filesystem::path folder = found->second;
    const std::filesystem::path source = event.len > 0 ? folder / event.name : folder;
    const bool is_folder = event.mask & IN_ISDIR;

    if (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
        // Below the root the parent folder has reported this already, under the old name.
        if (folder == root) report(root);
    } else if (event.mask & IN_MOVED_FROM) {
        last_move_cookie = event.cookie;
        if (is_folder) moved_folder = MovedFolder{event.cookie, source};
        report(source);
    } else if (event.mask & IN_MOVED_TO) {
        if (arrival_of_moved_folder) {
            // Its watches stay; only their paths change.
            for (auto& [descriptor, path] : folders) {
                if (is_within(path, moved_folder->from))
                    path = renamed(path, moved_folder->from, source);
            }
            moved_folder.reset();
        } else if (is_folder) {
            watch_tree(source);
        }
        // The move's old name was reported already; only a move in from elsewhere counts here.
        if (event.cookie != last_move_cookie) report(source);
    } else if (event.mask & IN_CREATE) {
        // Watched before it is reported, so whoever sees the report can rely on the watch.
        if (is_folder) watch_tree(source);
        report(source);
    } else {
        report(source);
    }
}

void FolderWatch::State::read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t size = ::read(inotify, buffer, sizeof buffer);
        if (size < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // A move's arrival comes with its departure; none in this batch means the
                // folder left the tree.
                settle_moved_folder();
                return;
            }
            throw std::system_error(errno, std::generic_category(), "cannot read folder changes");
        }
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            handle(*event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void FolderWatch::State::run() noexcept {
    try {
        while (stop.wait_readable(inotify) == StopPipe::Wait::ready) read_events();
    } catch (...) {
        log_failure(*log, "the watch of " + path_text(root) + " stopped");
    }
    mark_ended();
}

FolderWatch::FolderWatch(const std::filesystem::path& root, ChangeCallback on_change,
                         std::shared_ptr<spdlog::logger> log)
    : state_(std::make_shared<State>(root, std::move(on_change), std::move(log))),
      lifetime_(state_) {
    if (const std::error_code failure = state_->watch_tree(root)) {
        throw std::system_error(failure, "cannot watch " + path_text(root));
    }
    thread_ = std::thread([state = state_] { state->run(); });
}

}  // namespace tarvel
