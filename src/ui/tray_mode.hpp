// The background application: single instance, first-start set-up with the offer of a first
// sync, then the controller with its tray icon and the main window until Exit. Without any
// display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, or an X display that can't be
// reached) it runs headless (core/background.hpp).
// A termination request (SIGTERM, SIGINT, a console's Ctrl+C) shuts it down like Exit, and
// during the first start's set-up cancels the set-up.
#pragma once

#include <functional>

#include <QString>

#include "engine/config.hpp"

namespace tarvel {

// Asks a yes/no question; false when it can't be shown.
using YesNoQuestion = std::function<bool(const QString& title, const QString& text)>;

// After set-up: when the folders give crates that would be created or updated, asks through
// `ask` and, on yes, writes them and saves the state. No check for a running Serato.
void offer_first_sync(const Config& cfg, AppState& state, const YesNoQuestion& ask);

// Runs the background application on the calling thread. Returns 0 when it ends early (another
// instance, set-up not finished); otherwise ends the process with status 0 once shut down,
// leaving workers that are still busy, or blocked in a question, behind.
int run_tray_mode(Config& cfg, AppState& state, bool ui_check, int argc, char** argv);

}  // namespace tarvel
