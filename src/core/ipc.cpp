#include "core/ipc.hpp"

#include <utility>

#include "core/ipc_system.hpp"

#include "core/logging.hpp"
#include "engine/log.hpp"

namespace tarvel::ipc {

const char* const HOST = "127.0.0.1";

std::uint16_t port() {
    return 48764;
}

namespace {

std::string_view strip_ascii_white_space(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

std::unique_ptr<PrimaryListener> become_primary(std::function<void()> on_show, std::uint16_t port) {
    const auto log = logger("tarvel.ipc");
    std::unique_ptr<PrimaryListener> listener =
        PrimaryListener::listen_on(port, std::move(on_show));
    if (!listener) {
        log->info("another Tarvel instance is running; asking it to show its window");
        notify_primary(port);
        return nullptr;
    }
    log->info("primary instance listening on {}:{}", HOST, port);
    return listener;
}

bool port_held(std::uint16_t port) {
    const std::optional<Socket> socket = claim_port(port);
    if (!socket) return true;
    close_socket(*socket);
    return false;
}

std::unique_ptr<PrimaryListener> PrimaryListener::listen_on(std::uint16_t port,
                                                            std::function<void()> on_show) {
    const std::optional<Socket> socket = claim_port(port);
    if (!socket) return nullptr;
    try {
        return std::unique_ptr<PrimaryListener>(new PrimaryListener(*socket, std::move(on_show)));
    } catch (...) {
        close_socket(*socket);
        throw;
    }
}

PrimaryListener::PrimaryListener(Socket socket, std::function<void()> on_show)
    : socket_(socket), on_show_(std::move(on_show)), thread_([this] { serve(); }) {}

PrimaryListener::~PrimaryListener() {
    stop_.stop();
    thread_.join();
    close_socket(socket_);
}

void PrimaryListener::handle_message(std::string_view message) {
    if (strip_ascii_white_space(message) != kShow) return;
    try {
        on_show_();
    } catch (...) {
        log_failure(*logger("tarvel.ipc"), "showing the window failed");
    }
}

}  // namespace tarvel::ipc
