/*
 * Settles at start whether this process serves the channel or wakes the one that does.
 * become_primary() claims the endpoint and, on success, builds a listener whose thread runs
 * serve() until the listener is destroyed. If the channel is held elsewhere, it sends "show",
 * retrying until a deadline. When neither works, the caller gets `unavailable` and no listener.
 */
#include "core/ipc.hpp"

#include <chrono>
#include <thread>
#include <utility>
#include <variant>

#include "core/ipc_system.hpp"
#include "core/logging.hpp"
#include "engine/log.hpp"

namespace tarvel::ipc {

namespace {

constexpr std::chrono::milliseconds kNotifyRetry{50};

std::string_view strip_ascii_white_space(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    // For " show\n" the first kept index is 1 and the last 4, so 4 characters remain.
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// The running instance may have claimed the channel a moment ago and not listen yet.
bool notify_while_it_starts(const Endpoint& endpoint) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    // Tried before the clock is read, so at least one attempt is made.
    while (!notify_primary(endpoint)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kNotifyRetry);
    }
    return true;
}

}  // namespace

Claim become_primary(std::function<void()> on_show, const Endpoint& endpoint) {
    const auto log = logger("tarvel.ipc");
    ChannelClaim claim = claim_channel(endpoint);
    if (auto* channel = std::get_if<PrimaryListener::ChannelHandle>(&claim)) {
        Claim primary{Claim::Outcome::primary,
                      std::unique_ptr<PrimaryListener>(
                          new PrimaryListener(std::move(*channel), std::move(on_show)))};
        log->info("primary instance listening on {}", endpoint.name);
        return primary;
    }
    if (std::holds_alternative<HeldElsewhere>(claim)) {
        log->info("another Tarvel instance is running; asking it to show its window");
        if (notify_while_it_starts(endpoint)) return {Claim::Outcome::another_instance, nullptr};
        log->warn("whatever holds {} did not answer; running without the single-instance channel",
                  endpoint.name);
        return {Claim::Outcome::unavailable, nullptr};
    }
    log->warn("{}; running without the single-instance channel",
              std::get<Unavailable>(claim).reason);
    return {Claim::Outcome::unavailable, nullptr};
}

bool channel_held(const Endpoint& endpoint) {
    // A free channel is really claimed here, and released when the temporary claim is destroyed.
    return std::holds_alternative<HeldElsewhere>(claim_channel(endpoint));
}

// `thread_` is declared last, so the channel, the callback and the stop pipe exist before serve()
// runs.
PrimaryListener::PrimaryListener(ChannelHandle channel, std::function<void()> on_show)
    : channel_(std::move(channel)), on_show_(std::move(on_show)), thread_([this] { serve(); }) {}

PrimaryListener::~PrimaryListener() {
    // The stop has to come before the join, which waits for serve() to return; the members are
    // destroyed only after that.
    stop_.stop();
    thread_.join();
}

void PrimaryListener::handle_message(std::string_view message) {
    if (strip_ascii_white_space(message) != kShow) return;
    try {
        // Caught here because an exception leaving the listener's thread would end the process.
        on_show_();
    } catch (...) {
        log_failure(*logger("tarvel.ipc"), "showing the window failed");
    }
}

}  // namespace tarvel::ipc
