/*
 * Runs the background application without a window and ends its process. The headless run claims
 * the single-instance channel, sets up logging, checks the configuration, and builds a controller
 * whose questions go to a decision server that answers with defaults. It then polls until the
 * controller is exiting. Its ways out go through end_process, which does not return, so the
 * destructors of its locals do not run.
 */
#include "core/background.hpp"

#include <cstdio>
#include <iostream>
#include <memory>

#include "core/controller.hpp"
#include "core/decisions.hpp"
#include "core/events.hpp"
#include "core/ipc.hpp"
#include "core/logging.hpp"
#include "core/platform/process.hpp"
#include "core/records.hpp"
#include "core/termination.hpp"
#include "engine/log.hpp"
#include "engine/platform/platform.hpp"

namespace tarvel {

namespace {

constexpr std::chrono::milliseconds EXIT_CHECK{500};

std::shared_ptr<spdlog::logger> log() {
    return logger("tarvel");
}

}  // namespace

ipc::Endpoint instance_endpoint() {
    const std::string name = platform::env_var("TARVEL_INSTANCE_NAME");
    return ipc::user_endpoint(name.empty() ? ipc::DEFAULT_NAME : name);
}

void end_process() {
    shared_log_sink()->flush();
    std::cout.flush();
    std::fflush(nullptr);
    platform::exit_at_once();
}

void run_headless(Config& cfg, AppState& state, std::string_view reason) {
    const TerminationRequests termination;
    const ipc::Claim channel = ipc::become_primary(
        [] { log()->info("show requested, but there is no window in headless mode"); },
        instance_endpoint());
    if (channel.outcome == ipc::Claim::Outcome::another_instance) {
        log()->info("existing instance signalled; exiting");
        end_process();
    }
    setup_logging();
    if (needs_setup(cfg)) {
        log()->warn("Tarvel is not configured yet and setup needs a display; exiting");
        end_process();
    }
    EventBus unused_bus;
    DecisionServer server(unused_bus, 0);
    server.set_answer_with_defaults(true);
    auto records = std::make_shared<SharedRecords>(cfg, state);
    // The lambda shares ownership of the records and asks them for the settings when it is called.
    auto decider = std::make_shared<UiDecider>(server, [records] { return records->config(); });
    Controller controller(records, nullptr, decider, nullptr);
    log()->info("{}; running headless", reason);
    controller.start();
    while (!controller.is_exiting()) {
        if (termination.wait(EXIT_CHECK)) {
            log()->info("termination requested");
            // This does not leave the loop: polling goes on until the controller reports that it
            // is exiting.
            controller.shutdown();
        }
    }
    end_process();
}

}  // namespace tarvel
