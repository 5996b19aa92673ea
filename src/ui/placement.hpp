// Where dialogs and message boxes appear: centred on the main window while it is shown, else
// on the screen that holds the tray icon — never where the system happens to put a window
// without a parent (the top-left corner on some desktops). One filter on the application
// places every dialog the moment it is first shown.
#pragma once

#include <functional>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>
#include <QWidget>

namespace tarvel {

class DialogPlacer : public QObject {
  public:
    // Installs itself on the application; one per application.
    explicit DialogPlacer(QObject* parent = nullptr);
    ~DialogPlacer() override;

    void set_main_window(QWidget* window) { main_window_ = window; }
    // The tray icon as it is at the moment asked (it may come and go), or null.
    void set_tray_icon(std::function<QSystemTrayIcon*()> icon) { tray_icon_ = std::move(icon); }

    // The rectangle dialogs are centred in.
    QRect area() const;

    // The placer of this application, if one was made.
    static DialogPlacer* instance();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> main_window_;
    std::function<QSystemTrayIcon*()> tray_icon_;
};

}  // namespace tarvel
