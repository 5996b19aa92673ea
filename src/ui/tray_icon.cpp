/*
 * Keeps a tray icon and its menu on screen whenever a system tray can hold them. start creates
 * both at once or leaves a repeating timer to do so when a tray turns up, and stop takes both
 * down. The latest status is stored first and painted by apply_status, so one that arrives before
 * the icon is not lost.
 */
#include "ui/tray_icon.hpp"

#include <stdexcept>

#include <QIcon>
#include <QMetaObject>
#include <QPixmap>

#include "core/app_info.hpp"
#include "core/logging.hpp"
#include "ui/app_icon.hpp"

namespace tarvel {

TrayIcon::TrayIcon(TrayActions& actions, QObject* parent) : QObject(parent), actions_(actions) {
    retry_.setInterval(TRAY_RETRY_MS);
    connect(&retry_, &QTimer::timeout, this, [this] {
        // While there is still no tray the timer just keeps repeating.
        if (stopped_ || icon_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
        retry_.stop();
        logger("tarvel.tray")->info("a system tray appeared; showing the tray icon");
        create_icon();
    });
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::start() {
    if (icon_) return true;
    stopped_ = false;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        logger("tarvel.tray")
            ->warn("no system tray available yet; the icon shows once there is one");
        retry_.start();
        return false;
    }
    create_icon();
    return true;
}

void TrayIcon::create_icon() {
    menu_ = std::make_unique<TrayMenu>(actions_);
    icon_ = std::make_unique<QSystemTrayIcon>();
    // The icon does not take ownership of the menu, so menu_ has to stay alive as long as icon_
    // does.
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, menu_.get(), &TrayMenu::on_icon_activated);
    apply_status();
    icon_->show();
}

void TrayIcon::show_status(const AppStatus& status) {
    QMetaObject::invokeMethod(
        this,
        [this, status] {
            // Works on a copy, since a call from another thread is queued and the caller's status
            // may be gone by then.
            status_ = status;
            apply_status();
        },
        Qt::AutoConnection);
}

void TrayIcon::apply_status() {
    // create_icon calls this again once there is an icon; menu_ exists whenever icon_ does.
    if (!icon_) return;
    const Activity activity = status_.activity();
    icon_->setIcon(QIcon(QPixmap::fromImage(make_status_icon(activity))));
    icon_->setToolTip(QString::fromStdString(status_tooltip(status_)));
    menu_->show_state(QString::fromStdString(activity_text(activity)));
}

void TrayIcon::notify(const std::string& message) {
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(message)] { show_notification(text); },
        Qt::QueuedConnection);
}

void TrayIcon::stop() {
    // Runs at once on the main thread, so the icon is gone when stop returns there.
    QMetaObject::invokeMethod(
        this, [this] { remove_icon(); }, Qt::AutoConnection);
}

void TrayIcon::show_notification(const QString& message) {
    if (!icon_) return;
    try {
        if (!QSystemTrayIcon::supportsMessages()) {
            throw std::runtime_error("the system tray shows no notifications");
        }
        icon_->showMessage(QString::fromUtf8(APP_TITLE), message);
    } catch (...) {
        log_failure(*logger("tarvel.tray"), "notify failed");
    }
}

void TrayIcon::remove_icon() {
    // Set even when no icon exists yet, so a late timeout cannot create one.
    stopped_ = true;
    retry_.stop();
    if (!icon_) return;
    icon_->hide();
    // Exit is chosen from the menu, which must outlive the handler that got us here.
    icon_.release()->deleteLater();
    menu_.release()->deleteLater();
}

}  // namespace tarvel
