// The icon in the system tray, with its menu and balloon notifications. It lives on the
// toolkit's (main) thread; notify and stop may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include "core/tray.hpp"
#include "ui/tray_menu.hpp"

namespace tarvel {

class TrayIcon : public QObject, public Tray {
    Q_OBJECT

  public:
    explicit TrayIcon(TrayActions& actions, QObject* parent = nullptr);
    ~TrayIcon() override;

    // On the main thread. Without a system tray a warning is logged and nothing is shown.
    bool start() override;
    void notify(const std::string& message) override;
    void stop() override;

  private:
    void show_notification(const QString& message);
    void remove_icon();

    TrayActions& actions_;
    // Both exist only while the icon is shown.
    std::unique_ptr<TrayMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace tarvel
