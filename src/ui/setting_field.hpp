// The editor of one setting, made from its row of the settings table: a check box, a choice
// box, or a line for a number, a text, a comma-separated list or a folder. The Settings tab and
// the set-up wizard's options page are both built from these.
#pragma once

#include <QString>

#include "core/records.hpp"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tarvel {

class SettingField {
  public:
    // The editor is made as a child of `parent`; its object name is the setting's key. Not
    // for the music folders, which have their own list.
    SettingField(const Setting& row, QWidget* parent);

    const Setting& row() const { return row_; }

    // Adds the editor to `form`: a check box on a row of its own, anything else after its label.
    void add_to(QFormLayout& form) const;

    void show_value(const Config& cfg);
    // Puts the edited value into `cfg`. Throws std::invalid_argument, quoting the text, when a
    // number field holds no whole number; the range is the settings table's to check.
    void take_value(Config& cfg) const;

    // The Browse button of a folder field, else null.
    QPushButton* browse_button() const { return browse_; }
    // The line of a folder field, else null.
    QLineEdit* line() const { return line_; }

  private:
    const Setting& row_;
    QWidget* editor_ = nullptr;  // what add_to places: the box, choice, line or line with Browse
    QCheckBox* check_ = nullptr;
    QComboBox* choice_ = nullptr;
    QLineEdit* line_ = nullptr;
    QPushButton* browse_ = nullptr;
};

// The text of a setting's label or help, for widgets.
QString setting_text(std::string_view text);

}  // namespace tarvel
