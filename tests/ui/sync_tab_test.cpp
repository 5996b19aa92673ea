/*
 * Drives a SyncTab through its public calls and its named child widgets, and checks what its
 * table, banners, labels, dialogs and the files on disk then show. Display tests build a plan by
 * hand with plan_of() and pass it to the tab. Command tests run the real controller and collect
 * its events with settle(); the tab hears of those events only where a test hands them on. The
 * table is read through the view's own model, so sorting and filtering count as they do for the
 * user. The fixture makes the tab on first use, so a test sets its state and decider before that.
 */
#include "ui/sync_tab.hpp"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include <atomic>
#include <set>

#include "engine/crates.hpp"
#include "engine/snapshots.hpp"
#include "tab_fixture.hpp"
#include "ui/crate_tree_model.hpp"
#include "ui/display.hpp"
#include "ui/restore_dialog.hpp"
#include "widget_helpers.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::of_kind;
using testing::rendered;
using testing::TabTest;
using testing::write_file;
using testing::write_sized_file;

const QTreeView& table_of(const SyncTab& tab) {
    return *tab.findChild<QTreeView*>("crate_table");
}

// The shown rows below `parent`, top to bottom and depth first, each with its index.
void walk(const QAbstractItemModel& model, const QModelIndex& parent,
          std::vector<QModelIndex>& rows) {
    // A row goes in before its children, which gives the depth-first order the expected lists rely
    // on. An invalid parent stands for the top level.
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        rows.push_back(index);
        walk(model, index, rows);
    }
}

// The indexes hold only until the model changes, so callers fetch them anew after each plan, sort
// or search.
std::vector<QModelIndex> shown_indexes(const SyncTab& tab) {
    std::vector<QModelIndex> rows;
    walk(*table_of(tab).model(), {}, rows);
    return rows;
}

// The table as the user sees it: the shown rows as "name|tracks|status|note", a child's name
// indented by two spaces a level.
std::vector<std::string> shown_rows(const SyncTab& tab) {
    std::vector<std::string> rows;
    for (const QModelIndex& index : shown_indexes(tab)) {
        // The depth is the number of valid parents: Late Night below House and Deep has two, so
        // its name gets four spaces. The model's own text has no indent.
        int depth = 0;
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) ++depth;
        QStringList cells;
        for (int column = 0; column < 4; ++column)
            cells << index.siblingAtColumn(column).data().toString();
        rows.push_back(std::string(2 * depth, ' ') + cells.join('|').toStdString());
    }
    return rows;
}

std::vector<std::string> shown_names(const SyncTab& tab) {
    std::vector<std::string> names;
    // Cuts at the first bar and keeps the indent, so "  Deep|||" becomes "  Deep".
    for (const std::string& row : shown_rows(tab)) names.push_back(row.substr(0, row.find('|')));
    return names;
}

// Compares the whole name without indent and takes the first match from the top. A crate that is
// missing or filtered out gives an invalid index, whose data is empty.
QModelIndex row_named(const SyncTab& tab, const QString& name) {
    for (const QModelIndex& index : shown_indexes(tab)) {
        if (index.data().toString() == name) return index;
    }
    return {};
}

QString colour_of(const QModelIndex& index) {
    // The name comes as lower-case "#rrggbb". A row without a colour of its own would read as
    // "#000000", so it cannot pass for one of the expected colours.
    return index.data(Qt::ForegroundRole).value<QColor>().name();
}

QString text_of(const SyncTab& tab, const char* name) {
    return tab.findChild<QLabel*>(name)->text();
}

bool banner_shown(const SyncTab& tab, const char* name) {
    // isVisible() would be false for every child of a window that is not on screen; isHidden()
    // tells only whether the widget itself was hidden.
    return !tab.findChild<QWidget*>(name)->isHidden();
}

void click_heading(SyncTab& tab, int column) {
    // Emitting the header's signal stands in for a mouse click and needs no layout or screen
    // position.
    emit table_of(tab).header()->sectionClicked(column);
}

void click(SyncTab& tab, const char* name) {
    tab.findChild<QPushButton*>(name)->click();
}

PlanReady plan_of(PlanPurpose purpose, PlanReport report) {
    PlanReady ready;
    ready.purpose = purpose;
    // The crate total covers the create, update and skip lists but not the deletions. It has to be
    // taken before the report is moved away below.
    for (const auto* list : {&report.create, &report.update, &report.skip}) {
        ready.crates += static_cast<std::int64_t>(list->size());
    }
    ready.report = std::move(report);
    return ready;
}

class SyncTabTest : public TabTest {
  protected:
    // Makes the tab on the first call and returns the same one afterwards. If the test has made no
    // controller, one with the default state is made here, so a call to make() with a state of its
    // own must come first. The scripted prompts replace real dialogs, which would wait for a user.
    SyncTab& tab() {
        if (!tab_) {
            if (!controller) make();
            tab_ = std::make_unique<SyncTab>(*controller, window);
            tab_->set_prompts(scripted.prompts());
        }
        return *tab_;
    }

    // Runs the restore command and hands the tab the snapshots the controller lists for it.
    void run_restore() {
        tab().run_restore();
        // The list of snapshots arrives as an event, so it must be waited for before the dialog
        // can be offered.
        const auto listed = of_kind<VersionsListed>(settle());
        ASSERT_EQ(listed.size(), 1u);
        tab().offer_restore(listed[0].versions);
    }

    // Passes the one status as a pointer and a count of one, since the tab takes statuses in
    // batches.
    void show_status(const CrateStatus& status) { tab().show_crate_statuses({&status, 1}); }

    // Being a member of the derived fixture, the tab is destroyed before the controller and window
    // of the base, which it was given.
    std::unique_ptr<SyncTab> tab_;
};

TEST_F(SyncTabTest, APreviewWithNothingToDoShowsGreySkipRowsAndTheBanner) {
    EXPECT_EQ(text_of(tab(), "empty_state"), "No plan yet. Press Test or Sync now.");
    EXPECT_FALSE(tab().findChild<QLabel*>("empty_state")->isHidden());

    // The report's lists stand in the order create, update, skip, delete; only the third is filled
    // here.
    tab().show_plan(
        plan_of(PlanPurpose::preview, {{}, {}, {{"House.crate", 2}, {"Techno.crate", 1}}, {}}));
    EXPECT_EQ(shown_rows(tab()),
              (std::vector<std::string>{"House|2|Will skip|", "Techno|1|Will skip|"}));
    EXPECT_EQ(colour_of(row_named(tab(), "House")), "#666666");
    EXPECT_TRUE(banner_shown(tab(), "preview_banner"));
    EXPECT_TRUE(tab().findChild<QLabel*>("empty_state")->isHidden());
    EXPECT_EQ(text_of(tab(), "progress_text"), "");  // a preview leaves the progress alone
    EXPECT_TRUE(scripted.asked.empty());
}

TEST_F(SyncTabTest, RowsComeInReportOrderWithTheWarningsThatNameThem) {
    PlanReady ready =
        plan_of(PlanPurpose::preview,
                {{{"New.crate", 3}}, {{"House.crate", 2}}, {{"Same.crate", 1}}, {"Old.crate"}});
    // Two of these name House.crate and must share its note, joined by "; ". The last names no
    // crate and must show up in no row.
    ready.warnings = {"Renamed house.crate to House.crate", "two roots give House.crate",
                      "nothing about crates"};
    tab().show_plan(ready);
    EXPECT_EQ(
        shown_rows(tab()),
        (std::vector<std::string>{"New|3|Will create|",
                                  "House|2|Will update|"
                                  "Renamed house.crate to House.crate; two roots give House.crate",
                                  "Same|1|Will skip|", "Old|0|Will delete|"}));
    // The role holds flags for both directions; the mask leaves only the horizontal one that
    // matters here.
    EXPECT_EQ(row_named(tab(), "House").siblingAtColumn(1).data(Qt::TextAlignmentRole).toInt() &
                  Qt::AlignRight,
              Qt::AlignRight);
}

TEST_F(SyncTabTest, AWarningNotesTheCratesItNamesAlsoWithSpacesInTheName) {
    PlanReady ready = plan_of(
        PlanPurpose::preview,
        {{{"Drum & Bass.crate", 3}, {"Deep House.crate", 1}}, {{"House.crate", 2}}, {}, {}});
    // "House.crate" is also the tail of "Deep House.crate", so looking for it as a bare piece of
    // text would put the second warning on House as well. House may get only the third, which
    // names it separately.
    ready.warnings = {
        "drum & bass (1 track, in /m/drum & bass) is not synced: it differs from Drum & "
        "Bass.crate only in case",
        "Sets crate 'Deep House.crate' merged", "House.crate and Deep House.crate share a track"};
    tab().show_plan(ready);
    EXPECT_EQ(shown_rows(tab()),
              (std::vector<std::string>{
                  "Drum & Bass|3|Will create|" + ready.warnings[0],
                  "Deep House|1|Will create|" + ready.warnings[1] + "; " + ready.warnings[2],
                  "House|2|Will update|" + ready.warnings[2]}));
}

// A sync's statuses reach the table together: each group hears of its changed rows once, not
// of each row, which the view looks up one by one.
TEST_F(SyncTabTest, TheStatusesOfASyncChangeEachGroupOnce) {
    PlanReport report;
    std::vector<CrateStatus> statuses;
    for (int i = 1; i <= 40; ++i) {
        // Odd numbers go below House and even ones below Techno, so the forty crates form two
        // groups of twenty.
        const std::string fname = (i % 2 ? "House%%" : "Techno%%") + std::to_string(i) + ".crate";
        report.skip.push_back({fname, 1});
        statuses.push_back({fname, CrateAction::skip, 1, i, 40, ""});
    }
    tab().show_plan(plan_of(PlanPurpose::sync, report));
    int changes = 0;
    // Listens to the model behind the sorting proxy, where the rows are changed.
    const auto* crates =
        static_cast<const QSortFilterProxyModel*>(table_of(tab()).model())->sourceModel();
    QObject::connect(crates, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    tab().show_crate_statuses(statuses);
    // One dataChanged signal can cover only rows with the same parent, so two groups need at least
    // two signals. Forty would mean one for each crate.
    EXPECT_EQ(changes, 2);
    // Row 0 is the House group itself, so its first crate is row 1.
    EXPECT_EQ(shown_rows(tab())[1], "  1|1|Skipped|");
    EXPECT_EQ(shown_rows(tab()).back(), "  40|1|Skipped|");
    EXPECT_EQ(text_of(tab(), "progress_text"), "40 / 40 crates");
}

// An owned name of a hand-edited state may be shorter than any crate file name.
TEST_F(SyncTabTest, AShortOwnedNameIsNotedToo) {
    PlanReady ready = plan_of(PlanPurpose::preview, {{}, {}, {}, {"Mix"}});
    // "Mix" has three characters, fewer than the six of ".crate", so code that cuts off a suffix
    // must check the length first. The name stands at the end of one warning and at the start of
    // the other, so both edges of the text must count as word ends.
    ready.warnings = {"Remix is not Mix", "Mix: owned without a crate suffix"};
    tab().show_plan(ready);
    EXPECT_EQ(shown_rows(tab()),
              (std::vector<std::string>{"Mix|0|Will delete|Remix is not Mix; Mix: owned without a "
                                        "crate suffix"}));
}

TEST_F(SyncTabTest, NestedCratesShowAsATreeWithTheFullNameAsTooltip) {
    // House.crate comes after its nested crates in the list, yet its nine tracks must land on the
    // one House row above them and not on a second row.
    tab().show_plan(plan_of(PlanPurpose::preview, {{{"House%%Deep%%Late Night.crate", 4},
                                                    {"Techno.crate", 2},
                                                    {"Sets%%Friday.crate", 1},
                                                    {"House.crate", 9}},
                                                   {},
                                                   {{"House%%Acid.crate", 7}},
                                                   {}}));
    // Sets is no crate of its own: a bare group row above Friday.
    EXPECT_EQ(
        shown_rows(tab()),
        (std::vector<std::string>{"House|9|Will create|", "  Deep|||",
                                  "    Late Night|4|Will create|", "  Acid|7|Will skip|",
                                  "Techno|2|Will create|", "Sets|||", "  Friday|1|Will create|"}));
    EXPECT_EQ(rendered(row_named(tab(), "Late Night").data(Qt::ToolTipRole).toString()),
              "House ▸ Deep ▸ Late Night");
    EXPECT_TRUE(table_of(tab()).isExpanded(row_named(tab(), "Deep")));
    EXPECT_EQ(table_of(tab()).textElideMode(), Qt::ElideMiddle);

    // Sorting orders each level on its own; a search keeps the rows above a match and the
    // crates below it.
    click_heading(tab(), 1);
    // A bare group has no track count and sorts before the counted crates: Sets, then Techno with
    // 2 and House with 9. Inside House, Deep likewise precedes Acid with 7.
    EXPECT_EQ(shown_names(tab()), (std::vector<std::string>{"Sets", "  Friday", "Techno", "House",
                                                            "  Deep", "    Late Night", "  Acid"}));
    auto* search = tab().findChild<QLineEdit*>("search");
    search->setText("late");
    EXPECT_EQ(shown_names(tab()), (std::vector<std::string>{"House", "  Deep", "    Late Night"}));
    search->setText("house");
    EXPECT_EQ(shown_names(tab()),
              (std::vector<std::string>{"House", "  Deep", "    Late Night", "  Acid"}));

    // A status for a crate of the plan changes its row in the tree.
    show_status({"House%%Acid.crate", CrateAction::update, 8, 1, 5, ""});
    // The search for "house" and the sort by tracks are still in force, so Acid is the fourth
    // shown row. Its count goes from the planned 7 to the 8 of the status.
    EXPECT_EQ(shown_rows(tab())[3], "  Acid|8|Updated|");
}

// A plan reaches the table as one reset of its rows: told of each row as it came, and expanding
// the tree again each time, the window took minutes over a plan of ninety thousand crates.
TEST_F(SyncTabTest, APlanReachesTheTableAtOnce) {
    // A first plan fills the table, so the second has old rows to replace as well as new ones to
    // bring.
    tab().show_plan(plan_of(PlanPurpose::sync, {{{"Old.crate", 1}}, {}, {}, {}}));
    const QAbstractItemModel& shown = *table_of(tab()).model();
    int inserted = 0;
    int reset = 0;
    QObject::connect(&shown, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&shown, &QAbstractItemModel::modelReset, [&] { ++reset; });
    PlanReport report;
    for (int i = 0; i < 50; ++i) {
        report.skip.push_back({"Genre%%Artist " + std::to_string(i) + "%%Album.crate", 1});
    }
    tab().show_plan(plan_of(PlanPurpose::sync, report));
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(reset, 1);
    // One Genre row, fifty artists and fifty albums make 101. Artist n is at row 1 + 2n with its
    // album right below, so row 16 is the album of Artist 7.
    EXPECT_EQ(shown_rows(tab()).size(), 101u);
    EXPECT_EQ(shown_rows(tab())[16], "    Album|1|Will skip|");
    EXPECT_TRUE(table_of(tab()).isExpanded(row_named(tab(), "Artist 7")));

    // A crate the plan did not name still comes as a row of its own.
    show_status({"Late.crate", CrateAction::create, 2, 1, 1, ""});
    // A single late row is inserted and not brought by a reset, which would make the view forget
    // which rows are expanded.
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(shown_rows(tab()).back(), "Late|2|Created|");
}

// A folder's name may hold anything. Each crate shows as one line of literal text in its row,
// its tooltip and its notes, so no name can break the table, disguise itself or pass for
// markup; ordinary names with accents, emoji and double spaces stay as they are.
TEST_F(SyncTabTest, EveryNameShowsLiterallyOnOneLine) {
    // The file names are raw bytes: a lone \xE9 is not valid UTF-8 and shows as an escape, while
    // the same letter properly encoded stays a letter. U+202E reverses the direction of the text
    // after it and U+2028 breaks the line, so both are escaped too.
    const struct {
        std::string fname;
        QString shown;
    } cases[] = {
        {"Deep\n[DELETE] Genre1.crate", "Deep\\n[DELETE] Genre1"},
        {"Tab\tName.crate", "Tab\\tName"},
        {"Red\x1B[31m.crate", "Red\\x1B[31m"},
        {"Caf\xE9.crate", "Caf\\xE9"},
        {"Mix\u202Eetarc.crate", "Mix\\u202Eetarc"},
        {"Line\u2028Break.crate", "Line\\u2028Break"},
        {"<b>Bold</b>.crate", "<b>Bold</b>"},
        {"<img src=cover.png>.crate", "<img src=cover.png>"},
        {"Sets%%<i>Late</i>.crate", "<i>Late</i>"},
        {"Caf\u00E9 Del Mar  \U0001F3A7.crate", "Caf\u00E9 Del Mar  \U0001F3A7"},
    };
    // The lists are filled after plan_of() has counted them, so the crate total stays 0; a preview
    // does not show it.
    PlanReady ready = plan_of(PlanPurpose::preview, {});
    for (const auto& c : cases) {
        ready.report.create.push_back({c.fname, 1});
        ready.warnings.push_back(c.fname + " shares a track\n[DELETE] Genre1.crate");
    }
    tab().show_plan(ready);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fname);
        const QModelIndex row = row_named(tab(), c.shown);
        ASSERT_TRUE(row.isValid());
        const QString path = (c.fname.starts_with("Sets%%") ? "Sets ▸ " : "") + c.shown;
        EXPECT_EQ(rendered(row.data(Qt::ToolTipRole).toString()), path);
        const QModelIndex note = row.siblingAtColumn(CrateTreeModel::NOTE);
        EXPECT_FALSE(note.data().toString().contains('\n'));
        EXPECT_EQ(rendered(note.data(Qt::ToolTipRole).toString()), note.data().toString());
    }
    // Every other warning ends in "[DELETE] Genre1.crate" too, but that is just the tail of this
    // crate's name, so only its own warning may appear here.
    EXPECT_EQ(row_named(tab(), "Deep\\n[DELETE] Genre1")
                  .siblingAtColumn(CrateTreeModel::NOTE)
                  .data()
                  .toString(),
              "Deep\\n[DELETE] Genre1.crate shares a track\\n[DELETE] Genre1.crate");

    // A failure's message is the crate's note.
    show_status(
        {"<b>Bold</b>.crate", CrateAction::write_failed, 1, 1, 1, "cannot write\n<b>x</b>"});
    // The message takes the place of the warning the plan had put in this note; it is not added to
    // it.
    EXPECT_EQ(
        row_named(tab(), "<b>Bold</b>").siblingAtColumn(CrateTreeModel::NOTE).data().toString(),
        "cannot write\\n<b>x</b>");
}

// Answers the sync's confirmations from a script and records what they asked about.
class ConfirmingDecider : public BaseDecider {
  public:
    bool confirm_delete(const std::vector<std::string>& fnames) override {
        // Each call adds one entry, so the outer size is the number of questions and the inner
        // list holds the crates one question named.
        asked_delete.push_back(fnames);
        return allow;
    }
    bool confirm_clean(std::int64_t) override {
        ++asked_clean;
        return allow;
    }
    // Atomic, so the test and a thread that asks the question can both use it. The list of names
    // is a plain vector, which the tests read only after settle(). The first answer is No unless a
    // test changes it.
    std::atomic<bool> allow = false;
    std::vector<std::vector<std::string>> asked_delete;
    std::atomic<int> asked_clean = 0;
};

// Sync now is the controller's sync, not the preview's plan: one question lists every
// deletion, and a No keeps those crates.
TEST_F(SyncTabTest, SyncNowIsTheControllersSyncWithOneQuestionForAllDeletions) {
    write_sized_file(music / "House" / "a.mp3", 60000);
    for (const char* name : {"Zed.crate", "alpha.crate", "Beta.crate"}) {
        write_file(subcrates / name, build_crate_bytes({"x.mp3"}));
    }
    AppState state;
    // These crates are on disk and owned by the manifest, but no music folder matches them, which
    // makes them due for deletion.
    state.manifest = {"Beta.crate", "Zed.crate", "alpha.crate"};
    auto confirming = std::make_shared<ConfirmingDecider>();
    // The decider has to be in place before make() builds the controller.
    decider = confirming;
    make(state);

    tab().run_sync_now();
    std::vector<Event> events = settle();
    ASSERT_EQ(of_kind<PlanReady>(events).size(), 1u);
    EXPECT_EQ(of_kind<PlanReady>(events)[0].purpose, PlanPurpose::sync);
    // Capitals sort before lower-case letters here, so alpha comes last.
    const std::vector<std::string> stale{"Beta.crate", "Zed.crate", "alpha.crate"};
    EXPECT_EQ(confirming->asked_delete, std::vector<std::vector<std::string>>{stale});
    EXPECT_TRUE(fs::exists(subcrates / "Zed.crate"));
    // The No holds back only the deletions; the new crate is still written.
    EXPECT_TRUE(fs::exists(subcrates / "House.crate"));

    confirming->allow = true;
    tab().run_sync_now();
    events = settle();
    EXPECT_EQ(of_kind<SyncFinished>(events).size(), 1u);
    EXPECT_FALSE(fs::exists(subcrates / "Zed.crate"));
    EXPECT_TRUE(scripted.asked.empty());  // the tab itself asks nothing
}

TEST_F(SyncTabTest, SyncNowWithoutDeletionsAppliesAtOnce) {
    write_sized_file(music / "House" / "a.mp3", 60000);
    tab().run_sync_now();
    const std::vector<Event> applied = settle();
    // Exactly one plan, with the purpose sync: no preview runs first.
    ASSERT_EQ(of_kind<PlanReady>(applied).size(), 1u);
    EXPECT_EQ(of_kind<PlanReady>(applied)[0].purpose, PlanPurpose::sync);
    EXPECT_TRUE(scripted.asked.empty());
    EXPECT_TRUE(fs::exists(subcrates / "House.crate"));
}

TEST_F(SyncTabTest, CommandsDoNothingWhileASyncRuns) {
    // The window reports a running sync, and each command must then return without starting work
    // or showing a message.
    window.busy = true;
    tab().run_test();
    tab().run_sync_now();
    tab().run_clean_rebuild();
    tab().run_restore();
    EXPECT_TRUE(settle().empty());
    EXPECT_TRUE(scripted.asked.empty());
    EXPECT_TRUE(scripted.informed.empty());
}

TEST_F(SyncTabTest, CleanRebuildIsConfirmedOnceAndCancelChangesNothing) {
    write_sized_file(music / "House" / "a.mp3", 60000);
    // Unlike the stale crates of a plain sync, this one is in no manifest; a confirmed clean
    // rebuild removes it all the same.
    write_file(subcrates / "Mine.crate", build_crate_bytes({"x.mp3"}));
    auto confirming = std::make_shared<ConfirmingDecider>();
    decider = confirming;
    make();

    tab().run_clean_rebuild();
    std::vector<Event> events = settle();
    EXPECT_EQ(confirming->asked_clean, 1);
    EXPECT_TRUE(fs::exists(subcrates / "Mine.crate"));
    EXPECT_FALSE(fs::exists(subcrates / "House.crate"));
    EXPECT_EQ(of_kind<StatusChanged>(events),
              (std::vector<StatusChanged>{{StatusKind::sync, "Clean rebuild cancelled"}}));

    confirming->allow = true;
    tab().run_clean_rebuild();
    events = settle();
    // The count covers both runs, so each has asked once.
    EXPECT_EQ(confirming->asked_clean, 2);
    ASSERT_EQ(of_kind<PlanReady>(events).size(), 1u);
    EXPECT_EQ(of_kind<PlanReady>(events)[0].purpose, PlanPurpose::clean_rebuild);
    EXPECT_FALSE(fs::exists(subcrates / "Mine.crate"));
    EXPECT_TRUE(fs::exists(subcrates / "House.crate"));
    EXPECT_TRUE(scripted.asked.empty());
}

TEST_F(SyncTabTest, TracksSortNumericallyWithNamesBreakingTiesAndFlipsOnASecondClick) {
    tab().show_plan(
        plan_of(PlanPurpose::preview,
                {{{"x.crate", 10}, {"B.crate", 2}}, {}, {{"m.crate", 33}, {"a.crate", 2}}, {}}));
    click_heading(tab(), 1);
    // a and B both have 2 tracks, and the tie goes by name without regard to case; by byte value B
    // would come first.
    EXPECT_EQ(shown_names(tab()), (std::vector<std::string>{"a", "B", "x", "m"}));
    click_heading(tab(), 1);
    // The second click reverses the whole order, ties included.
    EXPECT_EQ(shown_names(tab()), (std::vector<std::string>{"m", "x", "B", "a"}));
    EXPECT_EQ(tab().sort_column(), "tracks");
    EXPECT_FALSE(tab().sort_ascending());
    EXPECT_EQ(window.persisted, 2);

    click_heading(tab(), 2);  // by Status text: "Will create" before "Will skip"
    // A newly chosen column starts ascending although the last one was descending; crates with
    // equal status go by name.
    EXPECT_EQ(shown_names(tab()), (std::vector<std::string>{"B", "x", "a", "m"}));
    click_heading(tab(), 3);  // Note does not sort
    EXPECT_EQ(tab().sort_column(), "status");
    EXPECT_EQ(window.persisted, 3);
}

TEST_F(SyncTabTest, ARestoredSortOrdersTheNextPlan) {
    tab().set_sort("tracks", false);
    tab().show_plan(plan_of(PlanPurpose::preview, {{{"a.crate", 2}, {"b.crate", 10}}, {}, {}, {}}));
    // Descending by number puts 10 before 2; compared as text, "2" would come first. Restoring a
    // sort must not save it again, hence no persisted change.
    EXPECT_EQ(shown_names(tab()), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(window.persisted, 0);
}

TEST_F(SyncTabTest, SearchFiltersOnShownTextAndClearBringsAllBackSorted) {
    tab().show_plan(
        plan_of(PlanPurpose::preview,
                {{{"Keep.crate", 4}}, {}, {{"b.crate", 1}}, {"Gone.crate", "Away.crate"}}));
    auto* search = tab().findChild<QLineEdit*>("search");
    // The outer spaces are dropped and case is ignored, but the inner space counts: "will d" fits
    // "Will delete" and not "Will create". No sort is set yet, so the two stay in report order.
    search->setText("  wILL d ");
    EXPECT_EQ(shown_names(tab()), (std::vector<std::string>{"Gone", "Away"}));
    search->setText("zzz");
    EXPECT_TRUE(shown_rows(tab()).empty());
    EXPECT_EQ(text_of(tab(), "empty_state"), "No crates match your search.");
    EXPECT_FALSE(tab().findChild<QLabel*>("empty_state")->isHidden());

    click_heading(tab(), 1);  // sorting while everything is hidden moves nothing
    click(tab(), "clear_search");
    EXPECT_EQ(search->text(), "");
    // The heading clicked during the empty search takes effect now: Away and Gone with 0 tracks, b
    // with 1, Keep with 4.
    EXPECT_EQ(shown_names(tab()), (std::vector<std::string>{"Away", "Gone", "b", "Keep"}));
    EXPECT_TRUE(tab().findChild<QLabel*>("empty_state")->isHidden());
}

TEST_F(SyncTabTest, CrateStatusesUpdateRowsAddMissingOnesAndMoveTheProgress) {
    PlanReady ready = plan_of(PlanPurpose::sync, {{{"A.crate", 1}}, {}, {}, {}});
    // plan_of() counted one crate, so the total becomes 12. The progress must follow this figure
    // and not the single row.
    ready.crates += 11;
    tab().show_plan(ready);
    EXPECT_EQ(text_of(tab(), "progress_text"), "0 / 12 crates");
    EXPECT_FALSE(banner_shown(tab(), "preview_banner"));

    // The status brings a total of its own, and 14 replaces the 12 of the plan.
    show_status({"A.crate", CrateAction::create, 1, 5, 14, ""});
    EXPECT_EQ(shown_rows(tab()), std::vector<std::string>{"A|1|Created|"});
    EXPECT_EQ(colour_of(row_named(tab(), "A")), "#1e7a34");
    EXPECT_EQ(text_of(tab(), "progress_text"), "5 / 14 crates");
    const auto* bar = tab().findChild<QProgressBar*>("progress_bar");
    EXPECT_EQ(bar->value(), 5);
    EXPECT_EQ(bar->maximum(), 14);

    // A crate without a row gets one; index or total 0 leaves the progress alone.
    show_status({"B.crate", CrateAction::write_failed, 0, 0, 14, "disk full"});
    show_status({"C.crate", CrateAction::remove_failed, 0, 6, 0, "busy"});
    EXPECT_EQ(shown_rows(tab()),
              (std::vector<std::string>{"A|1|Created|", "B|0|Error|disk full", "C|0|Error|busy"}));
    EXPECT_EQ(colour_of(row_named(tab(), "B")), "#b22222");
    EXPECT_EQ(colour_of(row_named(tab(), "C")), "#b22222");
    EXPECT_EQ(text_of(tab(), "progress_text"), "5 / 14 crates");
}

TEST_F(SyncTabTest, DiscardEmptiesTheTableAndAStatusAfterwardsAddsItsRow) {
    tab().show_plan(plan_of(PlanPurpose::preview, {{{"A.crate", 1}}, {}, {}, {"Old.crate"}}));
    click(tab(), "discard");
    EXPECT_TRUE(shown_rows(tab()).empty());
    EXPECT_FALSE(banner_shown(tab(), "preview_banner"));
    EXPECT_FALSE(tab().findChild<QLabel*>("empty_state")->isHidden());

    // The discarded plan had this crate as a deletion, but its row is gone, so the status must add
    // a new one.
    show_status({"Old.crate", CrateAction::remove, 0, 1, 1, ""});
    EXPECT_EQ(shown_rows(tab()), std::vector<std::string>{"Old|0|Deleted|"});
    EXPECT_EQ(colour_of(row_named(tab(), "Old")), "#b9770e");
    EXPECT_TRUE(tab().findChild<QLabel*>("empty_state")->isHidden());
}

TEST_F(SyncTabTest, TheChangesBannerStaysUntilTheNextPlan) {
    tab().show_changes_banner();
    EXPECT_TRUE(banner_shown(tab(), "changes_banner"));
    // Even a plan without a single crate takes the banner away.
    tab().show_plan(plan_of(PlanPurpose::sync, {}));
    EXPECT_FALSE(banner_shown(tab(), "changes_banner"));
}

TEST_F(SyncTabTest, EveryCrateActionHasItsOwnStatusText) {
    const std::vector<QString> done{
        action_text(CrateAction::create), action_text(CrateAction::update),
        action_text(CrateAction::skip), action_text(CrateAction::remove),
        action_text(CrateAction::write_failed)};
    // A set drops duplicates, so equal sizes mean that no two texts are the same. The failed
    // removal is left out of the list because it shares "Error" with the failed write.
    EXPECT_EQ(std::set<QString>(done.begin(), done.end()).size(), done.size());
    EXPECT_EQ(action_text(CrateAction::remove_failed), "Error");
    const std::vector<QString> pending{
        pending_text(CrateAction::create), pending_text(CrateAction::update),
        pending_text(CrateAction::skip), pending_text(CrateAction::remove)};
    EXPECT_EQ(std::set<QString>(pending.begin(), pending.end()).size(), pending.size());
    EXPECT_EQ(pending_text(CrateAction::remove), "Will delete");
}

TEST_F(SyncTabTest, RestoreOffersTheSnapshotsWithCountsAndRestoresTheConfirmedOne) {
    run_restore();
    ASSERT_EQ(scripted.informed.size(), 1u);
    EXPECT_EQ(scripted.informed[0].text, "No snapshot versions yet.");

    write_file(subcrates / "House.crate", build_crate_bytes({"a.mp3", "b.mp3"}));
    AppState state;
    // Takes a snapshot of the one crate and records it in the state, so this must come before the
    // controller is made from that state.
    snapshot_subcrates(cfg, state);
    // The old tab belongs to the controller that make() replaces, so it goes first; the next tab()
    // call builds a new one.
    tab_.reset();
    make(state);
    run_restore();
    // The dialog stays open after the call that offers it, so it can be found below the host
    // window and operated from here.
    auto* dialog = window.host.findChild<RestoreDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->list()->item(0)->text().endsWith("   1 crate, 2 tracks"));

    // The answer must be ready before choose(), which asks for the confirmation at once.
    scripted.answers = {true};
    dialog->choose();
    ASSERT_EQ(scripted.asked.size(), 1u);
    EXPECT_EQ(scripted.asked[0].title, "Confirm restore");
    EXPECT_EQ(scripted.asked[0].text,
              "Replace the current subcrates with the version from build 0001  (" +
                  QString::fromStdString(state.snapshots[0].stamp) +
                  ")?\n\nThe current state is saved as a new snapshot first, so the restore "
                  "itself can be undone.");
    // The number is that of the chosen build, 0001, and the comparison also proves that only one
    // restore took place.
    EXPECT_EQ(of_kind<Restored>(settle()), std::vector<Restored>{Restored{1}});
}

}  // namespace
}  // namespace tarvel
