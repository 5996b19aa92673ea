// The Sync tab: the crate table with its banners and progress, and the sync commands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QWidget>

#include "core/controller.hpp"
#include "core/events.hpp"
#include "ui/prompts.hpp"
#include "ui/restore_dialog.hpp"
#include "ui/window_services.hpp"

class QLabel;
class QLineEdit;
class QProgressBar;
class QTreeView;

namespace tarvel {

class CrateSortFilter;
class CrateTreeModel;

class SyncTab : public QWidget {
    Q_OBJECT
  public:
    SyncTab(Controller& controller, WindowServices& window, QWidget* parent = nullptr);

    // Event handlers, called by the window's dispatch.
    void show_plan(const PlanReady& ready);
    void start_progress(std::int64_t total);
    // A sync's statuses come by the thousand, and are best shown together.
    void show_crate_statuses(std::span<const CrateStatus> statuses);
    void show_changes_banner();

    // Commands of the menu, toolbar and keys.
    void run_test();
    void run_sync_now();
    void run_clean_rebuild();
    void run_restore();
    // The snapshots that run_restore asked for: a dialog to pick one, or word that there is none.
    void offer_restore(const std::vector<SnapshotVersion>& versions);

    // The crate table's sort: column id ("name", "tracks", "status", "note") or none.
    std::optional<std::string> sort_column() const;
    bool sort_ascending() const;
    void set_sort(std::optional<std::string> column, bool ascending);

    // The crate table's column widths, left to right; set_column_widths takes only a full set.
    std::vector<int> column_widths() const;
    void set_column_widths(const std::vector<int>& widths);

    void set_prompts(Prompts prompts) { prompts_ = std::move(prompts); }

  private:
    void build_banners(QLayout* layout);
    void build_table();
    void clear_rows();
    void set_progress(std::int64_t value, std::int64_t total);
    void confirm_restore(const SnapshotVersion& entry);
    void on_heading_clicked(int column);
    void filter();
    void update_empty_state();

    Controller& controller_;
    WindowServices& window_;
    Prompts prompts_ = dialog_prompts();
    std::optional<std::string> sort_column_;
    bool sort_ascending_ = true;

    CrateTreeModel* crates_ = nullptr;
    CrateSortFilter* shown_crates_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* preview_banner_ = nullptr;
    QWidget* changes_banner_ = nullptr;
    QLabel* changes_label_ = nullptr;
    QTreeView* table_ = nullptr;
    QLabel* progress_text_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QLabel* empty_state_ = nullptr;
};

}  // namespace tarvel
