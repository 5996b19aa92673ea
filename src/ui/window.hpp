// The main window: menu bar, toolbar, the four tabs and the status bar. It drains the event
// bus on the main thread, turns each record into its effect, and opens one decision dialog per
// open question. Its close box only hides it; it ends for good on Exit or once the controller
// is shutting down.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include "core/controller.hpp"
#include "core/decisions.hpp"
#include "core/events.hpp"
#include "core/records.hpp"
#include "ui/window_services.hpp"

class QAction;
class QCloseEvent;
class QLabel;
class QPushButton;
class QTabWidget;

namespace tarvel {

class DecisionDialog;
class ElidedLabel;
class DuplicatesTab;
class LogTab;
class SettingsTab;
class SyncTab;

// A stored "WIDTHxHEIGHT" value as a size no smaller than the minimum, or nothing when the
// value is not such a text or asks for more than 4000 by 3000.
std::optional<std::pair<int, int>> parse_window_size(const Json& value, int min_width,
                                                     int min_height);

class TarvelWindow : public QMainWindow, public WindowServices {
    Q_OBJECT

  public:
    static constexpr int POLL_MS = 60;
    static constexpr int MIN_WIDTH = 720;
    static constexpr int MIN_HEIGHT = 460;

    // Builds the whole window hidden, restores the remembered size, tab and sort, and arms
    // the poll. `records` is where the remembered values are saved.
    TarvelWindow(EventBus& bus, DecisionServer& server, Controller& controller,
                 SharedRecords& records, QWidget* parent = nullptr);
    ~TarvelWindow() override;

    // Runs the event loop until the window has ended; returns at once when it already has.
    void mainloop();
    // Ends the window for good: no more polls, dialogs closed, hidden, mainloop returns.
    void end();
    bool has_ended() const { return ended_; }

    // Handles everything waiting on the bus, or ends the window when the controller is
    // shutting down. The timer calls it every POLL_MS.
    void poll();

    bool require_idle() override;
    void persist_ui() override;
    QWidget* dialog_parent() override { return this; }

    // The ids of the questions whose dialogs are open.
    std::vector<std::string> open_decisions() const;

  signals:
    void ended();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_menus();
    QWidget* build_toolbar();
    void build_status_bar();
    void restore_ui_prefs();

    void handle(const Event& event);
    void show_crate_statuses(std::span<const CrateStatus> statuses);
    void show_window();
    void show_status(const StatusChanged& status);
    void show_app_status(const AppStatus& status);
    // The one time the window is closed, says that Tarvel goes on in the tray.
    void tell_about_tray_once();
    void show_sync_finished(const SyncFinished& finished);
    void set_pause_labels(const QString& label);
    void set_status_colour(QLabel* label, const char* colour);
    void show_serato4_notice();

    void open_dialog(const std::shared_ptr<const Decision>& decision);
    void forget_dialog(const std::string& decision_id);

    void toggle_pause();
    void exit_application();
    void show_about();

    EventBus& bus_;
    DecisionServer& server_;
    Controller& controller_;
    SharedRecords& records_;

    Json ui_prefs_ = Json::object();
    bool sync_active_ = false;
    bool ended_ = false;
    std::map<std::string, QPointer<DecisionDialog>> dialogs_;
    QTimer poll_timer_;

    QTabWidget* tabs_ = nullptr;
    SyncTab* sync_tab_ = nullptr;
    LogTab* log_tab_ = nullptr;
    SettingsTab* settings_tab_ = nullptr;
    DuplicatesTab* duplicates_tab_ = nullptr;
    QAction* pause_action_ = nullptr;
    QPushButton* pause_button_ = nullptr;
    QLabel* status_state_ = nullptr;       // what Tarvel does now, always
    ElidedLabel* status_left_ = nullptr;   // the latest message
    ElidedLabel* status_right_ = nullptr;  // the last sync and its result
};

}  // namespace tarvel
