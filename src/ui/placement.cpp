/*
 * Centres each top-level dialog the first time it is shown, through an event filter on the whole
 * application, so dialogs need no call of their own. The application object must exist before a
 * placer is made. The target is the main window when it can be seen, otherwise the tray icon's
 * screen, then the primary one.
 */
#include "ui/placement.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace tarvel {

namespace {

DialogPlacer* g_placer = nullptr;
const char* const PLACED = "tarvel_placed";

}  // namespace

DialogPlacer::DialogPlacer(QObject* parent) : QObject(parent) {
    g_placer = this;
    QApplication::instance()->installEventFilter(this);
}

DialogPlacer::~DialogPlacer() {
    // A placer made later may have taken the slot, and it must stay registered.
    if (g_placer == this) g_placer = nullptr;
}

DialogPlacer* DialogPlacer::instance() {
    return g_placer;
}

QRect DialogPlacer::area() const {
    if (main_window_ && main_window_->isVisible() && !main_window_->isMinimized()) {
        return main_window_->frameGeometry();
    }
    QScreen* screen = nullptr;
    QSystemTrayIcon* icon = tray_icon_ ? tray_icon_() : nullptr;
    if (icon && icon->isVisible()) screen = QGuiApplication::screenAt(icon->geometry().center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool DialogPlacer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    // Once only: a dialog the user has moved stays where they put it.
    if (!dialog || !dialog->isWindow() || dialog->property(PLACED).toBool()) return false;
    // Marked before the area is known, so a dialog shown without a usable screen is not moved on a
    // later show either.
    dialog->setProperty(PLACED, true);
    const QRect target = area();
    if (target.isEmpty()) return false;
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(target.center());
    dialog->move(frame.topLeft());
    // False lets the show event go on to the dialog.
    return false;
}

}  // namespace tarvel
