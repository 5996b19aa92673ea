// The Duplicates tab: duplicate track references with a kept track per group, and removal.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "core/controller.hpp"
#include "ui/duplicates_model.hpp"
#include "ui/prompts.hpp"
#include "ui/window_services.hpp"

class QLabel;
class QTreeView;

namespace tarvel {

class DuplicatesTab : public QWidget {
    Q_OBJECT
  public:
    DuplicatesTab(Controller& controller, WindowServices& window, QWidget* parent = nullptr);

    // `files` gives the path on disk of each stored path the scan placed.
    void show_groups(std::vector<DuplicateGroup> groups,
                     std::map<std::string, std::string> files = {});

    void set_prompts(Prompts prompts) { prompts_ = std::move(prompts); }

    // The buttons' commands.
    void toggle_keep();
    void remove_marked();

    // Every member that is not its group's keep choice, by crate in order of first appearance.
    // A group the scan does not offer for removal is kept whole until the user picks a member.
    RemovalMap removal_map() const { return groups_->removal_map(); }

  private:
    void show_headings();

    Controller& controller_;
    WindowServices& window_;
    Prompts prompts_ = dialog_prompts();
    DuplicatesModel* groups_ = nullptr;

    QTreeView* tree_ = nullptr;
    QLabel* empty_state_ = nullptr;
};

}  // namespace tarvel
