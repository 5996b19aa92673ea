/*
 * Drives the duplicates tab through its tree, buttons and public calls, with scripted answers
 * where a user would face a prompt. Some tests hand groups straight to show_groups() to pin down
 * which track is kept, how choices move and what text is shown. Others write crates and music, let
 * the controller scan, sync or remove, collect its events with settle() and pass them to the tab,
 * then read the crate files back. The tab is built on first use, so a test that needs its own
 * controller state has to call make() before it touches the tab.
 */
#include "ui/duplicates_tab.hpp"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>

#include <algorithm>

#include "engine/crates.hpp"
#include "engine/paths.hpp"
#include "engine/sync/plan.hpp"
#include "tab_fixture.hpp"

namespace tarvel {
namespace {

using testing::of_kind;
using testing::TabTest;
using testing::write_file;
using testing::write_sized_file;
namespace fs = std::filesystem;

// Sizes here are only compared with each other, so their order matters and not the exact unit.
constexpr std::uintmax_t MB = 1'000'000;

// Gives every group the same two reasons, which is where "same file name, similar names" in the
// expected headings comes from. Tests about a weaker link spell their groups out instead.
DuplicateGroup group_of(TrackRefs tracks) {
    return {{"filename", "normalized"}, std::move(tracks)};
}

TEST(LargestTrack, MeasuredBeatsUnmeasuredThenBiggestThenEarliest) {
    // `kept` is an index into `sizes`. In the first case 5 MB at index 2 beats 4 MB and the
    // unmeasured track; with nothing measured, or with two equal sizes, index 0 wins. The last
    // case tells a measured size of 0 from no size at all: the empty but measured track at index 1
    // is kept.
    const struct {
        std::vector<std::optional<std::uintmax_t>> sizes;
        std::size_t kept;
    } cases[] = {
        {{4 * MB, std::nullopt, 5 * MB}, 2},
        {{std::nullopt, std::nullopt}, 0},
        {{5 * MB, 5 * MB}, 0},
        {{std::nullopt, 0}, 1},
    };
    for (const auto& [sizes, kept] : cases) {
        DuplicateGroup group;
        // Crate and path are the same for each entry, so only the size can decide the result.
        for (const auto& size : sizes) group.tracks.add("c", "p", size);
        EXPECT_EQ(largest_track(group), kept);
    }
}

// Adds the tab and shortcuts into its two views to the common fixture; the shortcuts go through
// tab(), so any of them may be the first to create it.
class DuplicatesTabTest : public TabTest {
  protected:
    // Makes a default controller only when the test has made none, then builds the tab once and
    // keeps it. The prompts are replaced right away, so questions and notices end up in
    // `scripted`, where tests answer and count them.
    DuplicatesTab& tab() {
        if (!tab_) {
            if (!controller) make();
            tab_ = std::make_unique<DuplicatesTab>(*controller, window);
            tab_->set_prompts(scripted.prompts());
        }
        return *tab_;
    }
    // Widgets are found by object name. A renamed widget gives a null pointer here, which the
    // helpers below dereference without a check.
    QTreeView* tree() { return tab().findChild<QTreeView*>("duplicates_tree"); }
    const QAbstractItemModel& model() { return *tree()->model(); }
    QString empty_state() { return tab().findChild<QLabel*>("empty_state")->text(); }
    QModelIndex heading(int group) { return model().index(group, 0); }
    // Members are child rows below their group's heading, so `member` counts from 0 within the
    // group and not over the whole tree.
    QModelIndex cell(int group, int member, DuplicatesModel::Column column) {
        return model().index(member, column, heading(group));
    }
    // The members of a group as "crate status".
    std::vector<std::string> members(int group) {
        std::vector<std::string> out;
        for (int i = 0; i < model().rowCount(heading(group)); ++i) {
            out.push_back((cell(group, i, DuplicatesModel::CRATE).data().toString() + " " +
                           cell(group, i, DuplicatesModel::STATUS).data().toString())
                              .toStdString());
        }
        return out;
    }
    // toggle_keep() takes no argument and acts on the tree's current row, so that row has to be
    // set first.
    void toggle(int group, int member) {
        tree()->setCurrentIndex(cell(group, member, DuplicatesModel::TRACK));
        tab().toggle_keep();
    }
    // Hands the tab what the window hands it of the posted events.
    void deliver(const std::vector<Event>& events) {
        // Events are handled in the order given, so the last list delivered is the one that stays
        // shown. A removal list also takes its references out of the groups on display. Other
        // kinds of event are passed over.
        for (const Event& event : events) {
            if (const auto* scanned = std::get_if<DuplicatesScanned>(&event)) {
                tab().show_groups(scanned->groups, scanned->files);
            } else if (const auto* listed = std::get_if<RemovedDuplicatesListed>(&event)) {
                tab().show_removed(listed->removed, listed->files);
            }
        }
    }
    QTreeView* removed_view() { return tab().findChild<QTreeView*>("removed_tracks"); }
    QPushButton* bring_back() { return tab().findChild<QPushButton*>("bring_back"); }
    // The removed list's rows as "crate | track", as shown.
    std::vector<std::string> removed_rows() {
        const QAbstractItemModel& rows = *removed_view()->model();
        std::vector<std::string> out;
        for (int row = 0; row < rows.rowCount(); ++row) {
            out.push_back((rows.index(row, 0).data().toString() + " | " +
                           rows.index(row, 1).data().toString())
                              .toStdString());
        }
        return out;
    }
    // Selects the whole row and clears nothing, so calls for several rows add up to one selection.
    void select_removed(int row) {
        removed_view()->selectionModel()->select(
            removed_view()->model()->index(row, 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Empty until the first tab(). As a member of the derived class it is destroyed before the
    // members of TabTest.
    std::unique_ptr<DuplicatesTab> tab_;
};

TEST_F(DuplicatesTabTest, GroupsShowTheirHeadingAndKeepTheLargestTrack) {
    EXPECT_EQ(empty_state(), "No scan yet. Click 'Scan for duplicates'.");
    // The sizes are 4 MB, unknown and 5 MB, so C is kept and the other two are marked, the
    // unmeasured one included.
    tab().show_groups({group_of({{"A", "x/song.mp3", 4 * MB},
                                 {"B", "y\\song.mp3", std::nullopt},
                                 {"C", "song.mp3", 5 * MB}})});
    EXPECT_EQ(empty_state(), "");
    ASSERT_EQ(model().rowCount(), 1);
    EXPECT_EQ(heading(0).data().toString(), "3 tracks - song.mp3  (same file name, similar names)");
    EXPECT_TRUE(tree()->isExpanded(heading(0)));
    EXPECT_TRUE(tree()->isFirstColumnSpanned(0, {}));
    EXPECT_EQ(members(0), (std::vector<std::string>{"A Remove", "B Remove", "C Keep"}));
    EXPECT_EQ(cell(0, 1, DuplicatesModel::TRACK).data().toString(), "y\\song.mp3");
    EXPECT_EQ(cell(0, 2, DuplicatesModel::TRACK).data(Qt::ForegroundRole).value<QColor>().name(),
              "#1e7a34");
    EXPECT_EQ(cell(0, 0, DuplicatesModel::TRACK).data(Qt::ForegroundRole).value<QColor>().name(),
              "#666666");

    // An empty result after a scan has a text of its own, different from the one shown before any
    // scan.
    tab().show_groups({});
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_EQ(empty_state(), "No duplicates found in the current crates.");
}

TEST_F(DuplicatesTabTest, ToggleMovesTheKeepChoiceAndBackToTheLargest) {
    // B is the largest with 9, so it starts as the kept track and is the one the choice falls back
    // to.
    tab().show_groups({group_of({{"A", "a.mp3", 1}, {"B", "a.mp3", 9}, {"C", "a.mp3", 2}})});
    tab().toggle_keep();
    ASSERT_EQ(scripted.informed.size(), 1u);
    EXPECT_EQ(scripted.informed[0].text, "Select a duplicate track first.");

    tree()->setCurrentIndex(heading(0));  // a group row: nothing
    tab().toggle_keep();
    EXPECT_EQ(members(0), (std::vector<std::string>{"A Remove", "B Keep", "C Remove"}));

    toggle(0, 0);
    EXPECT_EQ(members(0), (std::vector<std::string>{"A Keep", "B Remove", "C Remove"}));
    toggle(0, 0);  // the kept one, not the largest: back to the largest
    EXPECT_EQ(members(0), (std::vector<std::string>{"A Remove", "B Keep", "C Remove"}));
    toggle(0, 1);  // the largest, kept: stays kept
    EXPECT_EQ(members(0), (std::vector<std::string>{"A Remove", "B Keep", "C Remove"}));
    // Still the one notice from the start: toggling a heading or the kept largest track does
    // nothing and says nothing.
    EXPECT_EQ(scripted.informed.size(), 1u);
}

TEST_F(DuplicatesTabTest, AGroupLinkedOnlyByLooseNamesIsKeptWholeUntilAMemberIsPicked) {
    // Both groups are linked by "normalized" alone. The first has an unmeasured member and starts
    // with both tracks kept; the second has two sizes of 7 and starts with the earlier track kept
    // and the other marked.
    tab().show_groups(
        {{{"normalized"}, {{"A", "Intro 1.mp3", std::nullopt}, {"B", "Intro 2.mp3", 5}}},
         {{"normalized"}, {{"A", "Outro.mp3", 7}, {"B", "Outro copy.mp3", 7}}}});
    EXPECT_EQ(members(0), (std::vector<std::string>{"A Keep", "B Keep"}));
    EXPECT_EQ(members(1), (std::vector<std::string>{"A Keep", "B Remove"}));
    // Only B's "Outro copy.mp3" is marked; a group kept whole adds nothing to the map.
    EXPECT_EQ(tab().removal_map().size(), 1u);

    // Picking A settles the group: B becomes marked although it is the only member with a known
    // size.
    toggle(0, 0);
    EXPECT_EQ(members(0), (std::vector<std::string>{"A Keep", "B Remove"}));
}

TEST_F(DuplicatesTabTest, RemovalListsTheMarkedPathsByCrateInOrderOfFirstAppearance) {
    // The first group keeps A with size 5 and marks both Z tracks; the second keeps M with 9 and
    // marks A's. Z therefore comes before A, which sorting by name would reverse.
    tab().show_groups({group_of({{"Z", "1.mp3", 1}, {"A", "1.mp3", 5}, {"Z", "2.mp3", 1}}),
                       group_of({{"M", "3.mp3", 9}, {"A", "3.mp3", 1}})});
    const RemovalMap removals = tab().removal_map();
    // Copied into a vector so that the comparison checks the order of the crates as well as their
    // content.
    std::vector<std::pair<std::string, std::vector<std::string>>> listed(removals.begin(),
                                                                         removals.end());
    EXPECT_EQ(listed, (decltype(listed){{"Z", {"1.mp3", "2.mp3"}}, {"A", {"3.mp3"}}}));

    tab().remove_marked();  // answered No
    ASSERT_EQ(scripted.asked.size(), 1u);
    EXPECT_EQ(scripted.asked[0].title, "Remove duplicates");
    EXPECT_EQ(scripted.asked[0].text,
              "Remove 3 duplicate track reference(s) from 2 crate(s)?\n\nCrate files are "
              "rewritten; your music files are never touched.");
    // Declining starts no work, so no event arrives.
    EXPECT_TRUE(settle().empty());
}

TEST_F(DuplicatesTabTest, AScanShownAndConfirmedTakesTheReferencesOutOfTheirCrates) {
    // Crates hold paths below the drive's root; the tab shows where the files are.
    const std::string music_root = serato_music_root(subcrates.string());
    std::vector<std::string> files;
    // Writes the file, notes its full path in `files` for comparison with the tab, and returns the
    // path below the music root, the form a crate holds. The calls below run in path order, so
    // `files` is already sorted.
    auto track = [&](const char* name, std::uintmax_t size) {
        write_sized_file(dir / "Music" / name, size);
        files.push_back(normalize_path((dir / "Music" / name).string()));
        return *relative_path(files.back(), music_root);
    };
    const std::string small_song = track("a/song.mp3", 1000);
    const std::string big_song = track("b/song.mp3", 2000);
    const std::string small_tune = track("c/tune.mp3", 100);
    const std::string big_tune = track("d/tune.mp3", 3000);
    // House and Chill each hold the smaller copy of a pair and Party holds both larger ones. x.mp3
    // and y.mp3 belong to no group and must survive the rewriting of their crates.
    write_file(subcrates / "House.crate", build_crate_bytes({small_song, "x.mp3"}));
    write_file(subcrates / "Party.crate", build_crate_bytes({big_song, big_tune}));
    write_file(subcrates / "Chill.crate", build_crate_bytes({small_tune, "y.mp3"}));
    make();
    controller->scan_duplicates();
    const auto scanned = of_kind<DuplicatesScanned>(settle());
    ASSERT_EQ(scanned.size(), 1u);
    // The scanned files go along with the groups so that the tab can show full paths in place of
    // the crates' relative ones.
    tab().show_groups(scanned[0].groups, scanned[0].files);
    ASSERT_EQ(model().rowCount(), 2);
    std::vector<std::string> shown;
    for (int group = 0; group < 2; ++group) {
        for (int member = 0; member < model().rowCount(heading(group)); ++member) {
            const QModelIndex track = cell(group, member, DuplicatesModel::TRACK);
            shown.push_back(track.data().toString().toStdString());
            // Long paths are cut in the middle of the cell, so the tooltip has to carry the whole
            // text.
            EXPECT_EQ(track.data(Qt::ToolTipRole), track.data());
        }
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, files);
    EXPECT_EQ(tree()->textElideMode(), Qt::ElideMiddle);

    scripted.answers = {true};
    tab().remove_marked();
    ASSERT_EQ(scripted.asked.size(), 1u);
    EXPECT_TRUE(
        scripted.asked[0].text.startsWith("Remove 2 duplicate track reference(s) from 2 crate(s)?"))
        << scripted.asked[0].text.toStdString();
    // Lets the confirmed removal finish before the crate files are read.
    settle();
    EXPECT_EQ(read_crate_paths(subcrates / "House.crate"), std::vector<std::string>{"x.mp3"});
    EXPECT_EQ(read_crate_paths(subcrates / "Chill.crate"), std::vector<std::string>{"y.mp3"});
    EXPECT_EQ(read_crate_paths(subcrates / "Party.crate").size(), 2u);
}

// References taken out of their crates leave the groups shown, which keep their choices; a
// group left with one member goes.
TEST_F(DuplicatesTabTest, ReferencesTakenOutLeaveTheGroupsShown) {
    tab().show_groups({group_of({{"A", "s.mp3", 5}, {"B", "s.mp3", 1}, {"C", "s.mp3", 1}}),
                       group_of({{"M", "t.mp3", 9}, {"N", "t.mp3", 1}})});
    TrackExclusions removed;
    // A reference leaves only when crate and path both match: B's goes, while C stays because its
    // entry names another path. N's removal leaves M alone, so the second group disappears.
    removed.set("B", {"s.mp3"});
    removed.set("N", {"t.mp3"});
    removed.set("C", {"another.mp3"});
    tab().show_removed(removed, {});
    ASSERT_EQ(model().rowCount(), 1);
    EXPECT_EQ(members(0), (std::vector<std::string>{"A Keep", "C Remove"}));
    EXPECT_EQ(empty_state(), "");
}

TEST_F(DuplicatesTabTest, NothingMarkedIsSaidAndNothingAsked) {
    tab().remove_marked();  // no groups: nothing at all
    EXPECT_TRUE(scripted.informed.empty());
    // A lone member is kept, so there is a group but nothing to remove. That gets a notice, unlike
    // the empty tab above.
    tab().show_groups({group_of({{"A", "a.mp3", 1}})});
    tab().remove_marked();
    ASSERT_EQ(scripted.informed.size(), 1u);
    EXPECT_EQ(scripted.informed[0].text, "Nothing marked for removal.");
    EXPECT_TRUE(scripted.asked.empty());
}

// A removal from a crate Tarvel made is listed below the groups; the selected tracks come back
// into their crates, and the list follows each change.
TEST_F(DuplicatesTabTest, RemovedTracksAreListedUntilTheSelectedAreBroughtBack) {
    // The larger song is in Deep (90000 against 70000) and the larger tune in Techno (80000
    // against 60000). The removal thus takes House's only track and one of Deep's two.
    write_sized_file(music / "House" / "song.mp3", 70000);
    write_sized_file(music / "Deep" / "song.mp3", 90000);
    write_sized_file(music / "Deep" / "tune.mp3", 60000);
    write_sized_file(music / "Techno" / "tune.mp3", 80000);
    make();
    controller->sync_now();
    settle();
    EXPECT_EQ(removed_rows(), std::vector<std::string>{});
    EXPECT_EQ(tab().findChild<QLabel*>("removed_state")->text(),
              "No tracks removed from Tarvel's crates.");
    controller->scan_duplicates();
    deliver(settle());
    ASSERT_EQ(model().rowCount(), 2);

    scripted.answers = {true};
    tab().remove_marked();
    deliver(settle());
    // The references taken out are no duplicates any more: each group is left with one.
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_EQ(empty_state(), "No duplicates found in the current crates.");
    const std::string house_song = "House | " + normalize_path((music / "House/song.mp3").string());
    const std::string deep_tune = "Deep | " + normalize_path((music / "Deep/tune.mp3").string());
    std::vector<std::string> rows = removed_rows();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{deep_tune, house_song}));
    EXPECT_EQ(tab().findChild<QLabel*>("removed_state")->text(), "");
    EXPECT_FALSE(bring_back()->isEnabled());
    EXPECT_EQ(read_crate_paths(subcrates / "Deep.crate").size(), 1u);

    // Read again because `rows` was sorted above, while select_removed() needs the position in the
    // view.
    rows = removed_rows();
    select_removed(static_cast<int>(std::find(rows.begin(), rows.end(), deep_tune) - rows.begin()));
    ASSERT_TRUE(bring_back()->isEnabled());
    bring_back()->click();
    deliver(settle());
    EXPECT_EQ(removed_rows(), std::vector<std::string>{house_song});
    EXPECT_EQ(read_crate_paths(subcrates / "Deep.crate").size(), 2u);
    EXPECT_FALSE(fs::exists(subcrates / "House.crate"));  // its one track is still out
}

// Names are shown as the log shows them: control characters and bytes that are no UTF-8 as
// escapes. What the tab hands back is the bytes themselves.
TEST_F(DuplicatesTabTest, NamesThatAreNoPlainTextAreShownEscapedAndHandedBackAsTheyAre) {
    // Mixes control characters, which must be escaped, with a valid two-byte UTF-8 letter, which
    // must be shown as it is.
    const std::string crate = "Deep\nHouse\x1B[2J";
    const std::string track = "Music/Caf\xC3\xA9\t1.mp3";
    AppState state;
    // The removal is put into the state before the controller is made, so no crate file with such
    // a name is needed.
    state.exclusions = TrackExclusions{{crate, {track}}};
    make(state);
    tab().show_removed(controller->removed_duplicates());
    EXPECT_EQ(removed_rows(),
              std::vector<std::string>{"Deep\\nHouse\\x1B[2J | Music/Caf\xC3\xA9\\t1.mp3"});
    select_removed(0);
    tab().bring_back_selected();
    settle();
    // The list is empty only if the tab handed back the original bytes; the escaped text would
    // match no entry.
    EXPECT_EQ(controller->removed_duplicates(), TrackExclusions{});

    // Here \xE9 stands alone, which is not valid UTF-8, so it is shown as an escape.
    tab().show_groups({group_of({{"Mix\xE9", "x/Caf\xE9\r.mp3", 1}, {"B", "y/Caf\xE9\r.mp3", 2}})});
    EXPECT_EQ(heading(0).data().toString(),
              "2 tracks - Caf\\xE9\\r.mp3  (same file name, similar names)");
    EXPECT_EQ(cell(0, 0, DuplicatesModel::CRATE).data().toString(), "Mix\\xE9");
    EXPECT_EQ(cell(0, 0, DuplicatesModel::TRACK).data().toString(), "x/Caf\\xE9\\r.mp3");
    // B is larger and starts as kept; picking the first track marks B, whose raw path the map must
    // then hold.
    toggle(0, 0);
    const RemovalMap removals = tab().removal_map();
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(*removals.find("B"), std::vector<std::string>{"y/Caf\xE9\r.mp3"});
}

}  // namespace
}  // namespace tarvel
