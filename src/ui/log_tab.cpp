/*
 * Shows a sync history above a capped live log. The sync events must come in order: begin_sync
 * empties the collected crates, add_crate gathers those that were not skipped, and finish_sync
 * turns them into one history row with a child per crate. Log lines go separately through
 * append_line into entries_, which holds them whether or not the filter shows them, and show_entry
 * writes those that pass. entry_lines_ holds the line count of each entry in the view, in the same
 * order, and must change together with the view's text.
 */
#include "ui/log_tab.hpp"

#include <algorithm>
#include <array>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/display.hpp"

namespace tarvel {

namespace {

const QString NO_ENTRIES = QStringLiteral("No log entries yet.");

// Size and weight are set for bold styles only; other styles leave both unset, so merging the
// format changes just the colour.
QTextCharFormat level_format(const LogStyle& style) {
    QTextCharFormat format;
    format.setForeground(QColor(
        QString::fromUtf8(style.colour.data(), static_cast<qsizetype>(style.colour.size()))));
    if (style.bold) {
        format.setFontPointSize(9);
        format.setFontWeight(QFont::Bold);
    }
    return format;
}

// A sync's row: how many crates it created, updated and deleted, failures first.
QString sync_result(const SyncFinished& finished, const std::vector<CrateStatus>& crates) {
    std::array<int, 4> counts{};  // failed, created, updated, deleted
    for (const CrateStatus& crate : crates) {
        switch (crate.action) {
            case CrateAction::create:
                ++counts[1];
                break;
            case CrateAction::update:
                ++counts[2];
                break;
            case CrateAction::remove:
                ++counts[3];
                break;
            case CrateAction::write_failed:
            case CrateAction::remove_failed:
                ++counts[0];
                break;
            case CrateAction::skip:
                break;
        }
    }
    // An error of the sync itself comes before the crate counts, and zero counts are left out. An
    // error with one failed and two updated crates reads "Failed, 1 crate failed, 2 crates
    // updated".
    QStringList parts;
    if (!finished.error.empty()) parts << QStringLiteral("Failed");
    // The order must match the positions used in counts above, as the words are looked up by the
    // same number.
    const std::array<const char*, 4> words{"failed", "created", "updated", "deleted"};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0) continue;
        parts << QStringLiteral("%1 %2 %3")
                     .arg(counts[i])
                     .arg(counts[i] == 1 ? QStringLiteral("crate") : QStringLiteral("crates"))
                     .arg(QString::fromLatin1(words[i]));
    }
    return parts.isEmpty() ? QStringLiteral("Nothing to change") : parts.join(QStringLiteral(", "));
}

bool failed(const CrateStatus& crate) {
    return crate.action == CrateAction::write_failed || crate.action == CrateAction::remove_failed;
}

}  // namespace

LogTab::LogTab(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    empty_ = new QLabel(NO_ENTRIES, this);
    empty_->setObjectName(QStringLiteral("log_empty"));
    empty_->setStyleSheet(QStringLiteral("color: #666666;"));
    header->addWidget(empty_);
    header->addStretch(1);
    filter_ = new QComboBox(this);
    filter_->setObjectName(QStringLiteral("log_filter"));
    filter_->addItems({QStringLiteral("All entries"), QStringLiteral("Warnings and errors")});
    header->addWidget(filter_);
    auto* clear = new QPushButton(QStringLiteral("Clear log"), this);
    header->addWidget(clear);
    layout->addLayout(header);
    layout->addSpacing(4);

    history_ = new QStandardItemModel(this);
    history_->setHorizontalHeaderLabels({QStringLiteral("Syncs")});
    history_view_ = new QTreeView(this);
    history_view_->setObjectName(QStringLiteral("sync_history"));
    history_view_->setModel(history_);
    history_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    history_view_->setUniformRowHeights(true);

    view_ = new QPlainTextEdit(this);
    view_->setObjectName(QStringLiteral("log_view"));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(history_view_);
    split->addWidget(view_);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    connect(clear, &QPushButton::clicked, this, &LogTab::clear_log);
    connect(filter_, &QComboBox::currentIndexChanged, this,
            [this](int index) { show_only_problems(index == 1); });
}

// A level counts as a problem exactly when log_style has a style for it, so giving another level a
// style also lets it through the filter.
bool LogTab::shown(const LogLine& line) const {
    return !only_problems_ || log_style(line.level).has_value();
}

void LogTab::show_only_problems(bool only) {
    only_problems_ = only;
    // Called from code, this moves the combo box, whose signal calls this method again with the
    // same value. The inner call finds the index already right and goes no deeper, and the outer
    // one then rebuilds the view once more from empty.
    if (filter_->currentIndex() != (only ? 1 : 0)) filter_->setCurrentIndex(only ? 1 : 0);
    view_->clear();
    // show_entry takes an empty entry_lines_ to mean an empty view, so the two are cleared
    // together; otherwise the rebuilt text would start with a blank line.
    entry_lines_.clear();
    for (const LogLine& line : entries_) {
        if (shown(line)) show_entry(line);
    }
}

void LogTab::append_line(const LogLine& line) {
    entries_.push_back(line);
    // One entry is added per call, so dropping one is enough to hold the cap. The new line is not
    // in the view yet, which means entry_lines_ describes only older entries here.
    if (entries_.size() > static_cast<std::size_t>(LOG_CAP)) {
        // The oldest entry goes as a whole, so entries with several lines cannot grow the view
        // beyond the cap either; when shown, it is the first entry in the view.
        if (shown(entries_.front())) {
            // The only shown entry has no block after it for the cursor to move to, so the view is
            // emptied instead.
            if (entry_lines_.size() == 1) {
                view_->clear();
            } else {
                QTextCursor first(view_->document());
                // Selects from the start of the document to the start of the next entry, line
                // breaks included: an entry of 3 lines moves 3 blocks and leaves the fourth line
                // as the first.
                first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor,
                                   entry_lines_.front());
                first.removeSelectedText();
            }
            entry_lines_.pop_front();
        }
        entries_.pop_front();
    }
    if (shown(line)) show_entry(line);
    // Done even when the filter hides the line, since the label speaks of the log as a whole.
    empty_->clear();
}

void LogTab::begin_sync() {
    // Also drops crates left from a sync for which finish_sync was not called, so they cannot turn
    // up under this one.
    sync_crates_.clear();
}

void LogTab::add_crate(const CrateStatus& status) {
    if (status.action != CrateAction::skip) sync_crates_.push_back(status);
}

void LogTab::finish_sync(const SyncFinished& finished, const QString& time) {
    auto* row =
        new QStandardItem(time + QStringLiteral("  ") + sync_result(finished, sync_crates_));
    if (!finished.error.empty() || std::any_of(sync_crates_.begin(), sync_crates_.end(), failed)) {
        row->setForeground(QColor(colours::FAILED));
    }
    // Failures move to the top of the children, and within both parts the crates stay in the order
    // they were handled.
    std::stable_partition(sync_crates_.begin(), sync_crates_.end(), failed);
    for (const CrateStatus& crate : sync_crates_) {
        QString text = action_text(crate.action) + QStringLiteral(" ") + crate_title(crate.fname);
        if (!crate.message.empty()) text += QStringLiteral(": ") + shown_text(crate.message);
        auto* child = new QStandardItem(text);
        if (failed(crate)) child->setForeground(QColor(colours::FAILED));
        row->appendRow(child);
    }
    sync_crates_.clear();
    // The model owns the row and its children from here on. The cap below removes the oldest row,
    // never this one, so its index is still valid for scrolling.
    history_->appendRow(row);
    if (history_->rowCount() > LOG_CAP) history_->removeRow(0);
    history_view_->scrollTo(row->index());
}

void LogTab::show_entry(const LogLine& line) {
    // All three values are filled in by one call, so a "%1" or "%2" inside a message stays as
    // text; chained calls would replace it.
    const QString text =
        QStringLiteral("[%1] %2 %3")
            .arg(QString::fromStdString(line.timestamp), QString::fromStdString(line.level),
                 QString::fromStdString(line.message));
    const QStringList lines = text.split(QLatin1Char('\n'));

    // Written through a cursor of its own with plain formats, so a coloured line never
    // colours the next one and the user's selection stays as it is.
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A document always has one block, so the first line of the first entry uses that one.
        // Every other line opens a new block.
        if (i > 0 || !entry_lines_.empty())
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        cursor.insertText(lines[i], QTextCharFormat());
    }
    if (const auto style = log_style(line.level)) {
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(level_format(*style));
    }
    // Splitting yields at least one line, even for an empty message, so the count is never zero.
    // append_line later removes exactly this many blocks.
    entry_lines_.push_back(static_cast<int>(lines.size()));

    QScrollBar* bar = view_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// Empties the log for good, not just the view, so changing the filter brings nothing back. The
// sync history and the chosen filter stay.
void LogTab::clear_log() {
    view_->clear();
    entries_.clear();
    entry_lines_.clear();
    empty_->setText(NO_ENTRIES);
}

}  // namespace tarvel
