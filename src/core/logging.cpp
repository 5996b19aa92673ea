#include "core/logging.hpp"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/platform/log_file.hpp"
#include "engine/config.hpp"
#include "engine/log.hpp"
#include "engine/platform/files.hpp"
#include "engine/text.hpp"

namespace tarvel {
namespace {

// Custom pattern flags: %V is the level name in upper case, %U the message as one line (a
// name holding a line break can never forge a record of its own), %Q the failure details of a
// record logged by log_failure, each on a line of its own.
constexpr char kLevelNameFlag = 'V';
constexpr char kMessageFlag = 'U';
constexpr char kFailureDetailsFlag = 'Q';
const char* const kFilePattern = "%Y-%m-%d %H:%M:%S,%e %V %n: %U%Q";
const char* const kConsolePattern = "%V %U%Q";

// Set by log_failure for the one record it logs. Sinks run on the logging thread, inside the
// logger's call, so the record and its details never part.
thread_local std::string_view t_failure_details;

const char* level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        case spdlog::level::off:
        case spdlog::level::n_levels:
            break;
    }
    return "NOTSET";
}

class LevelNameFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

std::string one_line(const spdlog::details::log_msg& msg) {
    return escaped_for_display(std::string_view(msg.payload.data(), msg.payload.size()));
}

class MessageFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string line = one_line(msg);
        dest.append(line.data(), line.data() + line.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<MessageFlag>();
    }
};

class FailureDetailsFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg&, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        if (t_failure_details.empty()) return;
        dest.push_back('\n');
        dest.append(t_failure_details.data(), t_failure_details.data() + t_failure_details.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<FailureDetailsFlag>();
    }
};

std::unique_ptr<spdlog::formatter> line_form(const char* pattern) {
    // Plain new lines everywhere, as in the failure details: a text-mode console on Windows
    // adds the carriage returns itself.
    auto form = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    form->add_flag<LevelNameFlag>(kLevelNameFlag);
    form->add_flag<MessageFlag>(kMessageFlag);
    form->add_flag<FailureDetailsFlag>(kFailureDetailsFlag);
    form->set_pattern(pattern);
    return form;
}

// Writes each record as one formatted line and flushes it, so that nothing is lost when the
// process ends abruptly; the shared log file gets each line whole at its end.
class StreamSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    StreamSink(std::FILE* out, bool owned, const char* pattern) : out_(out), owned_(owned) {
        set_formatter_(line_form(pattern));
        set_level(spdlog::level::info);
    }
    ~StreamSink() override {
        if (owned_) std::fclose(out_);
    }
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        const std::string_view text(line.data(), line.size());
        if (owned_) {
            platform::append_line(out_, text);
        } else {
            std::fwrite(text.data(), 1, text.size(), out_);
            std::fflush(out_);
        }
    }
    void flush_() override { std::fflush(out_); }

  private:
    std::FILE* out_;
    bool owned_;
};

// Hands each record to the window's hook; whatever goes wrong there stays there.
class HookSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit HookSink(LogLineHook hook) : hook_(std::move(hook)) { set_level(spdlog::level::info); }
    void set_hook(LogLineHook hook) {
        const std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        try {
            hook_(clock_time(msg.time), level_name(msg.level), one_line(msg));
        } catch (...) {
            // A lost window line must never fail the code that logged it.
        }
    }
    void flush_() override {}

  private:
    static std::string clock_time(spdlog::log_clock::time_point when) {
        const std::tm local = spdlog::details::os::localtime(spdlog::log_clock::to_time_t(when));
        char text[16];
        return std::string(text, std::strftime(text, sizeof text, "%H:%M:%S", &local));
    }

    LogLineHook hook_;
};

struct AttachedSinks {
    std::mutex mutex;
    std::shared_ptr<StreamSink> file;
    std::shared_ptr<StreamSink> console;
    std::shared_ptr<HookSink> hook;
};

AttachedSinks& attached_sinks() {
    static AttachedSinks sinks;
    return sinks;
}

void append_details(const std::exception_ptr& failure, std::string& details) {
    if (!details.empty()) details += '\n';
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        details += escaped_for_display(error.what());
        try {
            std::rethrow_if_nested(error);
        } catch (...) {
            append_details(std::current_exception(), details);
        }
    } catch (...) {
        details += "unknown failure";
    }
}

}  // namespace

void ensure_audit_logging() {
    spdlog::set_level(spdlog::level::info);
    AttachedSinks& sinks = attached_sinks();
    const std::lock_guard lock(sinks.mutex);
    if (sinks.file) return;
    sinks.file = std::make_shared<StreamSink>(platform::open_shared_log(log_path()), true, kFilePattern);
    shared_log_sink()->add_sink(sinks.file);
}

void setup_logging(LogLineHook hook) {
    platform::create_folders(log_path().parent_path());
    AttachedSinks& sinks = attached_sinks();
    const std::lock_guard lock(sinks.mutex);
    if (!sinks.console && platform::has_standard_output()) {
        sinks.console = std::make_shared<StreamSink>(stdout, false, kConsolePattern);
        shared_log_sink()->add_sink(sinks.console);
    }
    if (!hook) return;
    if (sinks.hook) {
        sinks.hook->set_hook(std::move(hook));
    } else {
        sinks.hook = std::make_shared<HookSink>(std::move(hook));
        shared_log_sink()->add_sink(sinks.hook);
    }
}

void log_failure(spdlog::logger& log, std::string_view message, std::exception_ptr failure,
                 spdlog::level::level_enum level) {
    std::string details;
    if (failure) append_details(failure, details);
    struct DetailsScope {
        explicit DetailsScope(std::string_view text) { t_failure_details = text; }
        ~DetailsScope() { t_failure_details = {}; }
    } scope(details);
    log.log(level, spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace tarvel
