// The Log tab: the log shown live, warnings and errors in colour.
#pragma once

#include <QWidget>

#include "core/events.hpp"

namespace tarvel {

class LogTab : public QWidget {
    Q_OBJECT
public:
    explicit LogTab(QWidget* parent = nullptr);

    void append_line(const LogLine& line);
};

}  // namespace tarvel
