#include "ui/duplicates_tab.hpp"

#include <array>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tarvel {

namespace {

constexpr const char* GREY = "color: #666666;";
constexpr const char* KEEP_COLOUR = "#1e7a34";
constexpr const char* REMOVE_COLOUR = "#666666";

enum Column { GROUP, TRACK, CRATE, STATUS, COLUMN_COUNT };

// Where a member row sits: its group and its place in the group.
constexpr int GROUP_ROLE = Qt::UserRole;
constexpr int MEMBER_ROLE = Qt::UserRole + 1;

QString group_heading(const DuplicateGroup& group) {
    const QString first = group.tracks.empty()
                              ? QStringLiteral("?")
                              : QString::fromStdString(track_file_name(group.tracks.front().path));
    QStringList matchers;
    for (const std::string& matcher : group.matchers) matchers << QString::fromStdString(matcher);
    return QStringLiteral("%1 tracks - %2  [%3]")
        .arg(group.tracks.size())
        .arg(first, matchers.join(QStringLiteral(", ")));
}

}  // namespace

std::size_t largest_track(const DuplicateGroup& group) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < group.tracks.size(); ++i) {
        const auto& size = group.tracks[i].size;
        const auto& best_size = group.tracks[best].size;
        if (size && (!best_size || *size > *best_size)) best = i;
    }
    return best;
}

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

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("duplicates_tree"));
    tree_->setColumnCount(COLUMN_COUNT);
    tree_->setHeaderLabels({QStringLiteral("Group"), QStringLiteral("Track"),
                            QStringLiteral("Crate"), QStringLiteral("Status")});
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    const std::array<int, COLUMN_COUNT> widths{180, 340, 200, 80};
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        tree_->setColumnWidth(column, widths[column]);
    }
    layout->addWidget(tree_, 1);
    layout->addSpacing(6);

    empty_state_ = new QLabel(QStringLiteral("No scan yet. Click 'Scan for duplicates'."), this);
    empty_state_->setObjectName(QStringLiteral("empty_state"));
    empty_state_->setStyleSheet(GREY);
    layout->addWidget(empty_state_);
}

void DuplicatesTab::show_groups(const std::vector<DuplicateGroup>& groups) {
    groups_ = groups;
    keep_.clear();
    for (const DuplicateGroup& group : groups_) {
        if (group.tracks.empty() || !removal_suggested(group)) {
            keep_.emplace_back();
            continue;
        }
        const TrackRef& largest = group.tracks[largest_track(group)];
        keep_.emplace_back(Member(largest.crate, largest.path));
    }
    redraw();
}

void DuplicatesTab::redraw() {
    tree_->clear();
    if (groups_.empty()) {
        empty_state_->setText(QStringLiteral("No duplicates found in the current crates."));
        return;
    }
    empty_state_->clear();
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        const DuplicateGroup& group = groups_[i];
        auto* heading = new QTreeWidgetItem(tree_, {group_heading(group)});
        for (std::size_t j = 0; j < group.tracks.size(); ++j) {
            const TrackRef& track = group.tracks[j];
            const bool keep = !keep_[i] || Member(track.crate, track.path) == *keep_[i];
            auto* row = new QTreeWidgetItem(
                heading,
                {QString(), QString::fromStdString(track.path), QString::fromStdString(track.crate),
                 keep ? QStringLiteral("keep") : QStringLiteral("remove")});
            row->setData(GROUP, GROUP_ROLE, static_cast<qulonglong>(i));
            row->setData(GROUP, MEMBER_ROLE, static_cast<qulonglong>(j));
            const QColor colour(keep ? KEEP_COLOUR : REMOVE_COLOUR);
            for (int column = 0; column < COLUMN_COUNT; ++column) {
                row->setForeground(column, colour);
            }
        }
        // The heading has no other cells, so it may run on over them instead of being cut.
        heading->setFirstColumnSpanned(true);
        heading->setExpanded(true);
    }
}

void DuplicatesTab::toggle_keep() {
    if (groups_.empty()) return;
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (selected.isEmpty()) {
        prompts_.inform(window_.dialog_parent(), QStringLiteral("Tarvel"),
                        QStringLiteral("Select a duplicate track first."));
        return;
    }
    const QTreeWidgetItem* row = selected.front();
    if (!row->parent()) return;
    const auto i = static_cast<std::size_t>(row->data(GROUP, GROUP_ROLE).toULongLong());
    const auto j = static_cast<std::size_t>(row->data(GROUP, MEMBER_ROLE).toULongLong());
    const DuplicateGroup& group = groups_.at(i);
    const TrackRef& member = group.tracks.at(j);
    const TrackRef& chosen =
        keep_[i] && Member(member.crate, member.path) == *keep_[i] ? group.tracks[largest_track(group)]
                                                                     : member;
    keep_[i] = Member(chosen.crate, chosen.path);
    redraw();
}

RemovalMap DuplicatesTab::removal_map() const {
    RemovalMap removals;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        for (const TrackRef& track : groups_[i].tracks) {
            if (keep_[i] && Member(track.crate, track.path) != *keep_[i])
                removals[track.crate].push_back(track.path);
        }
    }
    return removals;
}

void DuplicatesTab::remove_marked() {
    if (groups_.empty()) return;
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
