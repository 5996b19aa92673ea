/*
 * Runs the main window against a real controller, event bus and decision server, with its settings
 * in a temporary application folder. Most tests post an event and poll the window by hand, then
 * read its widgets, which they find by object name or type. Commands go the other way, from a menu
 * entry or button to the controller, whose status events change the labels on the next poll. What
 * the window remembers is read from the "ui" entry of the shared config, and in one test also from
 * the saved file.
 */
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeView>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/controller.hpp"
#include "core/decisions.hpp"
#include "core/events.hpp"
#include "core/records.hpp"
#include "support/files.hpp"
#include "ui/decision_dialog.hpp"
#include "ui/settings_tab.hpp"
#include "ui/sync_tab.hpp"
#include "ui/window.hpp"
#include "widget_helpers.hpp"

namespace tarvel {
namespace {

using testing::answer_message_box;
using testing::process_until;
using testing::rendered;
using testing::run_deferred_deletes;
using testing::ScopedEnv;
using testing::TempDir;

// The labels in order, "-" for a separator, each with its shortcut after a tab.
std::vector<std::string> items_of(const QMenu* menu) {
    std::vector<std::string> items;
    for (const QAction* action : menu->actions()) {
        std::string item = action->isSeparator() ? "-" : action->text().toStdString();
        if (!action->shortcut().isEmpty())
            item += "\t" + action->shortcut().toString().toStdString();
        items.push_back(item);
    }
    return items;
}

// The tests tell two questions apart by their title and by the id each Decision carries.
std::shared_ptr<const Decision> question(const std::string& title) {
    return std::make_shared<Decision>(
        DecisionKind::delete_crates, title, "'Old.crate' is no longer in the sync plan.",
        std::vector<DecisionOption>{{"delete", "Delete"}, {"keep", "Keep"}}, "delete");
}

// Holds one window with everything it works on. Tests either call make_window or, when they need
// another config or state, build records, controller and window themselves in that order.
class WindowTest : public ::testing::Test {
  protected:
    // The first-close hint has no parent: one a test left open would count in the next test.
    void TearDown() override {
        // topLevelWidgets returns a list of its own, so deleting a hint doesn't disturb the loop.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == "tray_hint") delete top;
        }
    }
    // The window is built on the controller and the records, so it comes last. A second call
    // destroys the old controller before the old window is replaced, so a test has to reset window
    // before calling this again.
    void make_window(Json ui = nullptr, bool auto_open_window = true) {
        Config cfg = default_config();
        cfg.auto_open_window = auto_open_window;
        // A null ui leaves the entry out altogether, as for a window that has nothing remembered
        // yet.
        if (!ui.is_null()) cfg.extras["ui"] = ui;
        records = std::make_shared<SharedRecords>(cfg, AppState{});
        controller = std::make_unique<Controller>(records, &bus, nullptr, nullptr);
        window = std::make_unique<TarvelWindow>(bus, server, *controller, *records);
    }
    // Polling by hand handles the event in this thread, so a test can check the result as soon as
    // this returns, without running the event loop.
    void deliver(Event event) {
        bus.post(std::move(event));
        window->poll();
    }
    QLabel* status(const char* name) const { return window->findChild<QLabel*>(name); }
    // Gives the text colour as "#rrggbb" in lower case, the form the tests compare with.
    QString colour(const char* name) const {
        return status(name)->palette().color(QPalette::WindowText).name();
    }
    // Looks in the toolbar alone and by the current label, so a null result for "Pause" means the
    // button is missing or now reads otherwise. Callers that click the result rely on the label
    // being there.
    QPushButton* toolbar_button(const QString& label) const {
        for (auto* button : window->findChild<QWidget*>("toolbar")->findChildren<QPushButton*>()) {
            if (button->text() == label) return button;
        }
        return nullptr;
    }
    QMenu* menu(int index) const { return window->menuBar()->actions().at(index)->menu(); }
    QTabWidget* tabs() const { return window->findChild<QTabWidget*>(); }
    SyncTab* sync_tab() const { return window->findChild<SyncTab*>(); }
    // Reads the config held in memory, not the file, and gives a null value while nothing has been
    // remembered.
    Json saved_ui() const { return records->config().extras.value("ui", Json()); }
    std::vector<DecisionDialog*> visible_dialogs() const {
        std::vector<DecisionDialog*> shown;
        for (auto* dialog : window->findChildren<DecisionDialog*>()) {
            // A closed dialog can remain a child of the window until its deferred deletion runs,
            // so being found is not enough to count as shown.
            if (dialog->isVisible()) shown.push_back(dialog);
        }
        return shown;
    }

    // Members are destroyed in reverse order: the window goes first, then the controller, records,
    // server and bus it works with, and the environment setting and folder last. Keep new members
    // in an order that respects this.
    TempDir dir;
    ScopedEnv appdata{"APPDATA", dir.path().string()};
    EventBus bus;
    DecisionServer server{bus};
    std::shared_ptr<SharedRecords> records;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<TarvelWindow> window;
};

TEST_F(WindowTest, HasItsMenusToolbarTabsAndStatusBar) {
    make_window();
    EXPECT_EQ(window->windowTitle(), "Tarvel Pro - Serato crate autobot");
    EXPECT_EQ(window->minimumSize(), QSize(720, 460));
    // Building the window must not show it; that is left to a later event or call.
    EXPECT_FALSE(window->isVisible());

    std::vector<std::string> titles;
    for (QAction* action : window->menuBar()->actions())
        titles.push_back(action->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Actions", "&Help"}));
    EXPECT_EQ(items_of(menu(0)),
              (std::vector<std::string>{"Test (preview)\tCtrl+T", "Sync now\tCtrl+S", "-",
                                        "Clean rebuild...", "Restore previous version...", "-",
                                        "Open subcrates folder", "-", "Exit"}));
    EXPECT_EQ(items_of(menu(1)), (std::vector<std::string>{"Pause"}));
    EXPECT_EQ(items_of(menu(2)),
              (std::vector<std::string>{"Open config", "Open log", "-", "About"}));
    for (int index = 0; index < 3; ++index) EXPECT_FALSE(menu(index)->isTearOffEnabled());

    std::vector<std::pair<std::string, std::string>> buttons;
    for (auto* button : window->findChild<QWidget*>("toolbar")->findChildren<QPushButton*>()) {
        buttons.emplace_back(button->text().toStdString(), button->toolTip().toStdString());
    }
    EXPECT_EQ(buttons,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Test", "Preview the sync plan (Ctrl+T)"},
                  {"Sync now", "Apply the sync now (Ctrl+S)"},
                  {"Pause", "Pause or resume automatic syncing"},
                  {"Clean rebuild", "Back up, delete all crates, rebuild from your folders"},
                  {"Open subcrates", "Open the Subcrates folder"}}));

    std::vector<std::string> tab_names;
    for (int index = 0; index < tabs()->count(); ++index) {
        tab_names.push_back(tabs()->tabText(index).toStdString());
    }
    EXPECT_EQ(tab_names, (std::vector<std::string>{"Sync", "Log", "Settings", "Duplicates"}));
    EXPECT_EQ(status("status_state")->text(), "Idle");
    EXPECT_EQ(status("status_right")->toolTip(), "No sync yet");
}

TEST_F(WindowTest, AToolTipShowsAtOnceBelowItsButton) {
    make_window();
    window->show();
    QPushButton* button = toolbar_button("Test");
    // The Enter event is sent straight to the button and handled before sendEvent returns. The
    // check follows with no wait, so a tip that came after the toolkit's usual delay would fail
    // it.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(button, &enter);
    const auto tip_shown = [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // The toolkit shows a tip as a top-level label, so the tip is recognised by its text
            // among the visible ones.
            auto* label = qobject_cast<QLabel*>(top);
            if (label && label->isVisible() && label->text() == "Preview the sync plan (Ctrl+T)")
                return true;
        }
        return false;
    };
    EXPECT_TRUE(tip_shown());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_FALSE(tip_shown());
}

TEST(ParseWindowSize, ReadsWidthAndHeightWithinTheLimits) {
    using Size = std::optional<std::pair<int, int>>;
    // Sizes that are too small are raised to the minimum, so 100x100 and -5x-5 both give 720x460,
    // while sizes that are too large are refused rather than cut: 4000x3000 passes, 5000x800 and
    // 800x3500 don't. Spaces, a plus sign, a capital X and a third part are tolerated; a missing
    // part, a fraction or a bare number gives nothing.
    const std::vector<std::pair<Json, Size>> cases{
        {"900x700", std::pair{900, 700}},
        {"800X600", std::pair{800, 600}},
        {"800x600x2", std::pair{800, 600}},
        {"100x100", std::pair{720, 460}},
        {"-5x-5", std::pair{720, 460}},
        {" 900 x +700 ", std::pair{900, 700}},
        {"4000x3000", std::pair{4000, 3000}},
        {"5000x800", std::nullopt},
        {"800x3500", std::nullopt},
        {"800", std::nullopt},
        {"", std::nullopt},
        {"axb", std::nullopt},
        {"9.5x600", std::nullopt},
        {900, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(parse_window_size(value, 720, 460), expected) << value.dump();
    }
}

TEST_F(WindowTest, RestoresTheRememberedSizeTabSortAndColumnWidths) {
    // The outer list becomes a JSON object because each element is a pair starting with a string.
    // The inner lists, such as "tracks" with false, become arrays. Tab 3 is the last of the four.
    make_window({{"size", "900x700"},
                 {"tab", 3},
                 {"sort", {"tracks", false}},
                 {"sync_columns", {400, 60, 100, 200}}});
    EXPECT_EQ(window->size(), QSize(900, 700));
    EXPECT_EQ(sync_tab()->column_widths(), (std::vector<int>{400, 60, 100, 200}));
    EXPECT_EQ(tabs()->currentIndex(), 3);
    EXPECT_EQ(sync_tab()->sort_column(), "tracks");
    EXPECT_FALSE(sync_tab()->sort_ascending());
}

TEST_F(WindowTest, IgnoresRememberedValuesOfTheWrongTypeOrRange) {
    // The first set has the right types but values out of range, such as tab 4 where the last
    // index is 3. The second has wrong shapes: a number as size, a sort without its direction, two
    // widths in place of four. The third has strings where a number or a list belongs.
    const std::vector<Json> bad_values{
        {{"size", "5000x800"},
         {"tab", 4},
         {"sort", {"size", true}},
         {"sync_columns", {1, 60, 100, 200}}},
        {{"size", 900}, {"tab", -1}, {"sort", {"name"}}, {"sync_columns", {400, 60}}},
        {{"tab", "2"}, {"sort", "name"}, {"sync_columns", "wide"}},
    };
    window.reset();
    make_window();
    // Taken from a window with nothing remembered, so the comparison needs no fixed widths.
    const std::vector<int> default_widths = sync_tab()->column_widths();
    for (const Json& ui : bad_values) {
        // The old window has to go before make_window replaces the controller under it.
        window.reset();
        make_window(ui);
        EXPECT_EQ(sync_tab()->column_widths(), default_widths) << ui.dump();
        EXPECT_NE(window->size(), QSize(900, 700)) << ui.dump();
        EXPECT_EQ(tabs()->currentIndex(), 0) << ui.dump();
        EXPECT_EQ(sync_tab()->sort_column(), std::nullopt) << ui.dump();
    }
}

TEST_F(WindowTest, RemembersTheSizeOnlyWhileShownAndSavesTheFile) {
    make_window();
    window->resize(1000, 650);
    window->show();
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(saved_ui()["size"], "1000x650");

    // The window is hidden now, so this size must not be remembered. Changing the tab still saves
    // the other values, which shows that the save ran and kept 1000x650.
    window->resize(800, 500);
    tabs()->setCurrentIndex(2);
    EXPECT_EQ(saved_ui()["size"], "1000x650");
    EXPECT_EQ(saved_ui()["tab"], 2);
    // No sort column is chosen yet, so null is stored, with ascending as the direction.
    EXPECT_EQ(saved_ui()["sort"], Json::array({nullptr, true}));
    EXPECT_EQ(saved_ui()["sync_columns"], Json(sync_tab()->column_widths()));
    // Reads the file back, so the values must have reached the disk and not just the shared
    // records.
    EXPECT_EQ(load_config().extras["ui"], saved_ui());
}

TEST_F(WindowTest, AFailedSaveOfTheRememberedValuesGoesUnnoticed) {
    make_window();
    std::filesystem::remove(config_path());
    // A folder in the config file's place makes writing the file fail. The file is removed first
    // because create_directory can't replace it; removing a file that doesn't exist is no error.
    std::filesystem::create_directory(config_path());
    tabs()->setCurrentIndex(1);
    window->show();
    window->close();
    // The value is still kept in memory although it couldn't be written.
    EXPECT_EQ(saved_ui()["tab"], 1);
}

TEST_F(WindowTest, TheSettingsTabReportsOnTheStatusLine) {
    make_window();
    window->findChild<SettingsTab*>()->save();
    // Messages are read from the tooltip because it carries the full text, while the label's own
    // text has to fit the space it has.
    EXPECT_EQ(status("status_left")->toolTip(), "Settings saved");
}

TEST_F(WindowTest, StatusEventsChangeTheLabelsAndTheStatusLine) {
    make_window();
    deliver(StatusChanged{StatusKind::paused, ""});
    EXPECT_NE(toolbar_button("Resume"), nullptr);
    EXPECT_EQ(menu(1)->actions().at(0)->text(), "Resume");
    deliver(StatusChanged{StatusKind::resumed, ""});
    EXPECT_NE(toolbar_button("Pause"), nullptr);
    EXPECT_EQ(menu(1)->actions().at(0)->text(), "Pause");
    deliver(StatusChanged{StatusKind::sync, "Removed 3 duplicate references from crates"});
    EXPECT_EQ(status("status_left")->toolTip(), "Removed 3 duplicate references from crates");
    // A watcher status must not replace the line, so the message from the sync stays.
    deliver(StatusChanged{StatusKind::watcher, "ignored"});
    EXPECT_EQ(status("status_left")->toolTip(), "Removed 3 duplicate references from crates");
    // The build number is padded to four digits: 7 shows as 0007.
    deliver(Restored{7});
    EXPECT_EQ(status("status_left")->toolTip(),
              "Restored to build 0007. Syncing paused after restore; resume to mirror your "
              "folders again");
}

// The last sync's line names the crates it wrote, and a crate may be named like markup.
TEST_F(WindowTest, TheStatusBarShowsCrateNamesAsTheyAre) {
    make_window();
    // The test compares the whole line, so the window is made wide enough to leave the label room.
    window->resize(1200, 600);
    window->show();
    AppStatus shown;
    // Taken as rich text, the tags would vanish and the picture would become a placeholder
    // character. Comparing what is rendered, not the raw string, lets the window escape the text
    // or mark it as plain.
    const std::string summary = "Created <b>Bold, <img src=cover.png> Art";
    shown.last = LastSync{0, false, summary};
    deliver(AppStatusChanged{shown});
    QLabel* label = status("status_right");
    EXPECT_EQ(rendered(label->text(), label->textFormat()),
              QString::fromStdString(last_sync_text(shown.last)));
    EXPECT_TRUE(rendered(label->toolTip()).endsWith(QString::fromStdString(summary)));
}

TEST_F(WindowTest, TheStateStaysOnTheStatusBarThroughASyncAndNothingIsClipped) {
    make_window();
    // The minimum size leaves the status bar the least room, which is the hardest case for the
    // long summary below.
    window->resize(window->minimumSize());
    window->show();
    AppStatus shown;
    shown.paused = true;
    deliver(AppStatusChanged{shown});
    EXPECT_EQ(status("status_state")->text(), "Paused");
    EXPECT_NE(toolbar_button("Resume"), nullptr);
    const std::string long_summary =
        "Created House%%Deep%%Late Night, House%%Deep%%Early Morning, Techno%%Detroit and 40 "
        "more, updated Trance";
    shown.last = LastSync{0, false, long_summary};
    deliver(SyncFinished{"/backups/0003/Subcrates.zip", ""});
    deliver(AppStatusChanged{shown});
    EXPECT_EQ(status("status_state")->text(), "Paused");
    EXPECT_TRUE(status("status_right")->toolTip().endsWith(QString::fromStdString(long_summary)));
    EXPECT_EQ(status("status_left")->toolTip(), "Backup: /backups/0003/Subcrates.zip");
    // A long text must not push the window wider than it was.
    EXPECT_EQ(window->size(), window->minimumSize());
    // Lets pending layout work finish, so the positions measured below are current.
    QApplication::processEvents();
    for (const char* name : {"status_state", "status_left", "status_right"}) {
        QLabel* label = status(name);
        const QRect bar = window->statusBar()->rect();
        // The label's rectangle is moved into the status bar's coordinates before the two are
        // compared. This shown hides the AppStatus of the same name until the loop ends.
        const QRect shown(label->mapTo(window->statusBar(), QPoint(0, 0)), label->size());
        EXPECT_TRUE(bar.contains(shown)) << name;
        // The text may be at most one pixel wider than its label, which leaves room for rounding
        // in the font's measure.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                  label->contentsRect().width() + 1)
            << name;
    }
    // shown still holds the last sync, so just the two flags change before it is delivered again.
    shown.paused = false;
    shown.last->failed = true;
    deliver(AppStatusChanged{shown});
    EXPECT_EQ(status("status_state")->text(), "Last sync failed");
    EXPECT_EQ(colour("status_state"), "#b22222");
}

TEST_F(WindowTest, ComesBackMaximisedAndSaysOnceThatItKeepsRunningInTheTray) {
    make_window();
    window->showMaximized();
    window->close();
    EXPECT_FALSE(window->isVisible());
    // Hints have no parent, so they are looked up among the top-level widgets, not among the
    // window's children.
    const auto hints = [] {
        int shown = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == "tray_hint" && top->isVisible()) ++shown;
        }
        return shown;
    };
    EXPECT_EQ(hints(), 1);
    EXPECT_EQ(saved_ui()["tray_hint_shown"], true);
    deliver(ShowWindow{});
    EXPECT_TRUE(window->isMaximized());
    // Minimising comes on top of the maximised state; showing the window again must clear the
    // first and keep the second.
    window->showMinimized();
    deliver(ShowWindow{});
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isMaximized());
    // The first hint is still on screen and counts, so another one would make two.
    window->close();
    EXPECT_EQ(hints(), 1);  // not again
}

TEST_F(WindowTest, TheSyncTabSaysOnceWhenTheLibraryHasASeratoDj4Database) {
    make_window();
    EXPECT_EQ(window->findChild<QLabel*>("serato4_banner"), nullptr);
    window.reset();

    const std::filesystem::path library = dir / "USB" / "_Serato_";
    // The content is no real database, so the file's presence beside the Subcrates folder has to
    // be enough for the banner.
    testing::write_file(library / "Library" / "location.sqlite", "x");
    // make_window keeps the default Subcrates folder, so this window is built by hand over the
    // library in the temporary folder.
    Config cfg = default_config();
    cfg.serato_subcrates = (library / "Subcrates").string();
    records = std::make_shared<SharedRecords>(cfg, AppState{});
    controller = std::make_unique<Controller>(records, &bus, nullptr, nullptr);
    window = std::make_unique<TarvelWindow>(bus, server, *controller, *records);
    const auto banners = sync_tab()->findChildren<QLabel*>("serato4_banner");
    ASSERT_EQ(banners.size(), 1);
    EXPECT_TRUE(banners[0]->text().startsWith("Serato DJ 4 library found ("));
    EXPECT_TRUE(banners[0]->text().contains("may not show the crates Tarvel writes"));
}

// The Duplicates tab lists the tracks removed from Tarvel's crates from the start, and again
// whenever the controller posts them.
TEST_F(WindowTest, TheDuplicatesTabFollowsTheRemovedTracks) {
    AppState state;
    // One removed track is there before the window exists, which make_window can't offer because
    // it starts from an empty state.
    state.exclusions = TrackExclusions{{"House", {"Music/a.mp3"}}};
    records = std::make_shared<SharedRecords>(default_config(), state);
    controller = std::make_unique<Controller>(records, &bus, nullptr, nullptr);
    window = std::make_unique<TarvelWindow>(bus, server, *controller, *records);
    const auto* removed = window->findChild<QTreeView*>("removed_tracks");
    ASSERT_TRUE(removed);
    // Jobs started so far have to finish and their events be polled before the rows are counted;
    // otherwise the list could be read too early.
    ASSERT_TRUE(controller->wait_until_idle(std::chrono::seconds(10)));
    window->poll();
    ASSERT_EQ(removed->model()->rowCount(), 1);
    EXPECT_EQ(removed->model()->index(0, 1).data().toString(), "Music/a.mp3");

    // The event carries an empty list, which has to replace the row shown before rather than add
    // to it.
    deliver(RemovedDuplicatesListed{});
    EXPECT_EQ(removed->model()->rowCount(), 0);
}

TEST_F(WindowTest, ASyncInProgressRefusesAnotherUntilItFinishes) {
    make_window();
    // Here true means refused: the window is busy and the caller must not go on.
    EXPECT_FALSE(window->require_idle());
    deliver(SyncStarted{4});
    bool refused = false;
    // The message box is modal and blocks require_idle, so the helper presses its button from a
    // timer while the call is still running.
    const auto box = answer_message_box([&] { refused = window->require_idle(); });
    EXPECT_TRUE(refused);
    EXPECT_EQ(box.title, "Tarvel");
    EXPECT_EQ(box.text, "A sync is already running.");
    deliver(SyncFinished{});
    EXPECT_FALSE(window->require_idle());
}

TEST_F(WindowTest, ShowWindowShowsAndRestoresIt) {
    make_window();
    deliver(ShowWindow{});
    EXPECT_TRUE(window->isVisible());
    window->showMinimized();
    deliver(ShowWindow{});
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(WindowTest, PauseCommandAsksTheControllerAndTheLabelsFollowItsStatus) {
    make_window();
    toolbar_button("Pause")->click();
    EXPECT_TRUE(controller->is_paused());
    // The click has already paused the controller, but the labels follow its status event, which
    // the window takes on this poll.
    window->poll();
    EXPECT_EQ(menu(1)->actions().at(0)->text(), "Resume");
    EXPECT_EQ(status("status_state")->text(), "Paused");
    menu(1)->actions().at(0)->trigger();
    EXPECT_FALSE(controller->is_paused());
    window->poll();
    EXPECT_NE(toolbar_button("Pause"), nullptr);
    EXPECT_EQ(status("status_state")->text(), "Idle");
}

TEST_F(WindowTest, TwoQuestionsGetTwoDialogsAndATimeOutClosesOnlyItsOwn) {
    make_window();
    const auto first = question("First");
    const auto second = question("Second");
    deliver(DecisionRequested{first});
    deliver(DecisionRequested{second});
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->open_decisions().size(), 2u);
    EXPECT_EQ(visible_dialogs().size(), 2u);

    deliver(DecisionTimedOut{first->id});
    // Deletes the closed dialog for real, so the checks below see what remains once it is gone.
    run_deferred_deletes();
    EXPECT_EQ(window->open_decisions(), std::vector<std::string>{second->id});
    ASSERT_EQ(visible_dialogs().size(), 1u);
    EXPECT_EQ(visible_dialogs()[0]->windowTitle(), "Second");
    // An id that no open dialog has must leave the others alone.
    deliver(DecisionTimedOut{"unknown"});
    EXPECT_EQ(visible_dialogs().size(), 1u);
}

TEST_F(WindowTest, AnAnswerInTheDialogReachesTheAskingWorker) {
    make_window();
    const auto decision = question("Delete stale crate");
    // ask waits for the answer, so it runs on a thread of its own while this one keeps the
    // window's events going.
    auto answer = std::async(std::launch::async, [&] { return server.ask(decision); });
    // Nothing is posted or polled by hand here: the event loop alone has to bring the question
    // from the bus to a dialog.
    ASSERT_TRUE(process_until([&] { return !visible_dialogs().empty(); }));
    for (auto* button : visible_dialogs()[0]->findChildren<QPushButton*>()) {
        if (button->text() == "Keep") button->click();
    }
    // get waits for the worker to return. The answer is the option's id, "keep", not the "Keep" on
    // its button.
    EXPECT_EQ(std::get<std::string>(answer.get()), "keep");
    EXPECT_TRUE(window->open_decisions().empty());
}

TEST_F(WindowTest, WithAutoOpenOffAQuestionLeavesTheWindowHidden) {
    make_window(nullptr, false);
    deliver(DecisionRequested{question("Quiet")});
    EXPECT_FALSE(window->isVisible());
    // The dialog still opens, although its parent window stays hidden.
    EXPECT_EQ(visible_dialogs().size(), 1u);
}

TEST_F(WindowTest, TheLoopEndsWithinAPollOnceTheControllerShutsDown) {
    make_window();
    window->resize(900, 700);
    window->show();
    // The controller is shut down before the loop starts, so mainloop returns only if the window
    // notices that by itself.
    controller->shutdown();
    window->mainloop();
    EXPECT_TRUE(window->has_ended());
    EXPECT_FALSE(window->isVisible());
    // The window was still shown when the loop ended, so its size is remembered as on a normal
    // close.
    EXPECT_EQ(saved_ui()["size"], "900x700");
}

TEST_F(WindowTest, ExitShutsTheControllerDownAndEndsTheWindow) {
    make_window();
    menu(0)->actions().last()->trigger();
    EXPECT_TRUE(controller->is_exiting());
    EXPECT_TRUE(window->has_ended());
    window->mainloop();  // returns at once
}

TEST_F(WindowTest, AboutNamesTheProgramAndItsVersion) {
    make_window();
    const auto box = answer_message_box([&] { menu(2)->actions().last()->trigger(); });
    EXPECT_EQ(box.title, "About Tarvel Pro");
    // The version is spelled out, so this text has to change together with the program's version.
    EXPECT_EQ(box.text, "Tarvel Pro 1.1.1\nSerato crate autobot with sync window.");
}

}  // namespace
}  // namespace tarvel
