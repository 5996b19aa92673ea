/*
 * Builds the tab's two lists, the duplicate groups above and the removed tracks below, and passes
 * the user's requests to the controller. Results come back through show_groups, which fills the
 * groups model, and show_removed, which refills the lower list and takes the removed members out
 * of the groups. The keep choices stay in the model until the user asks for removal, when they are
 * collected, counted and confirmed. Nothing here rewrites a crate: removals and bring-backs leave
 * as maps from crate to stored paths.
 */
#include "ui/duplicates_tab.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/display.hpp"

namespace tarvel {

namespace {

constexpr const char* GREY = "color: #666666;";

// The removed list's cells keep the crate name and the stored path as the bytes they are, for
// the bring-back; the shown texts are escaped.
constexpr int STORED = Qt::UserRole;
// These match the order of the header labels and of the cells in each appended row.
enum RemovedColumn { REMOVED_CRATE, REMOVED_TRACK };

// The explicit length keeps zero bytes, and no text conversion takes place. A stored path that is
// not valid UTF-8 would be altered on its way through QString and no longer match its crate's
// entry.
QByteArray bytes_of(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string stored_text(const QModelIndex& index) {
    const QByteArray bytes = index.data(STORED).toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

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
    // Connected after setModel(), so the view has handled the reset itself before show_headings()
    // runs. The other way round, the view's own reset would drop the spans and expanded rows just
    // set.
    connect(groups_, &QAbstractItemModel::modelReset, this, &DuplicatesTab::show_headings);
    layout->addWidget(tree_, 2);
    layout->addSpacing(6);

    empty_state_ = new QLabel(QStringLiteral("No scan yet. Click 'Scan for duplicates'."), this);
    empty_state_->setObjectName(QStringLiteral("empty_state"));
    empty_state_->setStyleSheet(GREY);
    layout->addWidget(empty_state_);
    layout->addSpacing(12);
    layout->addWidget(build_removed_list(), 1);
    // Comes last because it uses the widgets and the model made above. It sets the lower list's
    // starting text and turns its button off; the groups are still empty, so the "No scan yet"
    // text stays.
    show_removed({});
}

QWidget* DuplicatesTab::build_removed_list() {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* heading = new QHBoxLayout;
    heading->addWidget(new QLabel(
        QStringLiteral("Removed from Tarvel's crates (later syncs leave them out):"), box));
    heading->addStretch(1);
    bring_back_ = new QPushButton(QStringLiteral("Bring back"), box);
    bring_back_->setObjectName(QStringLiteral("bring_back"));
    bring_back_->setToolTip(
        QStringLiteral("Let syncs put the selected tracks back into their crates; one starts now"));
    heading->addWidget(bring_back_);
    layout->addLayout(heading);
    connect(bring_back_, &QPushButton::clicked, this, &DuplicatesTab::bring_back_selected);

    removed_ = new QStandardItemModel(0, 2, this);
    removed_->setHorizontalHeaderLabels({QStringLiteral("Crate"), QStringLiteral("Track")});
    removed_view_ = new QTreeView(box);
    removed_view_->setObjectName(QStringLiteral("removed_tracks"));
    removed_view_->setModel(removed_);
    removed_view_->setRootIsDecorated(false);
    removed_view_->setUniformRowHeights(true);
    removed_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    removed_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    removed_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    removed_view_->setTextElideMode(Qt::ElideMiddle);
    removed_view_->setColumnWidth(REMOVED_CRATE, 200);
    layout->addWidget(removed_view_, 1);
    // The view gets its selection model from setModel(), so this connection must follow it.
    // Another setModel() call would bring a new selection model that this connection does not
    // watch.
    connect(removed_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { bring_back_->setEnabled(removed_view_->selectionModel()->hasSelection()); });

    removed_state_ = new QLabel(box);
    removed_state_->setObjectName(QStringLiteral("removed_state"));
    removed_state_->setStyleSheet(GREY);
    layout->addWidget(removed_state_);
    return box;
}

// Rebuilds the lower list from the full set of removed tracks, so callers pass all of them and not
// just the latest. `files` maps a stored path to its path on disk; a path it lacks is shown as
// stored.
void DuplicatesTab::show_removed(const TrackExclusions& removed,
                                 const std::map<std::string, std::string>& files) {
    // Removing the rows keeps the column headings, which clear() would drop as well.
    removed_->removeRows(0, removed_->rowCount());
    for (const auto& [crate, paths] : removed) {
        for (const std::string& path : paths) {
            auto* crate_cell = new QStandardItem(crate_title(crate));
            // The title has lost its ".crate" ending and its separators, so the crate's real name
            // travels beside it for the bring-back.
            crate_cell->setData(bytes_of(crate), STORED);
            const auto found = files.find(path);
            const QString file = shown_text(found == files.end() ? path : found->second);
            auto* track_cell = new QStandardItem(file);
            track_cell->setData(bytes_of(path), STORED);
            track_cell->setToolTip(file);
            // The model takes ownership of both cells.
            removed_->appendRow({crate_cell, track_cell});
        }
    }
    removed_state_->setText(removed_->rowCount() == 0
                                ? QStringLiteral("No tracks removed from Tarvel's crates.")
                                : QString());
    bring_back_->setEnabled(false);  // the selection went with the rows
    // A removal leaves the groups without the references it took out; a track brought back
    // shows in them again at the next scan.
    if (!groups_->empty()) {
        groups_->leave_out(removed);
        // Taking out members can empty the last group, and then the text must say so. The check
        // above spares an already empty model this step, so a tab that has had no scan keeps its
        // first message.
        show_empty_state();
    }
}

void DuplicatesTab::show_groups(std::vector<DuplicateGroup> groups,
                                std::map<std::string, std::string> files) {
    // The model's reset runs show_headings() within this call, so the new groups are spanned and
    // expanded before the text below is set.
    groups_->set_groups(std::move(groups), std::move(files));
    show_empty_state();
}

// For use once a scan has delivered its groups: an empty model is reported as a scan that found
// nothing, not as a scan still to be made.
void DuplicatesTab::show_empty_state() {
    empty_state_->setText(groups_->empty()
                              ? QStringLiteral("No duplicates found in the current crates.")
                              : QString());
}

// Each heading has no other cells, so it runs on over them instead of being cut.
void DuplicatesTab::show_headings() {
    // The spans belong to the view and go with each reset, so every heading row is set again.
    for (int row = 0; row < groups_->rowCount(); ++row) {
        tree_->setFirstColumnSpanned(row, {}, true);
    }
    tree_->expandAll();
}

void DuplicatesTab::toggle_keep() {
    if (groups_->empty()) return;
    // A toggle changes the rows' data without a reset, so the current row stays and a second click
    // acts on the same member. After a reset there is no current row, and the user is asked to
    // select one.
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
    // One map serves the count, the question and the request, so the user confirms exactly what is
    // sent. Two tracks from one crate and one from another ask about 3 references from 2 crates.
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
    // Declining leaves the keep choices as they are, so the user can adjust them and ask again.
    if (!prompts_.ask(window_.dialog_parent(), QStringLiteral("Remove duplicates"), text)) return;
    controller_.remove_duplicates(std::move(removals));
}

void DuplicatesTab::bring_back_selected() {
    RemovalMap tracks = selected_removed();
    // The button is off while nothing is selected; this also keeps an empty request from reaching
    // the controller.
    if (tracks.empty()) return;
    controller_.bring_back_duplicates(std::move(tracks));
}

RemovalMap DuplicatesTab::selected_removed() const {
    RemovalMap tracks;
    // selectedRows() gives one index for each fully selected row, which the view's SelectRows
    // behaviour provides, so no track is collected twice. Two rows of one crate and one of another
    // become two entries, with two paths and one.
    for (const QModelIndex& row : removed_view_->selectionModel()->selectedRows(REMOVED_TRACK)) {
        tracks[stored_text(row.siblingAtColumn(REMOVED_CRATE))].push_back(stored_text(row));
    }
    return tracks;
}

}  // namespace tarvel
