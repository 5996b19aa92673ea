// The first-start wizard: mode, Serato library, music folders, options (advanced mode only)
// and a summary, one page each. Start writes a complete settings file; Cancel writes nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWizard>

#include "core/setup.hpp"

namespace tarvel {

extern const char* const MODE_TEXT_SIMPLE;
extern const char* const MODE_TEXT_ADVANCED;

// Asks for a folder; nothing when the user cancels.
using FolderPicker = std::function<std::optional<std::string>(QWidget* parent, const QString& title,
                                                              const QString& start)>;

// What the pages gather; the wizard turns it into settings.
struct SetupChoices {
    bool advanced = false;
    std::string subcrates;
    std::vector<std::string> folders;  // normalised, each once
    Config options;                    // the options page's values, used in advanced mode
};

// The settings Start writes: the defaults (or, in advanced mode, the options) with the chosen
// library and music folders, none of them mirrored as one crate.
Config setup_settings(const SetupChoices& choices);

class SetupWizard : public QWizard {
    Q_OBJECT

  public:
    enum PageId { MODE_PAGE, LIBRARY_PAGE, FOLDERS_PAGE, OPTIONS_PAGE, SUMMARY_PAGE };

    // `candidates`: the Subcrates folders of the Serato libraries found, best first. Without a
    // picker the system's folder chooser is used.
    explicit SetupWizard(std::vector<std::string> candidates, FolderPicker pick_folder = {},
                         QWidget* parent = nullptr);

    const SetupChoices& choices() const { return choices_; }
    // The saved settings once Start succeeded.
    const std::optional<Config>& saved_settings() const { return result_; }

    // Start: writes the settings and closes; on a failure says why and stays open.
    void accept() override;

  private:
    FolderPicker pick_folder_;  // the pages hold on to it
    SetupChoices choices_;
    std::optional<Config> result_;
};

// Builds the wizard over the libraries found on the system's drives and in the home folder,
// shows it and waits until it ends; true when Start saved the settings.
bool run_setup_wizard();

}  // namespace tarvel
