// The Log tab: the log shown live, warnings and errors in colour.
#pragma once

#include <deque>

#include <QWidget>

#include "core/events.hpp"

class QLabel;
class QPlainTextEdit;

namespace tarvel {

class LogTab : public QWidget {
    Q_OBJECT
  public:
    // The number of entries the view keeps; older ones are dropped one per append.
    static constexpr int LOG_CAP = 500;

    explicit LogTab(QWidget* parent = nullptr);

    void append_line(const LogLine& line);
    void clear_log();

  private:
    QPlainTextEdit* view_ = nullptr;
    QLabel* empty_ = nullptr;
    // The number of text lines of each entry shown, oldest first.
    std::deque<int> entry_lines_;
};

}  // namespace tarvel
