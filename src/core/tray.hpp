// The tray icon as the controller sees it, and the operations its menu calls. The icon itself
// is a toolkit class (ui/tray_icon.hpp); the controller holds it through `Tray`, so it runs
// and is tested without a display.
#pragma once

#include <string>

#include "core/app_status.hpp"

namespace tarvel {

// Label of the menu entry that switches autostart, and the start of the notification that
// reports the switch ("<label> enabled" / "<label> disabled").
#ifdef _WIN32
inline constexpr const char* AUTOSTART_LABEL = "Start with Windows";
#else
inline constexpr const char* AUTOSTART_LABEL = "Start at login";
#endif

class Tray {
  public:
    virtual ~Tray() = default;
    // Shows the icon; false when the system has no tray (the application runs on without it).
    virtual bool start() = 0;
    // Shows a balloon notification titled with the application's name; callable from any
    // thread, dropped while no icon is shown.
    virtual void notify(const std::string& message) = 0;
    // Removes the icon; nothing happens when none is shown.
    virtual void stop() = 0;
    // Shows the application's state in the icon, its tooltip and its menu; callable from any
    // thread.
    virtual void show_status(const AppStatus& /*status*/) {}
};

// A tray that is never there, for runs without a desktop.
class NullTray : public Tray {
  public:
    bool start() override { return false; }
    void notify(const std::string&) override {}
    void stop() override {}
};

// What the tray menu's entries do; implemented by the controller. Every call comes from the
// toolkit's thread and must return promptly.
class TrayActions {
  public:
    virtual ~TrayActions() = default;
    virtual void show_window() = 0;
    virtual void sync_now() = 0;
    virtual bool is_paused() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // False when the check fails.
    virtual bool autostart_enabled() = 0;
    virtual void toggle_autostart() = 0;
    virtual void open_config() = 0;
    virtual void open_log() = 0;
    virtual void shutdown() = 0;
};

}  // namespace tarvel
