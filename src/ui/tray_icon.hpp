// The icon in the system tray, with its menu and balloon notifications. It lives on the
// toolkit's (main) thread; notify and stop may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include "core/tray.hpp"
#include "ui/tray_menu.hpp"

namespace tarvel {

class TrayIcon : public QObject, public Tray {
    Q_OBJECT

  public:
    explicit TrayIcon(TrayActions& actions, QObject* parent = nullptr);
    ~TrayIcon() override;

    // On the main thread. Without a system tray a warning is logged and the icon appears as
    // soon as a tray does (a panel that starts after Tarvel at login).
    bool start() override;
    void notify(const std::string& message) override;
    void stop() override;
    void show_status(const AppStatus& status) override;

    // The icon while shown, else null.
    QSystemTrayIcon* icon() const { return icon_.get(); }
    const TrayMenu* menu() const { return menu_.get(); }

    // How often a missing tray is looked for again.
    static constexpr int TRAY_RETRY_MS = 2000;

  private:
    void show_notification(const QString& message);
    void remove_icon();
    void create_icon();
    void apply_status();

    TrayActions& actions_;
    // Both exist only while the icon is shown.
    std::unique_ptr<TrayMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QTimer retry_;
    bool stopped_ = false;
    AppStatus status_;
};

}  // namespace tarvel
