#include "ui/log_tab.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "ui/display.hpp"

namespace tarvel {

namespace {

const QString NO_ENTRIES = QStringLiteral("No log entries yet.");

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

    view_ = new QPlainTextEdit(this);
    view_->setObjectName(QStringLiteral("log_view"));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(view_, 1);

    connect(clear, &QPushButton::clicked, this, &LogTab::clear_log);
    connect(filter_, &QComboBox::currentIndexChanged, this,
            [this](int index) { show_only_problems(index == 1); });
}

bool LogTab::shown(const LogLine& line) const {
    return !only_problems_ || log_style(line.level).has_value();
}

void LogTab::show_only_problems(bool only) {
    only_problems_ = only;
    if (filter_->currentIndex() != (only ? 1 : 0)) filter_->setCurrentIndex(only ? 1 : 0);
    view_->clear();
    entry_lines_.clear();
    for (const LogLine& line : entries_) {
        if (shown(line)) show_entry(line);
    }
}

void LogTab::append_line(const LogLine& line) {
    entries_.push_back(line);
    if (entries_.size() > static_cast<std::size_t>(LOG_CAP)) {
        // The oldest entry goes as a whole, so entries with several lines cannot grow the view
        // beyond the cap either; when shown, it is the first entry in the view.
        if (shown(entries_.front())) {
            if (entry_lines_.size() == 1) {
                view_->clear();
            } else {
                QTextCursor first(view_->document());
                first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor,
                                   entry_lines_.front());
                first.removeSelectedText();
            }
            entry_lines_.pop_front();
        }
        entries_.pop_front();
    }
    if (shown(line)) show_entry(line);
    empty_->clear();
}

void LogTab::show_entry(const LogLine& line) {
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
        if (i > 0 || !entry_lines_.empty())
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        cursor.insertText(lines[i], QTextCharFormat());
    }
    if (const auto style = log_style(line.level)) {
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(level_format(*style));
    }
    entry_lines_.push_back(static_cast<int>(lines.size()));

    QScrollBar* bar = view_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogTab::clear_log() {
    view_->clear();
    entries_.clear();
    entry_lines_.clear();
    empty_->setText(NO_ENTRIES);
}

}  // namespace tarvel
