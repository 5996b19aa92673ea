// The Settings tab: every setting and the list of music folders, saved and reverted.
#pragma once

#include <map>
#include <string>

#include <QString>
#include <QWidget>

#include "core/controller.hpp"
#include "ui/prompts.hpp"
#include "ui/window_services.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QVBoxLayout;

namespace tarvel {

class SettingsTab : public QWidget {
    Q_OBJECT
  public:
    SettingsTab(Controller& controller, WindowServices& window, QWidget* parent = nullptr);

    void set_prompts(Prompts prompts) { prompts_ = std::move(prompts); }

    // The form as a settings record, keys in the file's order. Throws std::invalid_argument,
    // quoting the text, when a number field holds no whole number.
    Json collect() const;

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
    QVBoxLayout* add_group(QVBoxLayout* form, const QString& title);
    void build_sync_group(QVBoxLayout* form);
    void build_folders_group(QVBoxLayout* form);
    void build_prompts_group(QVBoxLayout* form);
    void build_small_groups(QVBoxLayout* form);
    void build_buttons(QVBoxLayout* layout);
    void fill(const Config& cfg);
    void update_folders_empty();

    Controller& controller_;
    WindowServices& window_;
    Prompts prompts_ = dialog_prompts();

    QCheckBox* auto_sync_ = nullptr;
    QLineEdit* debounce_seconds_ = nullptr;
    QLineEdit* min_file_size_ = nullptr;
    QCheckBox* merge_sets_ = nullptr;
    QLineEdit* subcrates_ = nullptr;
    QListWidget* roots_ = nullptr;
    QLabel* roots_empty_ = nullptr;
    QCheckBox* auto_open_window_ = nullptr;
    QLineEdit* decision_timeout_ = nullptr;
    QComboBox* collision_default_ = nullptr;
    QCheckBox* watch_new_drives_ = nullptr;
    QLineEdit* skip_drives_ = nullptr;
    QLineEdit* serato_processes_ = nullptr;
    QCheckBox* open_on_startup_ = nullptr;
    // The "as one crate" flag of each listed folder.
    std::map<std::string, bool> root_as_crate_;
};

}  // namespace tarvel
