#include "ui/tray_mode.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

#include "core/controller.hpp"
#include "core/decisions.hpp"
#include "core/events.hpp"
#include "core/ipc.hpp"
#include "core/logging.hpp"
#include "core/records.hpp"
#include "engine/case_probe.hpp"
#include "engine/log.hpp"
#include "engine/sync/apply.hpp"
#include "engine/sync/plan.hpp"
#include "ui/setup_wizard.hpp"
#include "ui/tray_icon.hpp"
#include "ui/window.hpp"

namespace tarvel {

namespace {

const char* const INSTANCE_PORT_VARIABLE = "TARVEL_INSTANCE_PORT";

constexpr int EXIT_CHECK_MS = 500;

std::shared_ptr<spdlog::logger> log() {
    return logger("tarvel");
}

// Whether a display or a toolkit platform is configured; without one no widget can be made.
bool display_configured() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

std::uint16_t instance_port() {
    bool ok = false;
    const unsigned port = qEnvironmentVariable(INSTANCE_PORT_VARIABLE).toUShort(&ok);
    return ok && port > 0 ? static_cast<std::uint16_t>(port) : ipc::port();
}

// SIGTERM and SIGINT, turned into a readable descriptor: the handler only writes a byte, and
// the main thread does the shutting down.
class TerminationSignals {
  public:
    TerminationSignals() {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        write_end_ = fds_[1];
        struct sigaction action {};
        action.sa_handler = [](int) {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(write_end_, &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    int read_fd() const { return fds_[0]; }

    // Waits up to `timeout_ms` for a signal; true when one came.
    bool wait(int timeout_ms) const {
        if (fds_[0] < 0) {
            ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
            return false;
        }
        pollfd ready{fds_[0], POLLIN, 0};
        if (::poll(&ready, 1, timeout_ms) <= 0) return false;
        take();
        return true;
    }

    void take() const {
        char bytes[16];
        while (::read(fds_[0], bytes, sizeof bytes) > 0) {
        }
    }

  private:
    static inline int write_end_ = -1;
    int fds_[2] = {-1, -1};
};

void stop_on_signal(Controller& controller) {
    log()->info("termination signal received");
    controller.shutdown();
}

// Background workers may still run, or wait for an answer nobody will give; the controller's
// destructor would wait for them. Everything worth keeping is on disk, so the process ends here.
[[noreturn]] void end_process() {
    shared_log_sink()->flush();
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

// Without any display: the controller runs watches, syncs and the drive monitor, questions get
// their default answers at once, and nothing feeds the bus.
[[noreturn]] void run_headless(Config& cfg, AppState& state) {
    TerminationSignals termination;
    EventBus unused_bus;
    const auto listener = ipc::become_primary(
        [] { log()->info("show requested, but there is no window in headless mode"); },
        instance_port());
    if (!listener) {
        log()->info("existing instance signalled; exiting");
        end_process();
    }
    setup_logging();
    if (needs_setup(cfg)) {
        log()->warn("Tarvel is not configured yet and setup needs a display; exiting");
        end_process();
    }
    DecisionServer server(unused_bus, 0);
    server.set_answer_with_defaults(true);
    auto records = std::make_shared<SharedRecords>(cfg, state);
    auto decider = std::make_shared<UiDecider>(server, [records] { return records->config(); });
    Controller controller(records, nullptr, decider, nullptr);
    log()->info("no display; running headless");
    controller.start();
    while (!controller.is_exiting()) {
        if (termination.wait(EXIT_CHECK_MS)) stop_on_signal(controller);
    }
    end_process();
}

bool ask_with_message_box(const QString& title, const QString& text) {
    // A hidden window of its own owns the question, so it never hangs on another window.
    QWidget owner;
    owner.setWindowTitle(title);
    return QMessageBox::question(&owner, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

// Set-up for a first start; false when the program is to end.
bool run_first_setup(Config& cfg, AppState& state) {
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
        offer_first_sync(cfg, state, ask_with_message_box);
    } catch (...) {
        log_failure(*log(), "first sync failed");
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

void offer_first_sync(const Config& cfg, AppState& state, const YesNoQuestion& ask) {
    std::vector<std::string> warnings;
    PreviewDecider preview(warnings);
    const CratePlan plan = build_plan_from_roots(cfg, &preview, &warnings,
                                                 state.rename_map ? &*state.rename_map : nullptr)
                               .plan;
    if (plan.empty()) return;
    const PlanReport report =
        plan_report(plan, existing_crates(cfg.serato_subcrates), state.manifest,
                    folder_ignores_case(to_fs_path(cfg.serato_subcrates)));
    const std::size_t count = report.create.size() + report.update.size();
    if (count == 0) return;
    const QString text =
        QString("Your music folders contain %1 crate(s) ready to create.\n\nCreate them now?")
            .arg(count);
    if (!ask("Tarvel setup", text)) {
        log()->info("first sync declined by user");
        return;
    }
    BaseDecider headless;
    apply_plan(cfg, plan, state, false, nullptr, &headless);
    save_state(state);
    log()->info("first sync complete (created {} crates)", count);
}

int run_tray_mode(Config& cfg, AppState& state, bool ui_check, int argc, char** argv) {
    // A widget toolkit can't even start without a display, so decide before making one.
    if (!display_configured()) run_headless(cfg, state);

    EventBus bus;
    const auto listener = ipc::become_primary(
        [&bus] {
            log()->info("show requested by another start");
            bus.post(ShowWindow{});
        },
        instance_port());
    if (!listener) {
        log()->info("existing instance signalled; exiting");
        return 0;
    }
    setup_logging(bus_log_hook(bus));

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (needs_setup(cfg) && !run_first_setup(cfg, state)) return 0;

    TerminationSignals termination;
    DecisionServer server(bus, static_cast<double>(cfg.decision_timeout_seconds));
    auto records = std::make_shared<SharedRecords>(cfg, state);
    auto decider = std::make_shared<UiDecider>(server, [records] { return records->config(); });
    BusObserver observer(bus);
    Controller controller(records, &bus, decider, &observer,
                          [](TrayActions& actions) { return std::make_shared<TrayIcon>(actions); });
    QSocketNotifier on_signal(termination.read_fd(), QSocketNotifier::Read);
    QObject::connect(&on_signal, &QSocketNotifier::activated, [&] {
        termination.take();
        stop_on_signal(controller);
    });

    std::unique_ptr<TarvelWindow> window;
    try {
        window = std::make_unique<TarvelWindow>(bus, server, controller, *records);
    } catch (...) {
        log_failure(*log(), "window could not be created; running tray-only");
    }
    controller.start();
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
