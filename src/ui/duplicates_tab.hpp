// The Duplicates tab: duplicate track references with a kept track per group, and removal;
// below them the tracks removed from Tarvel's own crates, which later syncs leave out until
// the user brings them back.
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
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace tarvel {

class DuplicatesTab : public QWidget {
    Q_OBJECT
  public:
    DuplicatesTab(Controller& controller, WindowServices& window, QWidget* parent = nullptr);

    // `files` gives the path on disk of each stored path the scan placed.
    void show_groups(std::vector<DuplicateGroup> groups,
                     std::map<std::string, std::string> files = {});

    // The tracks removed from Tarvel's crates, by crate; `files` as for show_groups.
    void show_removed(const TrackExclusions& removed,
                      const std::map<std::string, std::string>& files = {});

    void set_prompts(Prompts prompts) { prompts_ = std::move(prompts); }

    // The buttons' commands.
    void toggle_keep();
    void remove_marked();
    // Hands the selected removed tracks to the controller, which lets syncs put them back.
    void bring_back_selected();

    // Every member that is not its group's keep choice, by crate in order of first appearance.
    // A group the scan does not offer for removal is kept whole until the user picks a member.
    RemovalMap removal_map() const { return groups_->removal_map(); }

  private:
    void show_headings();
    void show_empty_state();
    QWidget* build_removed_list();
    RemovalMap selected_removed() const;

    Controller& controller_;
    WindowServices& window_;
    Prompts prompts_ = dialog_prompts();
    DuplicatesModel* groups_ = nullptr;

    QTreeView* tree_ = nullptr;
    QLabel* empty_state_ = nullptr;

    QStandardItemModel* removed_ = nullptr;
    QTreeView* removed_view_ = nullptr;
    QLabel* removed_state_ = nullptr;
    QPushButton* bring_back_ = nullptr;
};

}  // namespace tarvel
