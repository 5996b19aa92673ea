// The first-start wizard: mode, Serato library, music folders, options and a summary; Start
// writes a complete settings file, Cancel writes nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "engine/config.hpp"
#include "engine/paths.hpp"

class QCloseEvent;
class QPushButton;
class QVBoxLayout;

namespace tarvel {

// The options step's starting values, equal to the settings defaults for these keys.
Json advanced_defaults();

extern const char* const MODE_TEXT_SIMPLE;
extern const char* const MODE_TEXT_ADVANCED;

// The settings that Start saves over the defaults. `advanced_opts` counts only in "advanced"
// mode.
Json setup_config_from_inputs(const std::string& mode, const std::string& subcrates_dir,
                              const std::vector<std::string>& roots, const Json& advanced_opts,
                              PathStyle style = host_path_style());

// A picked Serato folder as the Subcrates folder: a Subcrates folder stays, any other folder
// (the _Serato_ folder) gets "Subcrates" appended.
std::string accept_serato_folder(const std::string& picked, PathStyle style = host_path_style());

// Asks for a folder; nothing when the user cancels.
using FolderPicker = std::function<std::optional<std::string>(QWidget* parent, const QString& title,
                                                              const QString& start)>;

class SetupWizard : public QWidget {
    Q_OBJECT

  public:
    static constexpr int LAST_STEP = 4;

    // `candidates`: the Subcrates folders of the Serato libraries found. Without a picker the
    // system's folder chooser is used.
    explicit SetupWizard(std::vector<std::string> candidates, FolderPicker pick_folder = {},
                         QWidget* parent = nullptr);

    int step() const { return step_; }
    // The saved settings fragment once Start succeeded.
    const std::optional<Json>& result() const { return result_; }
    bool is_done() const { return done_; }

  signals:
    // Start saved, or the wizard was cancelled or closed.
    void finished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void show_step(int step);
    void build_mode_page(QVBoxLayout* page);
    void build_library_page(QVBoxLayout* page);
    void build_folders_page(QVBoxLayout* page);
    void build_options_page(QVBoxLayout* page);
    void build_summary_page(QVBoxLayout* page);

    void go_next();
    void go_back();
    void finish();
    // The options as settings values; nothing, after telling the user, when a number field
    // holds no whole number.
    std::optional<Json> collect_options();
    void end(std::optional<Json> result);

    std::vector<std::string> candidates_;
    FolderPicker pick_folder_;

    std::string mode_ = "simple";
    std::string serato_choice_;
    std::vector<std::string> folders_;
    Json option_values_ = Json::object();  // as the fields show them, texts for numbers
    int step_ = 0;
    std::optional<Json> result_;
    bool done_ = false;

    QWidget* page_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
};

// Builds the wizard over the libraries found on the system's drives and in the home folder,
// shows it and waits until it ends; true when Start saved the settings.
bool run_setup_wizard();

}  // namespace tarvel
