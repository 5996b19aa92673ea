/*
 * Asks one question and delivers its answer through a callback. A button or Return goes through
 * choose_with_entry, which checks the text field, and on to choose, which hides the dialog,
 * schedules its deletion and calls back. Escape and the close box lead to dismiss, which opens a
 * box offering the default. answered_ is shared by these paths and lets only the first answer
 * through.
 */
#include "ui/decision_dialog.hpp"

#include <algorithm>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/display.hpp"

namespace tarvel {

namespace {

constexpr int MESSAGE_WRAP = 480;
constexpr int ENTRY_CHARACTERS = 44;

QString qt_text(const std::string& text) {
    return QString::fromStdString(text);
}

// Button texts show "&" as it is rather than as a keyboard mnemonic.
QString literal_label(const std::string& text) {
    return qt_text(text).replace('&', "&&");
}

// Rounds down, where C++ division rounds towards zero: -5 by 2 gives -((5 + 1) / 2) = -3, not -2.
// The divisor must be positive.
int floor_divide(int value, int divisor) {
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

// Falls back to the key itself when no option carries it, so the question still names something.
std::string default_label(const Decision& decision) {
    for (const DecisionOption& option : decision.options) {
        if (option.key == decision.default_key) return option.label;
    }
    return decision.default_key;
}

}  // namespace

QPoint dialog_position(const std::optional<QRect>& parent, QSize size) {
    if (!parent) return {200, 200};
    // An 800x600 parent at (100, 100) and a 400x300 dialog give x = 100 + 200 and y = 100 + 100. A
    // dialog larger than its parent gets a negative offset, which the clamp below stops at 0.
    const int x = parent->x() + floor_divide(parent->width() - size.width(), 2);
    const int y = parent->y() + floor_divide(parent->height() - size.height(), 3);
    return {std::max(x, 0), std::max(y, 0)};
}

QString dismiss_question(const Decision& decision) {
    return "No choice was made.\n\nApply the default (\"" + qt_text(default_label(decision)) +
           "\")?";
}

DecisionDialog::DecisionDialog(QWidget* parent, std::shared_ptr<const Decision> decision,
                               ResultCallback on_result)
    : QDialog(parent), decision_(std::move(decision)), on_result_(std::move(on_result)) {
    setWindowTitle(qt_text(decision_->title));
    setModal(false);
    build();
    // The size has to be settled before the move, because the position is worked out from it.
    adjustSize();
    // The top-level window is measured because an inner widget's geometry is relative to its own
    // parent, not to the screen.
    const std::optional<QRect> parent_area =
        parent ? std::optional<QRect>(parent->window()->geometry()) : std::nullopt;
    move(dialog_position(parent_area, size()));
    show();
}

void DecisionDialog::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetFixedSize);  // not resizable

    const QString text = qt_text(decision_->message);
    auto* message = new QLabel(text, this);
    message->setObjectName("message");
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message->setTextFormat(Qt::PlainText);
    // A short message gets a narrow label and a long one wraps at 480 pixels: a measured width of
    // 300 gives 301, and 480 stays 480. The height of 100000 merely leaves room for any number of
    // lines.
    const QRect wrapped = message->fontMetrics().boundingRect(QRect(0, 0, MESSAGE_WRAP, 100000),
                                                              Qt::TextWordWrap, text);
    message->setFixedWidth(std::min(MESSAGE_WRAP, wrapped.width() + 1));
    column->addWidget(message);
    column->addSpacing(10);

    // entry_ and entry_problem_ are created only here and stay null for a question without a
    // field, so code that uses them has to know that a field exists.
    if (decision_->entry) {
        auto* caption = new QLabel(qt_text(decision_->entry->label) + ":", this);
        caption->setObjectName("entry_caption");
        column->addWidget(caption);
        column->addSpacing(6);
        entry_ = new QLineEdit(qt_text(decision_->entry->initial), this);
        entry_->setMinimumWidth(entry_->fontMetrics().averageCharWidth() * ENTRY_CHARACTERS);
        connect(entry_, &QLineEdit::returnPressed, this,
                [this] { choose_with_entry(decision_->default_key); });
        column->addWidget(entry_);
        entry_problem_ = new QLabel(this);
        entry_problem_->setObjectName("entry_problem");
        entry_problem_->setTextFormat(Qt::PlainText);
        entry_problem_->setStyleSheet(QStringLiteral("color: %1;").arg(colours::FAILED));
        entry_problem_->hide();
        column->addWidget(entry_problem_);
        column->addSpacing(10);
    }

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(0);
    buttons->addStretch(1);
    for (const DecisionOption& option : decision_->options) {
        auto* button = new QPushButton(literal_label(option.label), this);
        // With auto-default on, a button would become the default on taking focus, and Return
        // would then press it instead of the button for default_key.
        button->setAutoDefault(false);
        button->setDefault(option.key == decision_->default_key);
        connect(button, &QPushButton::clicked, this,
                [this, key = option.key] { choose_with_entry(key); });
        buttons->addWidget(button);
        buttons->addSpacing(8);
        buttons_.emplace_back(button, option.key);
    }
    column->addLayout(buttons);
    // Comes after the loop because check_entry goes through buttons_. The direct call judges the
    // initial text, since textChanged reports only later edits.
    if (entry_) {
        connect(entry_, &QLineEdit::textChanged, this, &DecisionDialog::check_entry);
        check_entry();
    }
}

// Each option is judged separately, so a text may disable one button and leave another usable. The
// message shown belongs to the first refused option in button order.
void DecisionDialog::check_entry() {
    const std::string text = entry_->text().toStdString();
    QString shown_problem;
    for (const auto& [button, key] : buttons_) {
        const auto problem = decision_->entry_problem(key, text);
        button->setEnabled(!problem);
        if (problem && shown_problem.isEmpty()) shown_problem = qt_text(*problem);
    }
    entry_problem_->setText(shown_problem);
    entry_problem_->setVisible(!shown_problem.isEmpty());
}

void DecisionDialog::choose_with_entry(const std::string& key) {
    const std::string text = entry_ ? entry_->text().toStdString() : std::string();
    // Disabled buttons don't cover every way in: Return in the field and Yes in the dismiss box
    // also arrive here, so the text is checked again. On a refusal the dialog stays open.
    if (decision_->entry_problem(key, text)) return;  // the field says why
    choose(key, text);
}

void DecisionDialog::choose(const std::string& key, const std::string& value) {
    if (answered_) return;
    // Set before anything else runs, so a call arriving during the hide or the callback is
    // ignored.
    answered_ = true;
    hide();
    // This often runs inside a child button's signal, where deleting at once would destroy the
    // sender. Deletion waits for the event loop, so decision_ is still valid for the callback.
    deleteLater();
    on_result_(*decision_, key, value);
}

// The base class is not called, as it would close the dialog before an answer exists.
void DecisionDialog::reject() {
    dismiss();
}

void DecisionDialog::closeEvent(QCloseEvent* event) {
    // Refusing the event keeps the dialog on screen while the default is being offered.
    event->ignore();
    dismiss();
}

void DecisionDialog::dismiss() {
    // One box at a time. The QPointer turns null once the closed box is deleted, so the user can
    // try again if Yes was refused because of the text.
    if (answered_ || dismiss_box_) return;
    dismiss_box_ =
        new QMessageBox(QMessageBox::Question, qt_text(decision_->title),
                        dismiss_question(*decision_), QMessageBox::Yes | QMessageBox::No, this);
    dismiss_box_->setTextFormat(Qt::PlainText);
    dismiss_box_->setAttribute(Qt::WA_DeleteOnClose);
    QMessageBox* box = dismiss_box_;
    connect(box, &QMessageBox::finished, this, [this, box] {
        // Yes sends the typed text along with the default key and is subject to the field's check.
        // Any other way of closing the box sends an empty value unchecked.
        if (box->clickedButton() == box->button(QMessageBox::Yes)) {
            choose_with_entry(decision_->default_key);
        } else {
            // No further choice can be made here; the default answers, as a time-out would.
            choose(decision_->default_key, "");
        }
    });
    // Returns at once; the answer arrives in the handler above.
    box->open();
}

}  // namespace tarvel
