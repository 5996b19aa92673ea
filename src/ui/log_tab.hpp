// The Log tab: one row per sync with its result, which opens to the crates it changed, above
// the log shown live, warnings and errors in colour; a filter shows all of the log or only the
// warnings and errors.
#pragma once

#include <deque>
#include <vector>

#include <QWidget>

#include "core/events.hpp"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QStandardItemModel;
class QTreeView;

namespace tarvel {

class LogTab : public QWidget {
    Q_OBJECT
  public:
    // The number of entries the view keeps; older ones are dropped one per append.
    static constexpr int LOG_CAP = 500;

    explicit LogTab(QWidget* parent = nullptr);

    void append_line(const LogLine& line);
    // A sync's events: its start, each crate it handled, its end with the time of day.
    void begin_sync();
    void add_crate(const CrateStatus& status);
    void finish_sync(const SyncFinished& finished, const QString& time);

    void clear_log();
    // Shows every entry, or only those of level WARNING and above.
    void show_only_problems(bool only);

  private:
    bool shown(const LogLine& line) const;
    void show_entry(const LogLine& line);

    QTreeView* history_view_ = nullptr;
    QStandardItemModel* history_ = nullptr;
    std::vector<CrateStatus> sync_crates_;  // of the sync under way
    QPlainTextEdit* view_ = nullptr;
    QLabel* empty_ = nullptr;
    QComboBox* filter_ = nullptr;
    bool only_problems_ = false;
    // Every entry kept, oldest first, and the number of text lines of each one shown.
    std::deque<LogLine> entries_;
    std::deque<int> entry_lines_;
};

}  // namespace tarvel
