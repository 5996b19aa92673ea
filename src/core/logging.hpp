// Where log records go: the log file in the application folder, the console, and a hook that
// hands each record to the window. Every named logger (engine/log.hpp) reaches all three.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "engine/log.hpp"  // the named loggers, for the layers above

namespace tarvel {

// Receives each record as local time "HH:MM:SS", level name ("INFO", "WARNING", "ERROR",
// "CRITICAL") and message, without failure details.
using LogLineHook = std::function<void(std::string time, std::string level, std::string message)>;

// Sets every logger to INFO and attaches the file log ("tarvel.log", appended, one line per
// record) unless an earlier call did. Fails with the error of creating the folder or opening
// the file.
void ensure_audit_logging();

// Attaches the console log ("LEVEL message") when the process has a standard output, and
// hands every later record to `hook` when one is given; a later hook replaces an earlier one.
// Failures of the hook are swallowed. Console and file are attached at most once per process.
void setup_logging(LogLineHook hook = {});

// Logs `message` at `level` with the failure's details (its what(), then that of every nested
// failure) on the following lines of the file and console logs. Meant for catch blocks, where
// the failure defaults to the one being handled.
void log_failure(spdlog::logger& log, std::string_view message,
                 std::exception_ptr failure = std::current_exception(),
                 spdlog::level::level_enum level = spdlog::level::err);

}  // namespace tarvel
