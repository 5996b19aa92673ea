// Named loggers ("tarvel", "tarvel.snapshots", ...). All of them write into one shared
// distributing sink, so destinations attached later (file, console, window) reach every logger.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

namespace tarvel {

std::shared_ptr<spdlog::logger> logger(const std::string& name);

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_log_sink();

}  // namespace tarvel
