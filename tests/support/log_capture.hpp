// Collects what every named logger writes while the object lives, as "logger: message" lines.
#pragma once

#include <memory>
#include <string>

namespace tarvel::testing {

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything written so far; safe while other threads log.
    std::string text() const;

    class Sink;

  private:
    std::shared_ptr<Sink> sink_;
};

}  // namespace tarvel::testing
