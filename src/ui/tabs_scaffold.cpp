// Placeholder bodies of the four tabs, so the window can be built and tested before the tabs
// are filled in. Each tab's own source file replaces its part here.
#include "ui/duplicates_tab.hpp"
#include "ui/log_tab.hpp"
#include "ui/settings_tab.hpp"
#include "ui/sync_tab.hpp"

namespace tarvel {

SyncTab::SyncTab(Controller& controller, WindowServices& window, QWidget* parent)
    : QWidget(parent), controller_(controller), window_(window) {}
void SyncTab::show_plan(const PlanReady&) {}
void SyncTab::start_progress(std::int64_t) {}
void SyncTab::show_crate_status(const CrateStatus&) {}
void SyncTab::show_changes_banner() {}
void SyncTab::run_test() {
    if (!window_.require_idle()) controller_.preview();
}
void SyncTab::run_sync_now() { run_test(); }
void SyncTab::run_clean_rebuild() {
    if (!window_.require_idle()) controller_.clean_rebuild();
}
void SyncTab::run_restore() {}
std::optional<std::string> SyncTab::sort_column() const { return sort_column_; }
bool SyncTab::sort_ascending() const { return sort_ascending_; }
void SyncTab::set_sort(std::optional<std::string> column, bool ascending) {
    sort_column_ = std::move(column);
    sort_ascending_ = ascending;
}

LogTab::LogTab(QWidget* parent) : QWidget(parent) {}
void LogTab::append_line(const LogLine&) {}

SettingsTab::SettingsTab(Controller& controller, WindowServices& window, QWidget* parent)
    : QWidget(parent), controller_(controller), window_(window) {}

DuplicatesTab::DuplicatesTab(Controller& controller, WindowServices& window, QWidget* parent)
    : QWidget(parent), controller_(controller), window_(window) {}
void DuplicatesTab::show_groups(const std::vector<DuplicateGroup>&) {}

}  // namespace tarvel
