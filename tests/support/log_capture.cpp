/*
 * Adds a sink of its own to the sink the loggers share and gathers the formatted lines in a string
 * until the destructor takes it out again.
 */
#include "support/log_capture.hpp"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "engine/log.hpp"

namespace tarvel::testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::string text() {
        // spdlog's base_sink holds this same mutex while it calls sink_it_, so a reader never sees
        // half a line.
        const std::lock_guard lock(mutex_);
        return text_;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t line;
        formatter_->format(message, line);
        text_.append(line.data(), line.size());
    }
    void flush_() override {}

  private:
    std::string text_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    // Set before the sink is added, so that no line arrives in the default format.
    sink_->set_pattern("%n: %v");
    shared_log_sink()->add_sink(sink_);
}

LogCapture::~LogCapture() {
    shared_log_sink()->remove_sink(sink_);
}

std::string LogCapture::text() const {
    return sink_->text();
}

}  // namespace tarvel::testing
