// FolderWatch on Linux: one inotify instance per tree, with a watch on every folder of it.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <sys/inotify.h>
#include <sys/stat.h>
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

// A folder's modification time changes within the file system's time step again unseen, so
// one that changed as recently as this is looked at again at the next check.
constexpr std::int64_t kSettledNs = 2'000'000'000;

std::int64_t modified_ns(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::int64_t now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

// Everything the watch thread uses; shared with it so that a thread that is late to stop
// never outlives its descriptors.
struct FolderWatch::State : FolderWatch::Lifetime {
    State(std::filesystem::path root, ChangeCallback on_change, std::shared_ptr<spdlog::logger> log,
          std::chrono::milliseconds unwatched_check)
        : root(std::move(root)),
          on_change(std::move(on_change)),
          log(std::move(log)),
          unwatched_check(unwatched_check),
          next_check(std::chrono::steady_clock::now() + unwatched_check) {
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
    void remember_unwatched(const std::filesystem::path& folder);
    void check_unwatched();
    // Watches what the system has room for again; false at its limit.
    bool retry_watch(const std::filesystem::path& folder);
    void count_unwatched() { unwatched_count.store(unwatched.size()); }
    void settle_moved_folder();
    void report(const std::filesystem::path& source) { on_change(source); }

    const std::filesystem::path root;
    const ChangeCallback on_change;
    const std::shared_ptr<spdlog::logger> log;
    int inotify = -1;
    const std::chrono::milliseconds unwatched_check;

    // Watch thread only (and the constructor before it starts).
    std::unordered_map<int, std::filesystem::path> folders;  // by watch descriptor
    // A folder whose move away was seen and whose arrival, the event right after, may follow.
    struct MovedFolder {
        std::uint32_t cookie;
        std::filesystem::path from;
    };
    std::optional<MovedFolder> moved_folder;
    bool limit_reached = false;
    // Folders the system gave no watch, each with its modification time when last looked at.
    struct Unwatched {
        std::int64_t modified_ns = 0;
        bool recent = false;  // changed within the time step before it was looked at
    };
    std::map<std::filesystem::path, Unwatched> unwatched;
    std::chrono::steady_clock::time_point next_check;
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
    if (failure == std::errc::no_space_on_device) {
        if (!limit_reached) {
            log->warn("the system's limit on folder watches is reached below {}", path_text(root));
        }
        limit_reached = true;
        remember_unwatched(folder);
    }
    return failure;
}

void FolderWatch::State::remember_unwatched(const std::filesystem::path& folder) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) return;
    const std::int64_t modified = modified_ns(info);
    unwatched[folder] = {modified, modified >= now_ns() - kSettledNs};
    count_unwatched();
}

bool FolderWatch::State::retry_watch(const std::filesystem::path& folder) {
    const std::uint32_t links = folder == root ? 0 : IN_DONT_FOLLOW;
    const int descriptor = ::inotify_add_watch(inotify, folder.c_str(), kFolderEvents | links);
    if (descriptor < 0) return errno != ENOSPC;  // gone or refused: the check will tell
    folders[descriptor] = folder;
    unwatched.erase(folder);
    return true;
}

// Reports the unwatched folders whose entries changed since the last check, and takes in the
// folders made inside them.
void FolderWatch::State::check_unwatched() {
    std::vector<std::filesystem::path> changed;
    for (auto item = unwatched.begin(); item != unwatched.end();) {
        struct stat info;
        if (::stat(item->first.c_str(), &info) != 0) {
            report(item->first);
            item = unwatched.erase(item);
            continue;
        }
        if (modified_ns(info) != item->second.modified_ns || item->second.recent) {
            changed.push_back(item->first);
        }
        ++item;
    }
    for (const std::filesystem::path& folder : changed) {
        remember_unwatched(folder);
        report(folder);
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code gone;
            if (!it->is_symlink(gone) && it->is_directory(gone) &&
                !unwatched.contains(it->path())) {
                watch_tree(it->path());
            }
        }
    }
    // Room made since (folders deleted, the limit raised): watch them after all.
    std::vector<std::filesystem::path> waiting;
    for (const auto& [folder, seen] : unwatched) waiting.push_back(folder);
    for (const std::filesystem::path& folder : waiting) {
        if (!retry_watch(folder)) break;
    }
    limit_reached = !unwatched.empty();
    count_unwatched();
    if (unwatched.empty() && !waiting.empty()) {
        log->info("every folder below {} is watched now", path_text(root));
    }
}

std::error_code FolderWatch::State::watch_tree(const std::filesystem::path& top) {
    // Below a folder the limit left unwatched, every folder is still taken note of.
    const std::error_code failure = watch_folder(top);
    if (failure && failure != std::errc::no_space_on_device) return failure;
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::recursive_directory_iterator
             it(top, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        std::error_code gone;
        if (it->is_symlink(gone) || !it->is_directory(gone)) continue;
        watch_folder(it->path());
    }
    return failure;
}

void FolderWatch::State::forget_tree(const std::filesystem::path& top) {
    std::erase_if(unwatched, [&](const auto& item) { return is_within(item.first, top); });
    count_unwatched();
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
        if (is_folder) moved_folder = MovedFolder{event.cookie, source};
        report(source);
    } else if (event.mask & IN_MOVED_TO) {
        if (arrival_of_moved_folder) {
            // Its watches stay; only their paths change.
            for (auto& [descriptor, path] : folders) {
                if (is_within(path, moved_folder->from))
                    path = renamed(path, moved_folder->from, source);
            }
            for (auto item = unwatched.begin(); item != unwatched.end();) {
                if (!is_within(item->first, moved_folder->from)) {
                    ++item;
                    continue;
                }
                auto node = unwatched.extract(item++);
                node.key() = renamed(node.key(), moved_folder->from, source);
                unwatched.insert(std::move(node));
            }
            moved_folder.reset();
        } else if (is_folder) {
            watch_tree(source);
        }
        // After the old name: whoever reads again sees what left and where it went.
        report(source);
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
        for (;;) {
            using Clock = std::chrono::steady_clock;
            std::optional<std::chrono::milliseconds> timeout;
            if (!unwatched.empty()) {
                timeout = std::max(std::chrono::milliseconds(0),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       next_check - Clock::now()));
            }
            const StopPipe::Wait wait = stop.wait_readable(inotify, timeout);
            if (wait == StopPipe::Wait::stopped) break;
            if (wait == StopPipe::Wait::ready) read_events();
            if (!unwatched.empty() && Clock::now() >= next_check) {
                check_unwatched();
                next_check = Clock::now() + unwatched_check;
            }
        }
    } catch (...) {
        log_failure(*log, "the watch of " + path_text(root) + " stopped");
    }
    mark_ended();
}

FolderWatch::FolderWatch(const std::filesystem::path& root, ChangeCallback on_change,
                         std::shared_ptr<spdlog::logger> log,
                         std::chrono::milliseconds unwatched_check)
    : state_(std::make_shared<State>(root, std::move(on_change), std::move(log), unwatched_check)),
      lifetime_(state_) {
    // At the limit the root is looked at like any other unwatched folder.
    if (const std::error_code failure = state_->watch_tree(root);
        failure && failure != std::errc::no_space_on_device) {
        throw std::system_error(failure, "cannot watch " + path_text(root));
    }
    thread_ = std::thread([state = state_] { state->run(); });
}

}  // namespace tarvel
