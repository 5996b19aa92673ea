#include "ui/tray_mode.hpp"

#include <iostream>
#include <memory>

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include "core/app_info.hpp"
#include "core/background.hpp"
#include "core/controller.hpp"
#include "core/decisions.hpp"
#include "core/events.hpp"
#include "core/first_sync.hpp"
#include "core/ipc.hpp"
#include "core/logging.hpp"
#include "core/records.hpp"
#include "core/termination.hpp"
#include "ui/app_icon.hpp"
#include "ui/placement.hpp"
#include "ui/platform/display.hpp"
#include "ui/setup_wizard.hpp"
#include "ui/tray_icon.hpp"
#include "ui/window.hpp"

namespace tarvel {

namespace {

constexpr int EXIT_CHECK_MS = 500;
constexpr int TERMINATION_CHECK_MS = 200;

std::shared_ptr<spdlog::logger> log() {
    return logger("tarvel");
}

bool ask_with_message_box(const QString& title, const QString& text) {
    // A hidden window of its own owns the question, so it never hangs on another window.
    QWidget owner;
    owner.setWindowTitle(title);
    return QMessageBox::question(&owner, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

// Set-up for a first start; false when the program is to end. `sync_wanted` tells whether
// the user asked for the first sync.
bool run_first_setup(Config& cfg, AppState& state, bool& sync_wanted) {
    log()->info("not configured yet; opening the setup wizard");
    if (!run_setup_wizard()) {
        log()->info("setup cancelled; exiting");
        return false;
    }
    cfg = load_config();
    state = load_state();
    if (needs_setup(cfg)) {
        log()->warn("setup did not configure Tarvel; exiting");
        return false;
    }
    try {
        sync_wanted = first_sync_wanted(cfg, state, ask_with_message_box);
    } catch (...) {
        log_failure(*log(), "cannot prepare the first sync");
    }
    return true;
}

// The window could not be made: the tray icon and the controller run on until Exit.
void run_without_window(Controller& controller) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (controller.is_exiting()) loop.quit();
    });
    check.start(EXIT_CHECK_MS);
    loop.exec();
}

}  // namespace

bool first_sync_wanted(const Config& cfg, const AppState& state, const YesNoQuestion& ask) {
    const std::size_t count = crates_a_sync_would_write(cfg, state);
    if (count == 0) return false;
    const QString text =
        (count == 1 ? QString("Your music folders make 1 crate.\n\nCreate it now?")
                    : QString("Your music folders make %1 crates.\n\nCreate them now?").arg(count));
    if (!ask("Tarvel setup", text)) {
        log()->info("first sync declined by user");
        return false;
    }
    return true;
}

int run_tray_mode(Config& cfg, AppState& state, bool ui_check, int argc, char** argv) {
    // A widget toolkit can't even start without a display, so decide before making one.
    if (const auto missing = platform::missing_display()) {
        if (ui_check) {
            std::cerr << APP_TITLE << ": no window to check: " << *missing << "\n";
            return 1;
        }
        run_headless(cfg, state, *missing);
    }

    const TerminationRequests termination;
    EventBus bus;
    const ipc::Claim channel = ipc::become_primary(
        [&bus] {
            log()->info("show requested by another start");
            bus.post(ShowWindow{});
        },
        instance_endpoint());
    if (channel.outcome == ipc::Claim::Outcome::another_instance) {
        log()->info("existing instance signalled; exiting");
        return 0;
    }
    setup_logging(bus_log_hook(bus));

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Every window and dialog carries the application's picture in its title bar.
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(make_icon())));
    DialogPlacer placer;
    // Once the controller runs, a termination request shuts it down like Exit; before, it
    // cancels the set-up (the wizard, or the first sync's question) and the program ends.
    Controller* running = nullptr;
    bool terminated = false;
    QTimer termination_check;
    QObject::connect(&termination_check, &QTimer::timeout, [&] {
        if (!termination.wait(std::chrono::milliseconds(0))) return;
        log()->info("termination requested");
        terminated = true;
        if (running) {
            running->shutdown();
        } else {
            QApplication::closeAllWindows();
        }
    });
    termination_check.start(TERMINATION_CHECK_MS);
    const bool set_up_now = needs_setup(cfg);
    bool first_sync = false;
    if (set_up_now && !run_first_setup(cfg, state, first_sync)) return 0;
    if (terminated) return 0;

    DecisionServer server(bus, static_cast<double>(cfg.decision_timeout_seconds));
    auto records = std::make_shared<SharedRecords>(cfg, state);
    auto decider = std::make_shared<UiDecider>(server, [records] { return records->config(); });
    BusObserver observer(bus);
    std::shared_ptr<TrayIcon> tray;
    Controller controller(records, &bus, decider, &observer, [&tray](TrayActions& actions) {
        tray = std::make_shared<TrayIcon>(actions);
        return tray;
    });
    placer.set_tray_icon([&tray] { return tray ? tray->icon() : nullptr; });
    running = &controller;

    std::unique_ptr<TarvelWindow> window;
    try {
        window = std::make_unique<TarvelWindow>(bus, server, controller, *records);
    } catch (...) {
        log_failure(*log(), "window could not be created; running tray-only");
    }
    if (window) placer.set_main_window(window.get());
    // Right after the set-up the user's answer to the offer of a first sync stands: no second
    // sync follows the one asked for, and none comes when it was declined.
    controller.start(set_up_now ? Controller::StartSync::none : Controller::StartSync::catch_up);
    if (first_sync) controller.sync_now();
    if (!window) {
        run_without_window(controller);
        end_process();
    }
    if (records->config().open_window_on_startup || ui_check) bus.post(ShowWindow{});
    if (ui_check) QTimer::singleShot(200, window.get(), [&window] { window->end(); });
    window->mainloop();
    controller.shutdown();
    end_process();
}

}  // namespace tarvel
