#include "ui/duplicates_tab.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace tarvel {

namespace {

constexpr const char* GREY = "color: #666666;";

}  // namespace

DuplicatesTab::DuplicatesTab(Controller& controller, WindowServices& window, QWidget* parent)
    : QWidget(parent), controller_(controller), window_(window) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(0);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* scan = new QPushButton(QStringLiteral("Scan for duplicates"), this);
    auto* toggle = new QPushButton(QStringLiteral("Toggle keep/remove"), this);
    auto* remove = new QPushButton(QStringLiteral("Remove marked"), this);
    buttons->addWidget(scan);
    buttons->addWidget(toggle);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    auto* note =
        new QLabel(QStringLiteral("Rewrites crates only - music files are never deleted."), this);
    note->setStyleSheet(GREY);
    buttons->addWidget(note);
    layout->addLayout(buttons);
    layout->addSpacing(4);
    connect(scan, &QPushButton::clicked, this, [this] { controller_.scan_duplicates(false); });
    connect(toggle, &QPushButton::clicked, this, &DuplicatesTab::toggle_keep);
    connect(remove, &QPushButton::clicked, this, &DuplicatesTab::remove_marked);

    groups_ = new DuplicatesModel(this);
    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("duplicates_tree"));
    tree_->setModel(groups_);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setAllColumnsShowFocus(true);
    // Long paths lose their middle, so the file name at the end stays in sight.
    tree_->setTextElideMode(Qt::ElideMiddle);
    // Member rows are indented, and their Status must never be cut.
    tree_->setColumnWidth(
        DuplicatesModel::STATUS,
        tree_->indentation() + 2 * fontMetrics().horizontalAdvance(QStringLiteral("Remove")));
    tree_->setColumnWidth(DuplicatesModel::TRACK, 400);
    tree_->header()->setStretchLastSection(true);
    connect(groups_, &QAbstractItemModel::modelReset, this, &DuplicatesTab::show_headings);
    layout->addWidget(tree_, 1);
    layout->addSpacing(6);

    empty_state_ = new QLabel(QStringLiteral("No scan yet. Click 'Scan for duplicates'."), this);
    empty_state_->setObjectName(QStringLiteral("empty_state"));
    empty_state_->setStyleSheet(GREY);
    layout->addWidget(empty_state_);
}

void DuplicatesTab::show_groups(std::vector<DuplicateGroup> groups,
                                std::map<std::string, std::string> files) {
    groups_->set_groups(std::move(groups), std::move(files));
    empty_state_->setText(groups_->empty()
                              ? QStringLiteral("No duplicates found in the current crates.")
                              : QString());
}

// Each heading has no other cells, so it runs on over them instead of being cut.
void DuplicatesTab::show_headings() {
    for (int row = 0; row < groups_->rowCount(); ++row) {
        tree_->setFirstColumnSpanned(row, {}, true);
    }
    tree_->expandAll();
}

void DuplicatesTab::toggle_keep() {
    if (groups_->empty()) return;
    const QModelIndex current = tree_->currentIndex();
    if (!current.isValid()) {
        prompts_.inform(window_.dialog_parent(), QStringLiteral("Tarvel"),
                        QStringLiteral("Select a duplicate track first."));
        return;
    }
    groups_->toggle_keep(current);
}

void DuplicatesTab::remove_marked() {
    if (groups_->empty()) return;
    RemovalMap removals = removal_map();
    if (removals.empty()) {
        prompts_.inform(window_.dialog_parent(), QStringLiteral("Tarvel"),
                        QStringLiteral("Nothing marked for removal."));
        return;
    }
    std::size_t paths = 0;
    for (const auto& [crate, tracks] : removals) paths += tracks.size();
    const QString text =
        QStringLiteral(
            "Remove %1 duplicate track reference(s) from %2 crate(s)?\n\nCrate files are "
            "rewritten; your music files are never touched.")
            .arg(paths)
            .arg(removals.size());
    if (!prompts_.ask(window_.dialog_parent(), QStringLiteral("Remove duplicates"), text)) return;
    controller_.remove_duplicates(std::move(removals));
}

}  // namespace tarvel
