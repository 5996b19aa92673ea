// The tray icon's menu: the state, open the window, sync, pause or resume, autostart, config, log,
// exit.
#pragma once

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "core/tray.hpp"

namespace tarvel {

class TrayMenu : public QMenu {
    Q_OBJECT

  public:
    explicit TrayMenu(TrayActions& actions, QWidget* parent = nullptr);

    // A plain click on the icon runs the default entry, "Open Tarvel window".
    void on_icon_activated(QSystemTrayIcon::ActivationReason reason);

    // The first line: what Tarvel does now, shown but not chosen.
    void show_state(const QString& state);

  private:
    // The pause entry's label and check mark and the autostart check follow the current
    // state each time the menu opens.
    void refresh();

    TrayActions& actions_;
    QAction* state_ = nullptr;
    QAction* pause_ = nullptr;
    QAction* autostart_ = nullptr;
};

}  // namespace tarvel
