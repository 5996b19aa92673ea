// The Sync tab: the crate table with its banners and progress, and the sync commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QWidget>

#include "core/controller.hpp"
#include "core/events.hpp"
#include "ui/window_services.hpp"

namespace tarvel {

class SyncTab : public QWidget {
    Q_OBJECT
public:
    SyncTab(Controller& controller, WindowServices& window, QWidget* parent = nullptr);

    // Event handlers, called by the window's dispatch.
    void show_plan(const PlanReady& ready);
    void start_progress(std::int64_t total);
    void show_crate_status(const CrateStatus& status);
    void show_changes_banner();

    // Commands of the menu, toolbar and keys.
    void run_test();
    void run_sync_now();
    void run_clean_rebuild();
    void run_restore();

    // The crate table's sort: column id ("name", "tracks", "status", "note") or none.
    std::optional<std::string> sort_column() const;
    bool sort_ascending() const;
    void set_sort(std::optional<std::string> column, bool ascending);

private:
    Controller& controller_;
    WindowServices& window_;
    std::optional<std::string> sort_column_;
    bool sort_ascending_ = true;
};

}  // namespace tarvel
