/*
 * Builds the tray menu once and turns each entry into a call on TrayActions. The paused and
 * autostart states are not kept here: refresh asks for them each time the menu is about to open.
 * Entry actions and refresh run through guarded, which logs an exception.
 */
#include "ui/tray_menu.hpp"

#include <functional>
#include <utility>

#include "core/logging.hpp"

namespace tarvel {

namespace {

// A failure must not escape into the event loop, which would end the program.
std::function<void()> guarded(std::function<void()> action) {
    return [action = std::move(action)] {
        try {
            action();
        } catch (...) {
            log_failure(*logger("tarvel.tray"), "tray menu action failed");
        }
    };
}

}  // namespace

TrayMenu::TrayMenu(TrayActions& actions, QWidget* parent) : QMenu(parent), actions_(actions) {
    state_ = addAction(QString::fromStdString(activity_text(Activity::idle)));
    state_->setEnabled(false);
    addSeparator();
    QAction* open = addAction(QStringLiteral("Open Tarvel window"),
                              guarded([this] { actions_.show_window(); }));
    setDefaultAction(open);
    addAction(QStringLiteral("Sync now"), guarded([this] { actions_.sync_now(); }));
    // Decides by the state at the click, not by the check mark: Qt flips the mark of a checkable
    // entry by itself, and refresh sets it right at the next opening.
    pause_ =
        addAction(QStringLiteral("Pause"),
                  guarded([this] { actions_.is_paused() ? actions_.resume() : actions_.pause(); }));
    pause_->setCheckable(true);
    addSeparator();
    autostart_ = addAction(QString::fromUtf8(AUTOSTART_LABEL),
                           guarded([this] { actions_.toggle_autostart(); }));
    autostart_->setCheckable(true);
    addSeparator();
    addAction(QStringLiteral("Open config"), guarded([this] { actions_.open_config(); }));
    addAction(QStringLiteral("Open log"), guarded([this] { actions_.open_log(); }));
    addSeparator();
    addAction(QStringLiteral("Exit"), guarded([this] { actions_.shutdown(); }));
    connect(this, &QMenu::aboutToShow, this, guarded([this] { refresh(); }));
}

// Other reasons, such as a double click or the request for the context menu, are ignored.
// Triggering the default entry runs the same guarded action as choosing it from the menu.
void TrayMenu::on_icon_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) defaultAction()->trigger();
}

void TrayMenu::show_state(const QString& state) {
    state_->setText(state);
}

void TrayMenu::refresh() {
    const bool paused = actions_.is_paused();
    pause_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    pause_->setChecked(paused);
    autostart_->setChecked(actions_.autostart_enabled());
}

}  // namespace tarvel
