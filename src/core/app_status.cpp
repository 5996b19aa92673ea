/*
 * Turns the status record into the short texts shown to the user. The flags and the last sync are
 * first reduced to one activity, which has a fixed text; the tooltip joins that text with the last
 * sync's line and adds a third line if folders are unwatched.
 */
#include "core/app_status.hpp"

#include <spdlog/fmt/chrono.h>
#include <spdlog/fmt/fmt.h>

#include "core/app_info.hpp"

namespace tarvel {

// The order of the checks is the precedence: a sync running while paused reads as syncing, and a
// failed last sync shows only when no flag is set.
Activity AppStatus::activity() const {
    if (syncing) return Activity::syncing;
    if (paused) return Activity::paused;
    if (waiting_for_serato) return Activity::waiting_for_serato;
    if (last && last->failed) return Activity::failed;
    return Activity::idle;
}

std::string activity_text(Activity activity) {
    switch (activity) {
        case Activity::syncing:
            return "Syncing";
        case Activity::paused:
            return "Paused";
        case Activity::waiting_for_serato:
            return "Waiting for Serato to close";
        case Activity::failed:
            return "Last sync failed";
        case Activity::idle:
            break;
    }
    return "Idle";
}

std::string last_sync_text(const std::optional<LastSync>& last) {
    if (!last) return "No sync yet";
    const std::string when = fmt::format("{:%H:%M}", fmt::localtime(last->when));
    if (last->failed) {
        // A failure without a summary ends at "failed", with no colon after it.
        return "Last sync " + when + " failed" + (last->summary.empty() ? "" : ": " + last->summary);
    }
    return "Last sync " + when + ": " + (last->summary.empty() ? "no changes" : last->summary);
}

std::string unwatched_text(std::size_t unwatched_folders) {
    if (unwatched_folders == 0) return "";
    return fmt::format("{} folders not watched: system limit reached", unwatched_folders);
}

std::string status_tooltip(const AppStatus& status) {
    std::string text = std::string(APP_TITLE) + ": " + activity_text(status.activity()) + "\n" +
                       last_sync_text(status.last);
    if (status.unwatched_folders > 0) text += "\n" + unwatched_text(status.unwatched_folders);
    return text;
}

}  // namespace tarvel
