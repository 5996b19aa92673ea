// The Settings tab: a form made from the settings table, with the list of music folders;
// saved and reverted.
#pragma once

#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

#include "core/controller.hpp"
#include "ui/prompts.hpp"
#include "ui/setting_field.hpp"
#include "ui/window_services.hpp"

class QFormLayout;
class QLabel;
class QListWidget;
class QVBoxLayout;

namespace tarvel {

class SettingsTab : public QWidget {
    Q_OBJECT
  public:
    SettingsTab(Controller& controller, WindowServices& window, QWidget* parent = nullptr);

    void set_prompts(Prompts prompts) { prompts_ = std::move(prompts); }

    // The settings record with the form's values. Throws std::invalid_argument, quoting the
    // text, when a number field holds no whole number.
    Config collect() const;

    // The buttons' commands.
    void browse_subcrates();
    void add_folder();
    void remove_folder();
    void toggle_as_crate();
    void save();
    void revert();

  signals:
    // A text for the left of the window's status bar.
    void status_message(const QString& text);

  private:
    void build_form(QVBoxLayout* form);
    void build_folders(QFormLayout* group, const Setting& row);
    void build_buttons(QVBoxLayout* layout);
    void fill(const Config& cfg);
    void add_root(const RootEntry& root);
    void update_folders_empty();

    Controller& controller_;
    WindowServices& window_;
    Prompts prompts_ = dialog_prompts();

    std::vector<std::unique_ptr<SettingField>> fields_;
    QLineEdit* subcrates_ = nullptr;
    QListWidget* roots_ = nullptr;
    QLabel* roots_empty_ = nullptr;
};

}  // namespace tarvel
