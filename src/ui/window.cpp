/*
 * Builds the main window and keeps it current with what the rest of the program posts to the event
 * bus. A single-shot timer calls poll, which drains the bus, gathers neighbouring crate statuses
 * into batches and hands other events to handle, which passes them to a tab, a decision dialog or
 * the status bar. Menu and toolbar commands go the other way, to the controller directly or
 * through the sync tab. The window's look lives in ui_prefs_: read once during construction,
 * written back to the config by persist_ui. Closing merely hides the window; end stops the polling
 * and lets mainloop return.
 */
#include "ui/window.hpp"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTabWidget>
#include <QTime>
#include <QVBoxLayout>

#include "core/app_info.hpp"
#include "core/logging.hpp"
#include "core/setup.hpp"
#include "ui/decision_dialog.hpp"
#include "ui/duplicates_tab.hpp"
#include "ui/elided_label.hpp"
#include "ui/log_tab.hpp"
#include "ui/settings_tab.hpp"
#include "ui/sync_tab.hpp"

namespace tarvel {

namespace {

// Upper limits for a remembered window size; parse_window_size refuses a larger one instead of
// cutting it down.
constexpr int LARGEST_WIDTH = 4000;
constexpr int LARGEST_HEIGHT = 3000;
// The column ids accepted from the saved sort. They must stay equal to the ids the sync tab uses,
// or a remembered sort is silently dropped.
const QStringList SORT_COLUMNS{"name", "tracks", "status", "note"};
// Remembered column widths outside these are taken for damage and ignored.
constexpr long long MIN_COLUMN_WIDTH = 20;
constexpr long long MAX_COLUMN_WIDTH = 4000;

// Joins several lambdas into one visitor by inheriting the call operator of each, so that
// std::visit picks the handler by event type. Without a catch-all handler, an event type that none
// of them takes is a compile error.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;  // clang 14 does not deduce it alone

// The bytes are read as UTF-8.
QString qt_text(const std::string& text) {
    return QString::fromStdString(text);
}

// Shows a widget's tool tip the moment the pointer enters it, below the widget, instead of
// after the toolkit's usual delay; pressing the mouse or leaving hides it.
class InstantToolTip : public QObject {
  public:
    // The widget is also the parent, so the filter is deleted with it and the caller need not keep
    // the pointer.
    explicit InstantToolTip(QWidget* widget) : QObject(widget), widget_(widget) {
        widget->installEventFilter(this);
    }
    // The label is a top-level window without a parent, so nothing else would delete it.
    ~InstantToolTip() override { delete tip_; }

  protected:
    // Only the toolkit's own tool tip event is swallowed. All others return false and reach the
    // widget, so a press hides the tip and still clicks the button.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != widget_) return false;
        switch (event->type()) {
            case QEvent::Enter:
                show_tip();
                break;
            case QEvent::Leave:
            case QEvent::MouseButtonPress:
                hide_tip();
                break;
            case QEvent::ToolTip:
                return true;  // the delayed tip of the toolkit would show a second one
            default:
                break;
        }
        return false;
    }

  private:
    void show_tip() {
        // Text is checked on each entry, so a widget without a tool tip shows no empty box.
        if ((tip_ && tip_->isVisible()) || widget_->toolTip().isEmpty()) return;
        if (!tip_) {
            // Made on first need and then reused, so widgets the pointer never enters cost no
            // extra window.
            tip_ = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
            tip_->setStyleSheet(
                "QLabel { background: #ffffe0; color: black; border: 1px solid black; "
                "padding: 2px 4px; }");
        }
        tip_->setText(widget_->toolTip());
        tip_->adjustSize();
        // The label is a window of its own and needs screen coordinates. For a widget 30 pixels
        // high the tip starts 8 to the right of its left edge and 34 below its top.
        tip_->move(widget_->mapToGlobal(QPoint(8, widget_->height() + 4)));
        tip_->show();
    }
    void hide_tip() {
        if (tip_) tip_->hide();
    }

    QWidget* widget_;
    QLabel* tip_ = nullptr;
};

}  // namespace

// Reads a remembered size such as "1024x768"; a capital X works too. Sides below the minimum are
// raised to it: with a minimum of 640 by 480, "500x700" gives 640 by 700. A value that is no
// string, lacks the x, has a side that is no number, or exceeds the largest size gives nullopt.
// Pieces after the second are ignored.
std::optional<std::pair<int, int>> parse_window_size(const Json& value, int min_width,
                                                     int min_height) {
    if (!value.is_string()) return std::nullopt;
    const QStringList pieces = qt_text(value.get<std::string>()).toLower().split('x');
    if (pieces.size() < 2) return std::nullopt;
    bool width_ok = false;
    bool height_ok = false;
    const long long width = pieces[0].toLongLong(&width_ok);
    const long long height = pieces[1].toLongLong(&height_ok);
    if (!width_ok || !height_ok) return std::nullopt;
    // Compared as long long, so that a huge number is refused below before the cast to int could
    // cut it.
    const long long shown_width = std::max<long long>(width, min_width);
    const long long shown_height = std::max<long long>(height, min_height);
    if (shown_width > LARGEST_WIDTH || shown_height > LARGEST_HEIGHT) return std::nullopt;
    return std::pair{static_cast<int>(shown_width), static_cast<int>(shown_height)};
}

TarvelWindow::TarvelWindow(EventBus& bus, DecisionServer& server, Controller& controller,
                           SharedRecords& records, QWidget* parent)
    : QMainWindow(parent), bus_(bus), server_(server), controller_(controller), records_(records) {
    setWindowTitle(QString("%1 - Serato crate autobot").arg(APP_TITLE));
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);

    // A "ui" entry that is not an object is ignored. The whole object is taken over, so keys this
    // window doesn't use survive the next persist_ui.
    const Json saved = records_.config().extras.value("ui", Json::object());
    if (saved.is_object()) ui_prefs_ = saved;
    if (ui_prefs_.contains("size")) {
        if (const auto size =
                parse_window_size(ui_prefs_["size"], minimumWidth(), minimumHeight())) {
            resize(size->first, size->second);
        }
    }

    // Menus and toolbar come before the status bar because build_status_bar ends in
    // show_app_status, which sets the labels of both pause controls. Their actions reach the tabs
    // through this, so the tabs may be made later.
    build_menus();
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(build_toolbar());
    tabs_ = new QTabWidget(central);
    sync_tab_ = new SyncTab(controller_, *this);
    log_tab_ = new LogTab();
    settings_tab_ = new SettingsTab(controller_, *this);
    duplicates_tab_ = new DuplicatesTab(controller_, *this);
    controller_.list_removed_duplicates();
    tabs_->addTab(sync_tab_, "Sync");
    tabs_->addTab(log_tab_, "Log");
    tabs_->addTab(settings_tab_, "Settings");
    tabs_->addTab(duplicates_tab_, "Duplicates");
    column->addWidget(tabs_, 1);
    setCentralWidget(central);
    build_status_bar();
    // Has to follow build_status_bar, which makes status_left_.
    connect(settings_tab_, &SettingsTab::status_message, status_left_, &ElidedLabel::set_full_text);
    show_serato4_notice();

    // Restored before currentChanged is connected. Otherwise choosing the remembered tab would run
    // persist_ui at once and overwrite the remembered sort and widths with the defaults before
    // they were read.
    restore_ui_prefs();
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { persist_ui(); });

    hide();
    // Single-shot, and started again by poll when it is done. A handler that runs its own event
    // loop, or takes long, thus can't have the timer call poll a second time in its midst.
    poll_timer_.setSingleShot(true);
    poll_timer_.setInterval(POLL_MS);
    connect(&poll_timer_, &QTimer::timeout, this, &TarvelWindow::poll);
    poll_timer_.start();
}

TarvelWindow::~TarvelWindow() = default;

// The actions look up sync_tab_ when they are chosen, as it doesn't exist yet while the menus are
// built.
void TarvelWindow::build_menus() {
    QMenu* file = menuBar()->addMenu("&File");
    QAction* test = file->addAction("Test (preview)", this, [this] { sync_tab_->run_test(); });
    test->setShortcut(QKeySequence("Ctrl+T"));
    QAction* sync = file->addAction("Sync now", this, [this] { sync_tab_->run_sync_now(); });
    sync->setShortcut(QKeySequence("Ctrl+S"));
    file->addSeparator();
    file->addAction("Clean rebuild...", this, [this] { sync_tab_->run_clean_rebuild(); });
    file->addAction("Restore previous version...", this, [this] { sync_tab_->run_restore(); });
    file->addSeparator();
    file->addAction("Open subcrates folder", this, [this] { controller_.open_subcrates(); });
    file->addSeparator();
    file->addAction("Exit", this, [this] { exit_application(); });

    QMenu* actions = menuBar()->addMenu("&Actions");
    pause_action_ = actions->addAction("Pause", this, [this] { toggle_pause(); });

    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction("Open config", this, [this] { controller_.open_config(); });
    help->addAction("Open log", this, [this] { controller_.open_log(); });
    help->addSeparator();
    help->addAction("About", this, [this] { show_about(); });
}

// Builds the button row through one local helper. The helper returns the button, which is needed
// just for Pause, whose label changes later.
QWidget* TarvelWindow::build_toolbar() {
    auto* bar = new QWidget(this);
    bar->setObjectName("toolbar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(4);
    const auto add = [&](const char* label, const char* tip, auto action,
                         std::initializer_list<const char*> icons) {
        auto* button = new QPushButton(label, bar);
        // The first icon the desktop's theme has, with the text beside it.
        for (const char* icon : icons) {
            // Icon names are tried in order; if the theme has none of them, the button shows its
            // text alone.
            if (!QIcon::hasThemeIcon(icon)) continue;
            button->setIcon(QIcon::fromTheme(icon));
            break;
        }
        button->setAutoDefault(false);
        button->setToolTip(tip);
        // Owned by the button, hence no variable. It reads the tip set above each time it shows.
        new InstantToolTip(button);
        connect(button, &QPushButton::clicked, this, action);
        row->addWidget(button);
        return button;
    };
    add("Test", "Preview the sync plan (Ctrl+T)", [this] { sync_tab_->run_test(); },
        {"document-preview", "edit-find"});
    add("Sync now", "Apply the sync now (Ctrl+S)", [this] { sync_tab_->run_sync_now(); },
        {"view-refresh", "emblem-synchronizing"});
    pause_button_ = add("Pause", "Pause or resume automatic syncing", [this] { toggle_pause(); },
                        {"media-playback-pause"});
    add("Clean rebuild", "Back up, delete all crates, rebuild from your folders",
        [this] { sync_tab_->run_clean_rebuild(); }, {"edit-clear-all", "edit-clear"});
    add("Open subcrates", "Open the Subcrates folder", [this] { controller_.open_subcrates(); },
        {"folder-open", "folder"});
    row->addStretch(1);
    return bar;
}

// The state label keeps its natural width, while the left and right texts share the rest equally
// and are elided when too long.
void TarvelWindow::build_status_bar() {
    status_state_ = new QLabel;
    status_state_->setObjectName("status_state");
    QFont bold = status_state_->font();
    bold.setBold(true);
    status_state_->setFont(bold);
    status_left_ = new ElidedLabel;
    status_left_->setObjectName("status_left");
    status_right_ = new ElidedLabel;
    status_right_->setObjectName("status_right");
    status_right_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* label :
         {status_state_, static_cast<QLabel*>(status_left_), static_cast<QLabel*>(status_right_)})
        label->setContentsMargins(4, 2, 4, 2);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->setStyleSheet("QStatusBar { border-top: 1px solid palette(mid); }");
    statusBar()->addWidget(status_state_);
    statusBar()->addWidget(status_left_, 1);
    statusBar()->addPermanentWidget(status_right_, 1);
    // Fills the labels from the present state, so they are right before the first AppStatusChanged
    // arrives. The pause action and button must exist by now.
    show_app_status(controller_.status());
}

// Shows the state, the last sync's result and the pause label together. The left text is replaced
// just when folders are unwatched; with a count of 0 whatever message stands there stays.
void TarvelWindow::show_app_status(const AppStatus& status) {
    status_state_->setText(qt_text(activity_text(status.activity())));
    set_status_colour(status_state_, status.activity() == Activity::failed ? "#b22222" : "#000000");
    status_right_->set_full_text(qt_text(last_sync_text(status.last)));
    set_status_colour(status_right_, status.last && status.last->failed ? "#b22222" : "#444444");
    set_pause_labels(status.paused ? "Resume" : "Pause");
    if (status.unwatched_folders > 0) {
        status_left_->set_full_text(qt_text(unwatched_text(status.unwatched_folders)));
    }
}

// Puts the warning above everything else in the sync tab. It runs once, during construction, after
// the tab has its layout.
void TarvelWindow::show_serato4_notice() {
    const auto notice = serato4_warning(controller_.config().serato_subcrates);
    if (!notice) return;
    auto* banner = new QLabel(qt_text(*notice), sync_tab_);
    banner->setObjectName("serato4_banner");
    banner->setWordWrap(true);
    banner->setStyleSheet(
        "QLabel { background: #fff4d6; color: #5c4400; border: 1px solid #e0c060; "
        "padding: 4px 6px; }");
    if (auto* column = qobject_cast<QBoxLayout*>(sync_tab_->layout()))
        column->insertWidget(0, banner);
}

// Each remembered value is taken only when it has the right type and range.
void TarvelWindow::restore_ui_prefs() {
    const Json tab = ui_prefs_.value("tab", Json());
    // With four tabs, 0 to 3 are taken; the range is checked as long long before the cast to int.
    if (tab.is_number_integer() && tab.get<long long>() >= 0 &&
        tab.get<long long>() < tabs_->count()) {
        tabs_->setCurrentIndex(static_cast<int>(tab.get<long long>()));
    }
    const Json sort = ui_prefs_.value("sort", Json());
    // ["tracks", false] sorts by tracks, descending. When no column was sorted persist_ui wrote
    // null in first place, which is no string, so the table keeps its default.
    if (sort.is_array() && sort.size() == 2 && sort[0].is_string() &&
        SORT_COLUMNS.contains(qt_text(sort[0].get<std::string>()))) {
        sync_tab_->set_sort(sort[0].get<std::string>(), sort[1] == Json(true));
    }
    const Json widths = ui_prefs_.value("sync_columns", Json());
    // One bad width rejects the whole list: [120, 10, 90, 300] is ignored because of the 10. The
    // upper bound also ensures that the conversion to int below loses nothing.
    if (widths.is_array() && std::all_of(widths.begin(), widths.end(), [](const Json& width) {
            return width.is_number_integer() && width.get<long long>() >= MIN_COLUMN_WIDTH &&
                   width.get<long long>() <= MAX_COLUMN_WIDTH;
        })) {
        sync_tab_->set_column_widths(widths.get<std::vector<int>>());
    }
}

// Blocks until end emits ended. If end has already run, the signal is past and the loop would
// never quit, hence the early return.
void TarvelWindow::mainloop() {
    if (ended_) return;
    QEventLoop loop;
    connect(this, &TarvelWindow::ended, &loop, &QEventLoop::quit);
    loop.exec();
}

// May be called more than once, for instance by exit_application and then by a poll that sees the
// controller exiting; only the first call acts. The signal goes out last, when the timer is
// stopped and the dialogs are let go.
void TarvelWindow::end() {
    if (ended_) return;
    ended_ = true;
    poll_timer_.stop();
    for (auto& [id, dialog] : dialogs_) {
        // Deleted later, not at once, since a dialog's own handler may still be running.
        if (dialog) dialog->deleteLater();
    }
    dialogs_.clear();
    hide();
    emit ended();
}

void TarvelWindow::poll() {
    if (ended_) return;
    // Looked at before the bus is drained: once the controller is exiting, events still waiting
    // are not shown. The look is saved before end hides the window, because persist_ui records the
    // size of a visible window only.
    if (controller_.is_exiting()) {
        persist_ui();
        end();
        return;
    }
    // A sync posts a status for every crate, thousands at a time: those that come one after
    // another reach the tabs together.
    std::vector<CrateStatus> statuses;
    // Passes on the statuses gathered so far. They are cleared even when showing them failed, so a
    // bad batch is logged once and not repeated with the next.
    const auto show_statuses = [&] {
        if (statuses.empty()) return;
        try {
            show_crate_statuses(statuses);
        } catch (...) {
            log_failure(*logger("tarvel.ui"), "handling a window event failed");
        }
        statuses.clear();
    };
    // For status A, status B, SyncFinished, status C the tabs get A and B together, then the
    // finish, then C.
    for (Event& event : bus_.drain()) {
        if (auto* status = std::get_if<CrateStatus>(&event)) {
            statuses.push_back(std::move(*status));
            continue;
        }
        // Statuses that came before this event must be shown before it, or a sync could appear
        // finished while its crates are still missing.
        show_statuses();
        try {
            // A failure is caught for each event, so that one bad event costs neither those after
            // it nor the restart of the timer.
            handle(event);
        } catch (...) {
            log_failure(*logger("tarvel.ui"), "handling a window event failed");
        }
    }
    show_statuses();
    // A handler may have led to end, after which the timer must stay stopped.
    if (!ended_) poll_timer_.start();
}

// The table takes the batch in one call, while the log gets the crates one by one in the order
// they came.
void TarvelWindow::show_crate_statuses(std::span<const CrateStatus> statuses) {
    sync_tab_->show_crate_statuses(statuses);
    for (const CrateStatus& status : statuses) log_tab_->add_crate(status);
}

// Routes one event by its type. poll takes crate statuses out beforehand; their handler here
// serves a direct call and completes the visitor, showing the one status as a batch of one.
void TarvelWindow::handle(const Event& event) {
    std::visit(
        Overloaded{
            [this](const ShowWindow&) { show_window(); },
            [this](const PlanReady& ready) { sync_tab_->show_plan(ready); },
            [this](const SyncStarted& started) {
                // Set here and cleared in show_sync_finished; require_idle relies on the pair.
                sync_active_ = true;
                status_left_->set_full_text({});  // the last sync's backup is no news now
                sync_tab_->start_progress(started.total);
                log_tab_->begin_sync();
            },
            [this](const CrateStatus& status) {
                show_crate_statuses({&status, 1});
            },
            [this](const SyncFinished& finished) {
                show_sync_finished(finished);
                // The time logged is that of handling the event, not a time carried in it.
                log_tab_->finish_sync(finished, QTime::currentTime().toString("HH:mm"));
            },
            [this](const Restored& restored) {
                // The build is padded to four digits in base 10, so build 7 reads "0007".
                status_left_->set_full_text(QString("Restored to build %1. %2")
                                                .arg(restored.build, 4, 10, QChar('0'))
                                                .arg(qt_text(std::string(kPausedAfterRestore))));
            },
            [this](const DuplicatesScanned& scanned) {
                duplicates_tab_->show_groups(scanned.groups, scanned.files);
            },
            [this](const RemovedDuplicatesListed& listed) {
                duplicates_tab_->show_removed(listed.removed, listed.files);
            },
            [this](const VersionsListed& listed) { sync_tab_->offer_restore(listed.versions); },
            [this](const ChangesDetected&) { sync_tab_->show_changes_banner(); },
            [this](const LogLine& line) { log_tab_->append_line(line); },
            [this](const DecisionRequested& requested) { open_dialog(requested.decision); },
            [this](const DecisionTimedOut& timed_out) { forget_dialog(timed_out.decision_id); },
            [this](const StatusChanged& status) { show_status(status); },
            [this](const AppStatusChanged& changed) { show_app_status(changed.status); },
        },
        event);
}

// Serves a window that is hidden, minimised or covered: show alone would neither bring it to the
// front nor ask for the keyboard focus.
void TarvelWindow::show_window() {
    // Clearing only the minimised flag brings a maximised window back maximised.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// The state itself (paused or not) comes with AppStatusChanged; these carry messages.
void TarvelWindow::show_status(const StatusChanged& status) {
    // Kinds other than these three change nothing in the window.
    if (status.kind == StatusKind::paused) {
        set_pause_labels("Resume");
    } else if (status.kind == StatusKind::resumed) {
        set_pause_labels("Pause");
    } else if (status.kind == StatusKind::sync) {
        status_left_->set_full_text(qt_text(status.text));
    }
}

// Without a backup the left text stays as it is.
void TarvelWindow::show_sync_finished(const SyncFinished& finished) {
    sync_active_ = false;
    if (!finished.backup.empty())
        status_left_->set_full_text("Backup: " + qt_text(finished.backup));
}

// The label names what a click will do, not the present state, and has to be the same in menu and
// toolbar.
void TarvelWindow::set_pause_labels(const QString& label) {
    pause_action_->setText(label);
    pause_button_->setText(label);
}

void TarvelWindow::set_status_colour(QLabel* label, const char* colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(colour));
    label->setPalette(palette);
}

// Keeps the dialog under its decision's id, so that an answer or a timeout can find it. An answer
// first drops the dialog and then goes to the server.
void TarvelWindow::open_dialog(const std::shared_ptr<const Decision>& decision) {
    if (controller_.config().auto_open_window) show_window();
    const std::string id = decision->id;
    dialogs_[id] = new DecisionDialog(
        this, decision,
        [this](const Decision& answered, const std::string& key, const std::string& value) {
            forget_dialog(answered.id);
            server_.resolve(answered.id, key, value);
        });
}

// An unknown id is ignored, as a timeout may arrive for a decision that was just answered.
// deleteLater lets the dialog call this from its own answer callback.
void TarvelWindow::forget_dialog(const std::string& decision_id) {
    const auto found = dialogs_.find(decision_id);
    if (found == dialogs_.end()) return;
    if (found->second) found->second->deleteLater();
    dialogs_.erase(found);
}

std::vector<std::string> TarvelWindow::open_decisions() const {
    std::vector<std::string> ids;
    for (const auto& [id, dialog] : dialogs_) ids.push_back(id);
    return ids;
}

// Returns true when a sync is running, after telling the user; callers go on only when it returns
// false.
bool TarvelWindow::require_idle() {
    if (!sync_active_) return false;
    QMessageBox::information(this, "Tarvel", "A sync is already running.");
    return true;
}

void TarvelWindow::persist_ui() {
    // A hidden or minimised window leaves the last remembered size alone. The "1024x768" form is
    // the one parse_window_size reads.
    if (isVisible() && !isMinimized()) {
        ui_prefs_["size"] = QString("%1x%2").arg(width()).arg(height()).toStdString();
    }
    ui_prefs_["tab"] = tabs_->currentIndex();
    const auto column = sync_tab_->sort_column();
    // Stored as a pair such as ["name", true], with null for the column when the table is
    // unsorted.
    ui_prefs_["sort"] = Json::array({column ? Json(*column) : Json(), sync_tab_->sort_ascending()});
    ui_prefs_["sync_columns"] = sync_tab_->column_widths();
    try {
        records_.update_config([this](Config& cfg) { cfg.extras["ui"] = ui_prefs_; });
    } catch (...) {
        // Remembering the window's look is a convenience; a failed write must not bother anyone.
    }
}

void TarvelWindow::closeEvent(QCloseEvent* event) {
    // Refusing the event keeps the window alive for the tray; it is only hidden. The order
    // matters: the hint sets its flag in ui_prefs_, persist_ui then writes it, and the size is
    // recorded only while the window is still visible.
    event->ignore();
    tell_about_tray_once();
    persist_ui();
    hide();
}

void TarvelWindow::tell_about_tray_once() {
    if (ui_prefs_.value("tray_hint_shown", false) == Json(true)) return;
    // Only marked here; the persist_ui that follows in closeEvent writes it to the config.
    ui_prefs_["tray_hint_shown"] = true;
    // Not modal: the window is gone the moment the box shows, and nothing waits for it.
    auto* box = new QMessageBox(QMessageBox::Information, APP_TITLE,
                                QString("%1 keeps running in the tray and goes on syncing your "
                                        "crates.\n\nTo end it, choose Exit from the tray menu "
                                        "or the File menu.")
                                    .arg(APP_TITLE));
    box->setObjectName("tray_hint");
    // The box has no parent, so closing it is what frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// The labels are not touched here; they change when the status events arrive, so they follow a
// pause made from the tray as well.
void TarvelWindow::toggle_pause() {
    if (controller_.is_paused()) {
        controller_.resume();
    } else {
        controller_.pause();
    }
}

// Saves the look first, while the window is still visible and its size counts. The call to end
// makes mainloop return without waiting for the next poll.
void TarvelWindow::exit_application() {
    persist_ui();
    controller_.shutdown();
    end();
}

void TarvelWindow::show_about() {
    QMessageBox::information(
        this, QString("About %1").arg(APP_TITLE),
        QString("%1 %2\nSerato crate autobot with sync window.").arg(APP_TITLE, APP_VERSION));
}

}  // namespace tarvel
