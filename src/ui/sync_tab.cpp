/*
 * Shows crates in a table, first with what a plan would do to them and then with what a sync did,
 * under a search line and two banners and above a progress bar. A plan replaces the rows of one
 * model and crate statuses update that model; the table sees it through a sort filter, so
 * searching and sorting leave the rows themselves as they are. Commands ask the window whether
 * work is under way before they reach the controller. Restoring takes several steps: the
 * controller is asked for the versions, they are offered in a dialog, and the chosen one is
 * confirmed before the controller restores it.
 */
#include "ui/sync_tab.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/crate_tree_model.hpp"
#include "ui/display.hpp"

namespace tarvel {

namespace {

using namespace colours;

constexpr const char* BANNER = "color: #1a5276;";
constexpr const char* GREY = "color: #666666;";

using Column = CrateTreeModel::Column;
constexpr int COLUMN_COUNT = CrateTreeModel::COLUMN_COUNT;
// An id's place here is the column number given to the header and the sort filter, so the order
// must follow the model's columns.
constexpr std::array<std::string_view, COLUMN_COUNT> COLUMN_IDS{"name", "tracks", "status", "note"};

// "status" gives 2. An unknown id gives -1, which set_sort takes as a reason to drop the sort.
int column_of(const std::string& id) {
    const auto* found = std::find(COLUMN_IDS.begin(), COLUMN_IDS.end(), id);
    return found == COLUMN_IDS.end() ? -1 : static_cast<int>(found - COLUMN_IDS.begin());
}

// The colour of a row that a crate status filled in.
const char* action_colour(CrateAction action) {
    switch (action) {
        case CrateAction::create:
        case CrateAction::update:
            return DONE;
        case CrateAction::skip:
            return SKIPPED;
        case CrateAction::remove:
            return DELETED;
        // Both failures leave the switch for the return below it. With no default case, a compiler
        // can warn when a new action is not handled here.
        case CrateAction::write_failed:
        case CrateAction::remove_failed:
            break;
    }
    return FAILED;
}

// The warnings naming each of `fnames`, joined by "; ". A name counts where it starts the
// warning or follows a space, quote or bracket; where names overlap ("House.crate" inside
// "Deep House.crate") the longest one takes the place. A warning is searched only where a name
// could end, by the bytes it ends in, rather than once for every name: a plan may name ninety
// thousand crates, and a library that big gives a thousand warnings.
std::map<std::string, std::string> notes_by_crate(const std::vector<std::string>& warnings,
                                                  const std::vector<std::string>& fnames) {
    constexpr std::size_t kEnd = 6;  // as many bytes as ".crate" has
    // The views in these containers point into `fnames`, which must stay unchanged until the
    // function returns.
    std::unordered_set<std::string_view> names;
    // The last six bytes of a name, with the lengths of the names that end so. "House.crate" and
    // "Deep House.crate" both go under ".crate", as 11 and 16.
    std::unordered_map<std::string_view, std::set<std::size_t>> sizes_by_end;
    std::vector<std::string_view> short_names;
    for (const std::string& fname : fnames) {
        // A name listed twice is indexed once, so a short one is not searched for twice either.
        if (!names.insert(fname).second) continue;
        if (fname.size() < kEnd) {
            // Too short to have a six-byte ending, so these are looked for one by one in each
            // warning.
            short_names.push_back(fname);
        } else {
            sizes_by_end[std::string_view(fname).substr(fname.size() - kEnd)].insert(fname.size());
        }
    }
    std::map<std::string, std::string> notes;
    for (const std::string& warning : warnings) {
        const std::string_view text = warning;
        // The test for position 0 comes first, since there is no byte before it to look at. What
        // follows a name is not tested.
        const auto starts_name = [&](std::size_t at) {
            return at == 0 ||
                   std::string_view(" \t'\"(").find(text[at - 1]) != std::string_view::npos;
        };
        std::vector<std::pair<std::size_t, std::string_view>> found;  // where, and which name
        // `end` is one past the last byte of a possible name. Starting at six keeps the substr
        // below from reaching before the text, and a warning shorter than six bytes skips the
        // loop.
        for (std::size_t end = kEnd; end <= text.size(); ++end) {
            const auto sizes = sizes_by_end.find(text.substr(end - kEnd, kEnd));
            if (sizes == sizes_by_end.end()) continue;
            for (const std::size_t size : sizes->second) {
                // The set runs from short to long, so once a length does not fit before `end` no
                // later one will: at end 11 a name of 16 bytes cannot have begun.
                if (size > end) break;
                const auto name = names.find(text.substr(end - size, size));
                if (name != names.end() && starts_name(end - size))
                    found.emplace_back(end - size, *name);
            }
        }
        for (const std::string_view fname : short_names) {
            // Goes on one byte after each hit, not after the whole name, so a hit rejected by
            // starts_name cannot hide one that overlaps it.
            for (std::size_t at = text.find(fname); at != std::string_view::npos;
                 at = text.find(fname, at + 1)) {
                if (starts_name(at)) found.emplace_back(at, fname);
            }
        }
        // Longest first, so that a long name claims its bytes before a shorter one inside it. In
        // "Deep House.crate: missing" both names end at 16: "Deep House.crate" takes [0, 16), then
        // "House.crate" at [5, 16) overlaps it and is dropped.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a.second.size() > b.second.size();
        });
        std::vector<std::pair<std::size_t, std::size_t>> taken;  // [begin, end) of names taken
        // A set, so a warning that names a crate twice is added to its note once.
        std::set<std::string_view> named;
        for (const auto& match : found) {
            const std::size_t at = match.first;
            const std::string_view fname = match.second;
            const std::size_t end = at + fname.size();
            // The ends are exclusive, so two names that only touch do not overlap.
            const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const auto& span) {
                return at < span.second && span.first < end;
            });
            if (overlaps) continue;
            taken.emplace_back(at, end);
            named.insert(fname);
        }
        for (const std::string_view fname : named) {
            std::string& note = notes[std::string(fname)];
            // Notes grow in the order of the warnings, with the separator put only before the
            // second and later ones.
            note += (note.empty() ? "" : "; ") + warning;
        }
    }
    return notes;
}

}  // namespace

SyncTab::SyncTab(Controller& controller, WindowServices& window, QWidget* parent)
    : QWidget(parent), controller_(controller), window_(window) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(0);

    auto* search_row = new QHBoxLayout;
    search_row->setSpacing(0);
    search_row->addWidget(new QLabel(QStringLiteral("Search:"), this));
    search_row->addSpacing(4);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("search"));
    // The width follows the font: room for about 36 average characters.
    search_->setFixedWidth(36 * search_->fontMetrics().averageCharWidth());
    search_row->addWidget(search_);
    search_row->addSpacing(4);
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setObjectName(QStringLiteral("clear_search"));
    search_row->addWidget(clear);
    search_row->addStretch(1);
    layout->addLayout(search_row);
    layout->addSpacing(4);
    // textChanged also comes when code changes the text, so the Clear button reaches filter this
    // way too.
    connect(search_, &QLineEdit::textChanged, this, &SyncTab::filter);
    connect(clear, &QPushButton::clicked, search_, &QLineEdit::clear);

    build_banners(layout);
    // Only makes the table; it is placed by the next line, below the banners, and takes all the
    // spare height.
    build_table();
    layout->addWidget(table_, 1);

    progress_text_ = new QLabel(this);
    progress_text_->setObjectName(QStringLiteral("progress_text"));
    layout->addWidget(progress_text_);
    layout->addSpacing(6);
    progress_bar_ = new QProgressBar(this);
    progress_bar_->setObjectName(QStringLiteral("progress_bar"));
    // Not 0 to 0, which the toolkit draws as a moving busy bar.
    progress_bar_->setRange(0, 1);
    progress_bar_->setValue(0);
    progress_bar_->setTextVisible(false);
    layout->addWidget(progress_bar_);
    layout->addSpacing(6);
    empty_state_ = new QLabel(this);
    empty_state_->setObjectName(QStringLiteral("empty_state"));
    empty_state_->setStyleSheet(GREY);
    layout->addWidget(empty_state_);
    // Comes last because it reads the search line and the filtered model and writes to the label.
    update_empty_state();
}

void SyncTab::build_banners(QLayout* layout) {
    // Makes a hidden banner around `label` and returns its row, so the caller can add buttons and
    // reach the banner as the row's parent widget. Adding the label to the row makes it a child of
    // the banner, so both hide together.
    auto make_banner = [&](const QString& name, QLabel* label) {
        auto* banner = new QWidget(this);
        banner->setObjectName(name);
        auto* row = new QHBoxLayout(banner);
        // The gap below belongs to the banner, not to the outer layout, so it goes away when the
        // banner is hidden.
        row->setContentsMargins(0, 0, 0, 6);
        row->setSpacing(0);
        label->setStyleSheet(BANNER);
        row->addWidget(label);
        row->addSpacing(8);
        banner->hide();
        layout->addWidget(banner);
        return row;
    };

    changes_label_ = new QLabel(this);
    QHBoxLayout* changes = make_banner(QStringLiteral("changes_banner"), changes_label_);
    auto* sync_now = new QPushButton(QStringLiteral("Sync now"), this);
    changes->addWidget(sync_now);
    changes->addStretch(1);
    changes_banner_ = changes->parentWidget();
    connect(sync_now, &QPushButton::clicked, this, &SyncTab::run_sync_now);

    QHBoxLayout* preview =
        make_banner(QStringLiteral("preview_banner"),
                    new QLabel(QStringLiteral("Preview - nothing has been written yet."), this));
    auto* apply = new QPushButton(QStringLiteral("Apply now"), this);
    apply->setObjectName(QStringLiteral("apply_now"));
    auto* discard = new QPushButton(QStringLiteral("Discard"), this);
    discard->setObjectName(QStringLiteral("discard"));
    preview->addWidget(apply);
    preview->addSpacing(4);
    preview->addWidget(discard);
    preview->addStretch(1);
    preview_banner_ = preview->parentWidget();
    connect(apply, &QPushButton::clicked, this, [this] {
        preview_banner_->hide();
        controller_.sync_now();
    });
    connect(discard, &QPushButton::clicked, this, [this] {
        preview_banner_->hide();
        // clear_rows only empties the model, so the line for an empty table is refreshed
        // separately.
        clear_rows();
        update_empty_state();
    });
}

void SyncTab::build_table() {
    crates_ = new CrateTreeModel(this);
    shown_crates_ = new CrateSortFilter(this);
    shown_crates_->setSourceModel(crates_);
    table_ = new QTreeView(this);
    table_->setObjectName(QStringLiteral("crate_table"));
    // Set before the widths, since a header without a model has no sections to resize.
    table_->setModel(shown_crates_);
    // Lets the view measure one row instead of each, which matters with many thousands of crates;
    // it holds only while all rows are equally high.
    table_->setUniformRowHeights(true);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setAllColumnsShowFocus(true);
    // Together narrower than the smallest window, so no scroll bar until the user widens one.
    const std::array<int, COLUMN_COUNT> widths{300, 70, 110, 180};
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        table_->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
    }
    QHeaderView* header = table_->header();
    // The header reports clicks only when clickable. The view's own sorting stays off, and
    // on_heading_clicked decides what a click does.
    header->setSectionsClickable(true);
    header->setStretchLastSection(true);
    connect(header, &QHeaderView::sectionClicked, this, &SyncTab::on_heading_clicked);
    // A crate added below a group shows at once.
    connect(shown_crates_, &QAbstractItemModel::rowsInserted, table_, &QTreeView::expandAll);
}

void SyncTab::show_plan(const PlanReady& ready) {
    changes_banner_->hide();
    // Names from all four lists are matched together, so a longer name in one list takes the place
    // of a shorter one in another. Searched apart, a warning about a skipped "Deep House.crate"
    // would also land on a new "House.crate".
    std::vector<std::string> fnames = ready.report.delete_;
    for (const auto* entries : {&ready.report.create, &ready.report.update, &ready.report.skip}) {
        for (const ReportEntry& entry : *entries) fnames.push_back(entry.fname);
    }
    const std::map<std::string, std::string> notes = notes_by_crate(ready.warnings, fnames);
    auto note_of = [&](const std::string& fname) {
        const auto found = notes.find(fname);
        return found == notes.end() ? std::string() : found->second;
    };
    // The three lists share a row layout and differ only in the action shown. Their colour is the
    // pending one, since nothing has been carried out yet.
    const std::array<std::pair<const std::vector<ReportEntry>*, CrateAction>, 3> lists{{
        {&ready.report.create, CrateAction::create},
        {&ready.report.update, CrateAction::update},
        {&ready.report.skip, CrateAction::skip},
    }};
    std::vector<std::pair<std::string, CrateTreeModel::Row>> rows;
    for (const auto& [entries, action] : lists) {
        for (const ReportEntry& entry : *entries) {
            rows.emplace_back(entry.fname, CrateTreeModel::Row{entry.tracks, pending_text(action),
                                                               shown_text(note_of(entry.fname)),
                                                               QColor(PENDING)});
        }
    }
    // Removals come as bare names without a track count, so they show 0 tracks.
    for (const std::string& fname : ready.report.delete_) {
        rows.emplace_back(fname, CrateTreeModel::Row{0, pending_text(CrateAction::remove),
                                                     shown_text(note_of(fname)), QColor(PENDING)});
    }
    crates_->set_crates(std::move(rows));

    const bool preview = ready.purpose == PlanPurpose::preview;
    // Any other plan also hides a banner left by an earlier preview.
    preview_banner_->setVisible(preview);
    // A preview leaves the bar as it was; a plan made for another purpose starts it again at 0.
    if (!preview) set_progress(0, ready.crates);
    table_->expandAll();
    update_empty_state();
}

void SyncTab::start_progress(std::int64_t total) {
    set_progress(0, total);
}

// Takes a whole batch with one update of the model and at most one move of the bar, however many
// statuses it holds.
void SyncTab::show_crate_statuses(std::span<const CrateStatus> statuses) {
    std::vector<std::pair<std::string, CrateTreeModel::Row>> rows;
    rows.reserve(statuses.size());
    for (const CrateStatus& status : statuses) {
        rows.emplace_back(
            status.fname,
            CrateTreeModel::Row{status.tracks, action_text(status.action),
                                shown_text(status.message), QColor(action_colour(status.action))});
    }
    crates_->update_crates(std::move(rows));
    update_empty_state();
    // Looks from the back for the newest status that carries a step, as some have a zero index or
    // total. With steps 3 of 10, 4 of 10 and 0 of 0, the bar shows 4 of 10.
    const auto last_step = std::find_if(statuses.rbegin(), statuses.rend(), [](const auto& status) {
        return status.index != 0 && status.total != 0;
    });
    if (last_step != statuses.rend()) set_progress(last_step->index, last_step->total);
}

// The banner stays up until show_plan hides it; its own button does not.
void SyncTab::show_changes_banner() {
    changes_label_->setText(QStringLiteral("Changes detected - Sync now?"));
    changes_banner_->show();
}

void SyncTab::run_test() {
    // True means the command must not go on, so the controller is not asked.
    if (window_.require_idle()) return;
    controller_.preview();
}

void SyncTab::run_sync_now() {
    if (window_.require_idle()) return;
    controller_.sync_now();
}

void SyncTab::run_clean_rebuild() {
    if (window_.require_idle()) return;
    controller_.clean_rebuild();  // confirmed by its own question
}

void SyncTab::run_restore() {
    if (window_.require_idle()) return;
    controller_.list_versions_to_restore();  // answered by offer_restore
}

void SyncTab::offer_restore(const std::vector<SnapshotVersion>& versions) {
    if (versions.empty()) {
        prompts_.inform(window_.dialog_parent(), QStringLiteral("Tarvel"),
                        QStringLiteral("No snapshot versions yet."));
        return;
    }
    // The dialog may outlive the tab when it has no parent window.
    QPointer<SyncTab> self(this);
    // No pointer is kept, since the dialog deletes itself when closed. It gets its own copy of the
    // versions, so the caller's list need not last that long.
    new RestoreDialog(window_.dialog_parent(), versions,
                      [self](std::optional<SnapshotVersion> chosen) {
                          // A cancelled dialog passes no version, and a tab destroyed meanwhile
                          // leaves `self` null; either way nothing happens.
                          if (self && chosen) self->confirm_restore(*chosen);
                      });
}

void SyncTab::confirm_restore(const SnapshotVersion& entry) {
    // Build 12 reads "build 0012". The stamp is filled in after the number, so a "%1" inside it
    // would stay as text.
    const QString version = QStringLiteral("build %1  (%2)")
                                .arg(entry.snapshot.build, 4, 10, QLatin1Char('0'))
                                .arg(shown_text(entry.snapshot.stamp));
    const QString text =
        QStringLiteral(
            "Replace the current subcrates with the version from %1?\n\nThe current state is "
            "saved as a new snapshot first, so the restore itself can be undone.")
            .arg(version);
    if (prompts_.ask(window_.dialog_parent(), QStringLiteral("Confirm restore"), text)) {
        controller_.restore(entry.snapshot.build);
    }
}

std::optional<std::string> SyncTab::sort_column() const {
    return sort_column_;
}

bool SyncTab::sort_ascending() const {
    return sort_ascending_;
}

// Sets the heading's arrow and the row order together. It saves nothing itself; on_heading_clicked
// asks the window for that afterwards.
void SyncTab::set_sort(std::optional<std::string> column, bool ascending) {
    // An unknown id counts as no sorting, so the column_of calls below cannot give -1.
    if (column && column_of(*column) < 0) column.reset();
    sort_column_ = std::move(column);
    sort_ascending_ = ascending;
    QHeaderView* header = table_->header();
    header->setSortIndicatorShown(sort_column_.has_value());
    if (sort_column_) {
        const Qt::SortOrder order = ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
        header->setSortIndicator(column_of(*sort_column_), order);
        shown_crates_->sort(column_of(*sort_column_), order);
    } else {
        // Column -1 puts the rows back in the order of the source model.
        shown_crates_->sort(-1);
    }
}

void SyncTab::on_heading_clicked(int column) {
    if (column == CrateTreeModel::NOTE) {
        // The header has already moved its indicator to the clicked section; put it back.
        set_sort(sort_column_, sort_ascending_);
        return;
    }
    const std::string id(COLUMN_IDS.at(static_cast<std::size_t>(column)));
    // A click on the sorted column turns the order round, and a click on another starts ascending:
    // "tracks" twice gives ascending, then descending, and "name" after that ascending again.
    set_sort(id, sort_column_ == id ? !sort_ascending_ : true);
    window_.persist_ui();
}

void SyncTab::clear_rows() {
    crates_->clear();
}

// Widths go by the model's column number, also when the user has dragged the columns into another
// order.
std::vector<int> SyncTab::column_widths() const {
    std::vector<int> widths;
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        widths.push_back(table_->columnWidth(column));
    }
    return widths;
}

void SyncTab::set_column_widths(const std::vector<int>& widths) {
    // A list of the wrong length is ignored whole, so the widths are not set in part.
    if (widths.size() != static_cast<std::size_t>(COLUMN_COUNT)) return;
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        table_->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
    }
}

void SyncTab::set_progress(std::int64_t value, std::int64_t total) {
    // Without a total there is nothing to measure against, so the bar and its text keep what they
    // show.
    if (total == 0) return;
    // The maximum goes first because the bar ignores a value outside its range: going from 10
    // crates to 200, a value of 150 set first would be lost. Both numbers are held to what an int
    // can store, while the text shows them in full.
    progress_bar_->setMaximum(static_cast<int>(std::clamp<std::int64_t>(total, 1, INT32_MAX)));
    progress_bar_->setValue(static_cast<int>(std::clamp<std::int64_t>(value, 0, INT32_MAX)));
    progress_text_->setText(QStringLiteral("%1 / %2 crates").arg(value).arg(total));
}

void SyncTab::filter() {
    // The text is matched as typed, so "(" or "." has no special meaning, and spaces around it do
    // not count. An empty text lets all crates through.
    shown_crates_->setFilterFixedString(search_->text().trimmed());
    table_->expandAll();
    update_empty_state();
}

void SyncTab::update_empty_state() {
    // Counts what the filter lets through, so a full model with no match counts as empty; the
    // search text then decides which of the two messages fits.
    const bool any_shown = shown_crates_->rowCount() > 0;
    empty_state_->setText(search_->text().trimmed().isEmpty()
                              ? QStringLiteral("No plan yet. Press Test or Sync now.")
                              : QStringLiteral("No crates match your search."));
    empty_state_->setVisible(!any_shown);
}

}  // namespace tarvel
