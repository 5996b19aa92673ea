/*
 * Checks the tray menu and the tray icon against a fake set of actions. Entries are triggered by
 * their position in the menu, and the fake notes each command by name, so a test compares one list
 * of calls in order. State flows the other way: the menu asks the fake whether it is paused and
 * whether autostart is on. Log lines are caught by a ring buffer attached to the shared log sink
 * for the length of a test.
 */
#include <QAction>
#include <QCoreApplication>
#include <QList>
#include <QSystemTrayIcon>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/tray.hpp"
#include "engine/log.hpp"
#include "ui/tray_icon.hpp"
#include "ui/tray_menu.hpp"

namespace tarvel {
namespace {

// Records the menu's calls; pause and resume flip the paused flag as the controller does.
class FakeActions : public TrayActions {
  public:
    std::vector<std::string> calls;
    bool paused = false;
    bool autostart = false;

    void show_window() override { calls.push_back("show_window"); }
    void sync_now() override { calls.push_back("sync_now"); }
    // The two state queries leave no trace in calls, so the expected lists don't depend on how
    // often the menu asks.
    bool is_paused() override { return paused; }
    void pause() override {
        calls.push_back("pause");
        paused = true;
    }
    void resume() override {
        calls.push_back("resume");
        paused = false;
    }
    bool autostart_enabled() override { return autostart; }
    // Unlike pause and resume, this leaves its flag alone; a test that needs another autostart
    // value sets it directly.
    void toggle_autostart() override { calls.push_back("toggle_autostart"); }
    void open_config() override { calls.push_back("open_config"); }
    void open_log() override { calls.push_back("open_log"); }
    void shutdown() override { calls.push_back("shutdown"); }
};

// The labels in order, "-" for a separator.
std::vector<std::string> labels_of(const QMenu& menu) {
    std::vector<std::string> labels;
    for (const QAction* action : menu.actions()) {
        labels.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    }
    return labels;
}

// Separators count as positions: 0 is the state line, 1 a separator, 2 the window entry, 3 sync, 4
// pause, 6 autostart, 8 and 9 config and log, 11 exit.
QAction* entry(const QMenu& menu, int index) {
    return menu.actions().at(index);
}

// popup returns at once, where exec would block until the menu closes. Hiding it afterwards makes
// the next call a fresh opening.
void open_menu(TrayMenu& menu) {
    menu.popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    menu.hide();
}

TEST(TrayMenu, StartsWithTheStateThenTheEntriesWithOpenWindowAsDefault) {
    FakeActions actions;
    TrayMenu menu(actions);
    EXPECT_EQ(labels_of(menu),
              (std::vector<std::string>{"Idle", "-", "Open Tarvel window", "Sync now", "Pause", "-",
                                        AUTOSTART_LABEL, "-", "Open config", "Open log", "-",
                                        "Exit"}));
    EXPECT_EQ(menu.defaultAction(), entry(menu, 2));
    EXPECT_FALSE(entry(menu, 0)->isEnabled());
    menu.show_state("Waiting for Serato to close");
    EXPECT_EQ(entry(menu, 0)->text(), "Waiting for Serato to close");
}

TEST(TrayMenu, ShowsPauseStateAndAutostartWhenItOpens) {
    FakeActions actions;
    actions.paused = true;
    actions.autostart = true;
    TrayMenu menu(actions);
    // Both pointers are used across two openings, so the menu has to update its entries in place
    // rather than rebuild them.
    QAction* pause = entry(menu, 4);
    QAction* autostart = entry(menu, 6);

    open_menu(menu);
    EXPECT_EQ(pause->text(), "Resume");
    EXPECT_TRUE(pause->isChecked());
    EXPECT_TRUE(autostart->isChecked());

    pause->trigger();
    actions.autostart = false;
    open_menu(menu);
    EXPECT_EQ(pause->text(), "Pause");
    EXPECT_FALSE(pause->isChecked());
    EXPECT_FALSE(autostart->isChecked());

    // The first trigger found paused true and called resume, which cleared the flag; the same
    // entry now calls pause.
    pause->trigger();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"resume", "pause"}));
}

TEST(TrayMenu, EntriesAndAPlainClickOnTheIconCallTheirActions) {
    FakeActions actions;
    TrayMenu menu(actions);
    // Entry 0 is the disabled state line, so triggering it adds no call. Pause, at 4, is left to
    // the test above. The icon's Trigger adds the closing show_window, and Context adds nothing.
    for (const int index : {0, 2, 3, 6, 8, 9, 11}) entry(menu, index)->trigger();
    menu.on_icon_activated(QSystemTrayIcon::Trigger);
    menu.on_icon_activated(QSystemTrayIcon::Context);
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"show_window", "sync_now", "toggle_autostart",
                                        "open_config", "open_log", "shutdown", "show_window"}));
}

TEST(TrayMenu, AFailingActionIsLoggedAndTheMenuStaysUsable) {
    struct ThrowingActions : FakeActions {
        void sync_now() override { throw std::runtime_error("disk gone"); }
    } actions;
    const auto records = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    shared_log_sink()->add_sink(records);
    TrayMenu menu(actions);
    entry(menu, 3)->trigger();
    entry(menu, 2)->trigger();
    // The sink comes off before the assertions, because a failing ASSERT returns from the test and
    // would leave it attached to the shared log.
    shared_log_sink()->remove_sink(records);
    EXPECT_EQ(actions.calls, std::vector<std::string>{"show_window"});
    const std::vector<std::string> logged = records->last_formatted();
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("tray menu action failed"), std::string::npos) << logged.back();
}

// Offscreen there is no system tray; under a desktop with one, the icon starts.
TEST(TrayIcon, StartsOnlyWithASystemTrayAndNotifyAndStopAreSafeEitherWay) {
    FakeActions actions;
    TrayIcon tray(actions);
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    const auto records = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    shared_log_sink()->add_sink(records);
    EXPECT_EQ(tray.start(), available);
    // Calls notify from outside the GUI thread. The join comes before the next call, so the two
    // notifications don't overlap.
    std::thread worker(
        [&tray] { tray.notify("Tarvel sync done: 1 created, 0 updated, 0 deleted"); });
    worker.join();
    tray.notify("Tarvel paused");
    // Lets work queued for this thread run while the icon has not been stopped yet.
    QCoreApplication::processEvents();
    tray.stop();
    tray.stop();
    QCoreApplication::processEvents();
    shared_log_sink()->remove_sink(records);
    if (!available) {
        const std::vector<std::string> logged = records->last_formatted();
        // Exactly one line is expected for the whole run: neither the two notifications nor the
        // two stops may add another.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("the icon shows once there is one"), std::string::npos)
            << logged[0];
    }
    EXPECT_TRUE(actions.calls.empty());
}

}  // namespace
}  // namespace tarvel
