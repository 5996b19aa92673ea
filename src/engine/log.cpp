/*
 * Hands out loggers by name, creating and registering each on first request, all writing to one
 * shared sink.
 */
#include "engine/log.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

namespace tarvel {

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_log_sink() {
    static const auto sink = [] {
        auto made = std::make_shared<spdlog::sinks::dist_sink_mt>();
        made->set_level(spdlog::level::info);
        return made;
    }();
    return sink;
}

std::shared_ptr<spdlog::logger> logger(const std::string& name) {
    // Held across lookup and registration: register_logger throws on a name already taken, which
    // two threads could otherwise cause.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(name)) return existing;
    auto made = std::make_shared<spdlog::logger>(name, shared_log_sink());
    made->set_level(spdlog::level::info);
    spdlog::register_logger(made);
    return made;
}

}  // namespace tarvel
