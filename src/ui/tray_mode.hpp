// The background application: single instance, first-start set-up with the offer of a first
// sync, then the controller with its tray icon and the main window until Exit. Without any
// display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, or an X display that can't be
// reached) it runs headless (core/background.hpp).
// A termination request (SIGTERM, SIGINT, a console's Ctrl+C) shuts it down like Exit, and
// during the first start's set-up cancels the set-up.
#pragma once

#include <functional>

#include <QString>

#include "core/records.hpp"

namespace tarvel {

// Asks a yes/no question; false when it can't be shown.
using YesNoQuestion = std::function<bool(const QString& title, const QString& text)>;

// After set-up: when the folders give crates that a sync would create or update, asks through
// `ask` whether to write them now; the answer. The sync itself is the controller's.
bool first_sync_wanted(const Config& cfg, const AppState& state, const YesNoQuestion& ask);

// Runs the background application on the calling thread. Returns 0 when it ends early (another
// instance, set-up not finished); otherwise ends the process with status 0 once shut down,
// leaving workers that are still busy, or blocked in a question, behind.
int run_tray_mode(Config& cfg, AppState& state, bool ui_check, int argc, char** argv);

}  // namespace tarvel
