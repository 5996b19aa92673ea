#include "ui/duplicates_tab.hpp"

#include <QLabel>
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

constexpr std::uintmax_t MB = 1'000'000;

DuplicateGroup group_of(std::vector<TrackRef> tracks) {
    return {{"filename", "normalized"}, std::move(tracks)};
}

TEST(LargestTrack, MeasuredBeatsUnmeasuredThenBiggestThenEarliest) {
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
        for (const auto& size : sizes) group.tracks.push_back({"c", "p", size});
        EXPECT_EQ(largest_track(group), kept);
    }
}

class DuplicatesTabTest : public TabTest {
  protected:
    DuplicatesTab& tab() {
        if (!tab_) {
            if (!controller) make();
            tab_ = std::make_unique<DuplicatesTab>(*controller, window);
            tab_->set_prompts(scripted.prompts());
        }
        return *tab_;
    }
    QTreeView* tree() { return tab().findChild<QTreeView*>("duplicates_tree"); }
    const QAbstractItemModel& model() { return *tree()->model(); }
    QString empty_state() { return tab().findChild<QLabel*>("empty_state")->text(); }
    QModelIndex heading(int group) { return model().index(group, 0); }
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
    void toggle(int group, int member) {
        tree()->setCurrentIndex(cell(group, member, DuplicatesModel::TRACK));
        tab().toggle_keep();
    }

    std::unique_ptr<DuplicatesTab> tab_;
};

TEST_F(DuplicatesTabTest, GroupsShowTheirHeadingAndKeepTheLargestTrack) {
    EXPECT_EQ(empty_state(), "No scan yet. Click 'Scan for duplicates'.");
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

    tab().show_groups({});
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_EQ(empty_state(), "No duplicates found in the current crates.");
}

TEST_F(DuplicatesTabTest, ToggleMovesTheKeepChoiceAndBackToTheLargest) {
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
    EXPECT_EQ(scripted.informed.size(), 1u);
}

TEST_F(DuplicatesTabTest, AGroupLinkedOnlyByLooseNamesIsKeptWholeUntilAMemberIsPicked) {
    tab().show_groups(
        {{{"normalized"}, {{"A", "Intro 1.mp3", std::nullopt}, {"B", "Intro 2.mp3", 5}}},
         {{"normalized"}, {{"A", "Outro.mp3", 7}, {"B", "Outro copy.mp3", 7}}}});
    EXPECT_EQ(members(0), (std::vector<std::string>{"A Keep", "B Keep"}));
    EXPECT_EQ(members(1), (std::vector<std::string>{"A Keep", "B Remove"}));
    EXPECT_EQ(tab().removal_map().size(), 1u);

    toggle(0, 0);
    EXPECT_EQ(members(0), (std::vector<std::string>{"A Keep", "B Remove"}));
}

TEST_F(DuplicatesTabTest, RemovalListsTheMarkedPathsByCrateInOrderOfFirstAppearance) {
    tab().show_groups({group_of({{"Z", "1.mp3", 1}, {"A", "1.mp3", 5}, {"Z", "2.mp3", 1}}),
                       group_of({{"M", "3.mp3", 9}, {"A", "3.mp3", 1}})});
    const RemovalMap removals = tab().removal_map();
    std::vector<std::pair<std::string, std::vector<std::string>>> listed(removals.begin(),
                                                                         removals.end());
    EXPECT_EQ(listed, (decltype(listed){{"Z", {"1.mp3", "2.mp3"}}, {"A", {"3.mp3"}}}));

    tab().remove_marked();  // answered No
    ASSERT_EQ(scripted.asked.size(), 1u);
    EXPECT_EQ(scripted.asked[0].title, "Remove duplicates");
    EXPECT_EQ(scripted.asked[0].text,
              "Remove 3 duplicate track reference(s) from 2 crate(s)?\n\nCrate files are "
              "rewritten; your music files are never touched.");
    EXPECT_TRUE(settle().empty());
}

TEST_F(DuplicatesTabTest, AScanShownAndConfirmedTakesTheReferencesOutOfTheirCrates) {
    // Crates hold paths below the drive's root; the tab shows where the files are.
    const std::string music_root = serato_music_root(subcrates.string());
    std::vector<std::string> files;
    auto track = [&](const char* name, std::uintmax_t size) {
        write_sized_file(dir / "Music" / name, size);
        files.push_back(normalize_path((dir / "Music" / name).string()));
        return *relative_path(files.back(), music_root);
    };
    const std::string small_song = track("a/song.mp3", 1000);
    const std::string big_song = track("b/song.mp3", 2000);
    const std::string small_tune = track("c/tune.mp3", 100);
    const std::string big_tune = track("d/tune.mp3", 3000);
    write_file(subcrates / "House.crate", build_crate_bytes({small_song, "x.mp3"}));
    write_file(subcrates / "Party.crate", build_crate_bytes({big_song, big_tune}));
    write_file(subcrates / "Chill.crate", build_crate_bytes({small_tune, "y.mp3"}));
    make();
    controller->scan_duplicates();
    const auto scanned = of_kind<DuplicatesScanned>(settle());
    ASSERT_EQ(scanned.size(), 1u);
    tab().show_groups(scanned[0].groups, scanned[0].files);
    ASSERT_EQ(model().rowCount(), 2);
    std::vector<std::string> shown;
    for (int group = 0; group < 2; ++group) {
        for (int member = 0; member < model().rowCount(heading(group)); ++member) {
            const QModelIndex track = cell(group, member, DuplicatesModel::TRACK);
            shown.push_back(track.data().toString().toStdString());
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
    settle();
    EXPECT_EQ(read_crate_paths(subcrates / "House.crate"), std::vector<std::string>{"x.mp3"});
    EXPECT_EQ(read_crate_paths(subcrates / "Chill.crate"), std::vector<std::string>{"y.mp3"});
    EXPECT_EQ(read_crate_paths(subcrates / "Party.crate").size(), 2u);
}

TEST_F(DuplicatesTabTest, NothingMarkedIsSaidAndNothingAsked) {
    tab().remove_marked();  // no groups: nothing at all
    EXPECT_TRUE(scripted.informed.empty());
    tab().show_groups({group_of({{"A", "a.mp3", 1}})});
    tab().remove_marked();
    ASSERT_EQ(scripted.informed.size(), 1u);
    EXPECT_EQ(scripted.informed[0].text, "Nothing marked for removal.");
    EXPECT_TRUE(scripted.asked.empty());
}

}  // namespace
}  // namespace tarvel
