/*
 * Turns one row of the settings table into a widget and carries the value between that widget and
 * a Config. The constructor picks the widget by the row's kind and sets exactly one of check_,
 * choice_ and line_. show_value and take_value switch on the same kind and use the matching
 * pointer unchecked, so the three switches have to agree when a kind is added. Kinds without a
 * case of their own are treated as a line of text.
 */
#include "ui/setting_field.hpp"

#include <charconv>
#include <stdexcept>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>

namespace tarvel {

namespace {

// A width of `count` average characters, with room for the field's frame.
int chars_wide(const QWidget& widget, int count) {
    // With an average character of 7 pixels, 10 characters give 10 * 7 + 12 = 82 pixels.
    return count * widget.fontMetrics().averageCharWidth() + 12;
}

// Decimal digits with an optional sign, blanks around them allowed.
std::int64_t whole_number(const QLineEdit& field, const Setting& row) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = field.text().trimmed();
    std::int64_t value = 0;
    bool read = false;
    // The pattern rejects an empty text and things like "12a". std::from_chars takes a minus but
    // no plus, so a leading plus is cut off first: "+15" is read as "15". A number too large for
    // 64 bits passes the pattern but comes back with an error, so it is refused as well.
    if (pattern.match(text).hasMatch()) {
        const std::string digits =
            text.mid(text.startsWith(QLatin1Char('+')) ? 1 : 0).toStdString();
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        read = error == std::errc() && end == digits.data() + digits.size();
    }
    if (!read) {
        // Both texts go into one arg call, which fills the places in a single pass; a "%1" or "%2"
        // typed by the user is therefore quoted as it stands.
        throw std::invalid_argument(QStringLiteral("%1 needs a whole number, not '%2'.")
                                        .arg(setting_text(row.label), field.text())
                                        .toStdString());
    }
    return value;
}

// The comma-separated pieces, trimmed, without empty ones; letters keep their case.
std::vector<std::string> comma_list(const QLineEdit& field) {
    std::vector<std::string> list;
    // "House, , Techno," gives "House" and "Techno"; an empty field gives an empty list.
    for (const QString& piece : field.text().split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) list.push_back(trimmed.toStdString());
    }
    return list;
}

QString joined(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& item : items) list << QString::fromStdString(item);
    // The separator is the one comma_list splits at, and the blank after each comma is trimmed off
    // again there.
    return list.join(QStringLiteral(", "));
}

int field_chars(const Setting& row) {
    switch (row.kind) {
        case SettingKind::whole_number:
            return 10;
        case SettingKind::text_list:
            return 40;
        default:
            return 24;
    }
}

}  // namespace

QString setting_text(std::string_view text) {
    // A string_view need not end in a null character, so the length is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The row is kept by reference and has to outlive this object. The widgets belong to their Qt
// parent; the pointers here own nothing and must not be used once that parent is gone.
SettingField::SettingField(const Setting& row, QWidget* parent) : row_(row) {
    const QString key = setting_text(row.key);
    const QString help = setting_text(row.help);
    switch (row.kind) {
        case SettingKind::flag:
            check_ = new QCheckBox(setting_text(row.label), parent);
            editor_ = check_;
            break;
        case SettingKind::choice:
            choice_ = new QComboBox(parent);
            for (const SettingChoice& choice : row.choices) {
                // The label is what the user sees; the value travels as the item's data, which
                // show_value searches and take_value reads.
                choice_->addItem(setting_text(choice.label), setting_text(choice.value));
            }
            editor_ = choice_;
            break;
        case SettingKind::folder: {
            // A folder needs two widgets side by side, so editor_ is a plain container here and
            // line_ lies inside it.
            editor_ = new QWidget(parent);
            auto* layout = new QHBoxLayout(editor_);
            layout->setContentsMargins(0, 0, 0, 0);
            line_ = new QLineEdit(editor_);
            line_->setMinimumWidth(chars_wide(*line_, 44));
            browse_ = new QPushButton(QStringLiteral("Browse..."), editor_);
            layout->addWidget(line_, 1);
            layout->addWidget(browse_);
            break;
        }
        case SettingKind::roots:
            // Callers have to sort out this kind before making a field, as SettingsTab::build_form
            // does.
            throw std::logic_error("the music folders have an editor of their own");
        default:
            line_ = new QLineEdit(parent);
            line_->setMinimumWidth(chars_wide(*line_, field_chars(row)));
            // Minimum and maximum are made equal, so numbers and texts keep a fixed width, while a
            // list may grow with the form.
            if (row.kind != SettingKind::text_list) line_->setMaximumWidth(line_->minimumWidth());
            editor_ = line_;
            break;
    }
    // The name and the tooltip go to the widget that holds the value. For a folder that is the
    // line, not the container in editor_.
    QWidget* named = check_    ? static_cast<QWidget*>(check_)
                     : choice_ ? static_cast<QWidget*>(choice_)
                               : static_cast<QWidget*>(line_);
    named->setObjectName(key);
    named->setToolTip(help);
}

void SettingField::add_to(QFormLayout& form) const {
    if (check_) {
        // A check box carries its own label, so it takes the whole row.
        form.addRow(check_);
        return;
    }
    auto* label = new QLabel(setting_text(row_.label) + QLatin1Char(':'));
    label->setToolTip(setting_text(row_.help));
    // The buddy is the widget that takes the focus, which for a folder is the line inside the
    // container.
    label->setBuddy(line_ ? static_cast<QWidget*>(line_) : choice_);
    form.addRow(label, editor_);
}

void SettingField::show_value(const Config& cfg) {
    // The type held in the value has to fit the row's kind; std::get throws
    // std::bad_variant_access otherwise.
    const SettingValue value = setting_value(cfg, row_);
    switch (row_.kind) {
        case SettingKind::flag:
            check_->setChecked(std::get<bool>(value));
            break;
        case SettingKind::whole_number:
            line_->setText(QString::number(std::get<std::int64_t>(value)));
            break;
        case SettingKind::choice: {
            // A value the box does not offer is shown as it is and saved back unchanged.
            const QString stored = QString::fromStdString(std::get<std::string>(value));
            int index = choice_->findData(stored);
            if (index < 0) {
                choice_->addItem(stored, stored);
                // The new item is the last one: after three offered choices it has index 3. It
                // stays in the box, so a later call finds it by its data.
                index = choice_->count() - 1;
            }
            choice_->setCurrentIndex(index);
            break;
        }
        case SettingKind::text_list:
            line_->setText(joined(std::get<std::vector<std::string>>(value)));
            break;
        default:
            line_->setText(QString::fromStdString(std::get<std::string>(value)));
            break;
    }
}

// Only this row's setting is written. whole_number throws before set_setting_value is called, so a
// bad number leaves the setting in cfg as it was.
void SettingField::take_value(Config& cfg) const {
    switch (row_.kind) {
        case SettingKind::flag:
            set_setting_value(cfg, row_, check_->isChecked());
            break;
        case SettingKind::whole_number:
            set_setting_value(cfg, row_, whole_number(*line_, row_));
            break;
        case SettingKind::choice:
            set_setting_value(cfg, row_, choice_->currentData().toString().toStdString());
            break;
        case SettingKind::text_list:
            set_setting_value(cfg, row_, comma_list(*line_));
            break;
        default:
            // Blanks around a text or a folder path are dropped on the way back, so they are not
            // stored.
            set_setting_value(cfg, row_, line_->text().trimmed().toStdString());
            break;
    }
}

}  // namespace tarvel
