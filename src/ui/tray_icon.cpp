#include "ui/tray_icon.hpp"

#include <stdexcept>

#include <QIcon>
#include <QMetaObject>
#include <QPixmap>

#include "core/app_info.hpp"
#include "core/logging.hpp"
#include "engine/log.hpp"
#include "ui/app_icon.hpp"

namespace tarvel {

TrayIcon::TrayIcon(TrayActions& actions, QObject* parent) : QObject(parent), actions_(actions) {}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::start() {
    if (icon_) return true;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        logger("tarvel.tray")->warn("no system tray available; tray icon disabled");
        return false;
    }
    menu_ = std::make_unique<TrayMenu>(actions_);
    icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(make_icon())));
    icon_->setToolTip(QString::fromUtf8(APP_TITLE) + " - " + QString::fromUtf8(APP_DESCRIPTION));
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, menu_.get(), &TrayMenu::on_icon_activated);
    icon_->show();
    return true;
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
    if (!icon_) return;
    icon_->hide();
    // Exit is chosen from the menu, which must outlive the handler that got us here.
    icon_.release()->deleteLater();
    menu_.release()->deleteLater();
}

}  // namespace tarvel
