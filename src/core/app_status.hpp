// What the background application is doing and how its last sync went, as the tray icon, its
// tooltip and menu, and the window's status bar show it.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

namespace tarvel {

// The one state shown at a glance; when several hold, the first of this list wins.
enum class Activity { syncing, paused, waiting_for_serato, failed, idle };

struct LastSync {
    std::time_t when = 0;
    bool failed = false;
    std::string summary;  // what it did ("Created House, updated Techno"), "" when nothing
    friend bool operator==(const LastSync&, const LastSync&) = default;
};

struct AppStatus {
    bool syncing = false;
    bool paused = false;
    bool waiting_for_serato = false;
    std::optional<LastSync> last;
    // Music folders the system's limit on watches left unwatched (looked at now and then).
    std::size_t unwatched_folders = 0;

    Activity activity() const;
    friend bool operator==(const AppStatus&, const AppStatus&) = default;
};

// "Idle", "Syncing", "Paused", "Waiting for Serato to close", "Last sync failed".
std::string activity_text(Activity activity);

// "Last sync 14:02: created House, updated Techno", "Last sync 14:02: no changes",
// "Last sync 14:02 failed: ...", or "No sync yet"; the time is local.
std::string last_sync_text(const std::optional<LastSync>& last);

// "1234 folders not watched: system limit reached", or "" when every folder is watched.
std::string unwatched_text(std::size_t unwatched_folders);

// The tray icon's tooltip: the program, its state, then the last sync and the unwatched
// folders, each on a line of its own.
std::string status_tooltip(const AppStatus& status);

}  // namespace tarvel
