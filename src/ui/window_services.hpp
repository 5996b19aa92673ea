// What the window offers its tabs.
#pragma once

class QWidget;

namespace tarvel {

class WindowServices {
  public:
    virtual ~WindowServices() = default;
    // While a sync runs: tells the user "A sync is already running." and answers true, so the
    // caller does nothing.
    virtual bool require_idle() = 0;
    // Records the window's size, tab and sort in the settings' "ui" value and saves them.
    virtual void persist_ui() = 0;
    // The parent for message boxes and dialogs.
    virtual QWidget* dialog_parent() = 0;
};

}  // namespace tarvel
