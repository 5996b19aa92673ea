// The Duplicates tab: duplicate track references with a kept track per group, and removal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "core/controller.hpp"
#include "engine/duplicates.hpp"
#include "engine/merge.hpp"
#include "ui/prompts.hpp"
#include "ui/window_services.hpp"

class QLabel;
class QTreeWidget;

namespace tarvel {

// The member a group keeps unless the user picks another: the biggest file among those
// measured, the earliest on a tie, the first member when none was measured.
std::size_t largest_track(const DuplicateGroup& group);

class DuplicatesTab : public QWidget {
    Q_OBJECT
  public:
    DuplicatesTab(Controller& controller, WindowServices& window, QWidget* parent = nullptr);

    void show_groups(const std::vector<DuplicateGroup>& groups);

    void set_prompts(Prompts prompts) { prompts_ = std::move(prompts); }

    // The buttons' commands.
    void toggle_keep();
    void remove_marked();

    // Every member that is not its group's keep choice, by crate in order of first appearance.
    // A group the scan does not offer for removal is kept whole until the user picks a member.
    RemovalMap removal_map() const;

  private:
    using Member = std::pair<std::string, std::string>;  // (crate, path)

    void redraw();

    Controller& controller_;
    WindowServices& window_;
    Prompts prompts_ = dialog_prompts();
    std::vector<DuplicateGroup> groups_;
    // The keep choice of each group, by group index; nothing while the whole group is kept.
    std::vector<std::optional<Member>> keep_;

    QTreeWidget* tree_ = nullptr;
    QLabel* empty_state_ = nullptr;
};

}  // namespace tarvel
