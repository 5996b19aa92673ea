/*
 * Checks how crates whose names differ only in case are reduced until no two of them collide. The
 * first tests run resolve_case_collisions on hand-made plans, which it changes in place, and the
 * folder tests go through build_plan_from_roots on a real directory tree. A scripted decider
 * stands in for the user: it records each conflict and plays back prepared answers, so a test can
 * check both the question and its effect on the plan. Remembered keeps are the state that carries
 * over from one call to the next.
 */
#include "engine/sync/collisions.hpp"

#include <deque>

#include <gtest/gtest.h>

#include "engine/sync/decider.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

using testing::TempDir;
using testing::write_sized_file;

// Answers collisions from a script and remembers what it was asked.
class ScriptedDecider : public BaseDecider {
  public:
    explicit ScriptedDecider(std::deque<CollisionAnswer> answers) : answers_(std::move(answers)) {}
    CollisionAnswer resolve_collision(const CollisionConflict& conflict) override {
        // Recorded before the script is looked at, so questions that find no answer left are
        // counted too.
        asked.push_back(conflict);
        // A used-up script gives the default answer, which keeps the winner and does not count as
        // chosen by the user.
        if (answers_.empty()) return {};
        // Copied before the pop, which destroys the front element.
        CollisionAnswer answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    std::vector<CollisionConflict> asked;

  private:
    std::deque<CollisionAnswer> answers_;
};

// Makes count distinct paths, such as /l/0.mp3 to /l/2.mp3 for 3 and "/l/". Nothing is created on
// disk; the number of tracks is what ranks the crates.
CrateFiles files(int count, const std::string& prefix) {
    CrateFiles out;
    for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i) + ".mp3");
    return out;
}

// Keeps the plan's own order instead of sorting, so the expectations also pin the order of the
// crates that remain.
std::vector<std::string> names(const WorkingPlan& plan) {
    std::vector<std::string> out;
    for (const auto& [name, tracks] : plan) out.push_back(name);
    return out;
}

TEST(CollisionTest, WithoutDeciderTheLargerCrateWinsWithAWarning) {
    WorkingPlan plan{{"house", files(3, "/l/")},
                     {"House", files(5, "/u/")},
                     {"Café", files(1, "/c/")},
                     {"CAFÉ", files(1, "/C/")}};
    FolderMap folders;
    std::vector<std::string> warnings;
    // House wins with 5 tracks against 3. The other pair ties at 1, and CAFÉ comes first because
    // 'A' (65) is below 'a' (97). That pair also needs É and é to be matched as the same letter,
    // which ASCII case folding would not do.
    resolve_case_collisions(plan, folders, nullptr, &warnings);
    EXPECT_EQ(names(plan), (std::vector<std::string>{"House", "CAFÉ"}));  // equal counts: by code
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "Café (1 track) is not synced: it differs from CAFÉ.crate only in case",
                  "house (3 tracks) is not synced: it differs from House.crate only in case"}));
}

TEST(CollisionTest, ConflictRanksTheGroupAndKeepDropsEveryLoser) {
    WorkingPlan plan{
        {"house", files(2, "/a/")}, {"HOUSE", files(2, "/b/")}, {"House", files(4, "/c/")}};
    // Two folders feed the crate house, yet the conflict and the warning name just /m/house. HOUSE
    // has no folder here, so its entry carries nullopt.
    FolderMap folders{{"/m/house", "house"}, {"/m/house2", "house"}};
    ScriptedDecider decider(std::deque<CollisionAnswer>{CollisionAnswer{}});
    std::vector<std::string> warnings;
    resolve_case_collisions(plan, folders, &decider, &warnings);
    ASSERT_EQ(decider.asked.size(), 1u);
    // The winner comes with its track count, then the losers in rank order. Both have 2 tracks, so
    // HOUSE precedes house by code ('H' is 72, 'h' is 104).
    const CollisionConflict expected{
        "House", 4, {{"HOUSE", 2, std::nullopt}, {"house", 2, "/m/house"}}};
    EXPECT_EQ(decider.asked[0], expected);
    EXPECT_EQ(names(plan), std::vector<std::string>{"House"});
    // Asked or not, the crates left out are named with their folder, beside the kept one.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "house (2 tracks, in /m/house) is not synced: it differs from House.crate only "
                  "in case",
                  "HOUSE (2 tracks) is not synced: it differs from House.crate only in case"}));
}

TEST(CollisionTest, AnswersThatCannotBeCarriedOutKeepTheWinner) {
    // The answers name no crate, give no new name, repeat the old one, or use a blank, a
    // backslash, a line break or a text direction control character. The last asks for a folder
    // rename while the folder map is empty, so there is no folder to rename. Each must end like a
    // plain keep.
    for (const CollisionAnswer& answer :
         std::vector<CollisionAnswer>{{CollisionAction::skip},
                                      {CollisionAction::rename_crate, "house"},
                                      {CollisionAction::rename_crate, "house", ""},
                                      {CollisionAction::rename_crate, "house", "house"},
                                      {CollisionAction::rename_crate, "house", "   "},
                                      {CollisionAction::rename_crate, "house", "a\\b"},
                                      {CollisionAction::rename_crate, "house", "[DELETE] x\nb"},
                                      {CollisionAction::rename_crate, "house", "x\u202Eb"},
                                      {CollisionAction::rename_disk, "house", "x"}}) {
        WorkingPlan plan{{"House", files(2, "/a/")}, {"house", files(1, "/b/")}};
        FolderMap folders;
        ScriptedDecider decider({answer});
        resolve_case_collisions(plan, folders, &decider);
        EXPECT_EQ(names(plan), std::vector<std::string>{"House"})
            << answer.crate << " " << answer.new_name;
    }
}

TEST(CollisionTest, CrateRenamesAreRecordedAndAskedAgainWhileTheyCollide) {
    WorkingPlan plan{{"House", files(2, "/a/")}, {"house", files(1, "/b/")}};
    FolderMap folders;
    RenameMap renames;
    // HOUSE still collides with House, so a second question follows, and its answer must use the
    // crate's current name, HOUSE. The name house2 is free, which ends the loop.
    ScriptedDecider decider({{CollisionAction::rename_crate, "house", "HOUSE"},
                             {CollisionAction::rename_crate, "HOUSE", "house2"}});
    resolve_case_collisions(plan, folders, &decider, nullptr, &renames);
    EXPECT_EQ(decider.asked.size(), 2u);
    EXPECT_EQ(names(plan), (std::vector<std::string>{"House", "house2"}));
    EXPECT_EQ(*plan.find("house2"), files(1, "/b/"));
    // Each step is an entry of its own, not merged into house to house2, so a reader has to follow
    // the chain.
    EXPECT_EQ(renames, (RenameMap{{"house", "HOUSE"}, {"HOUSE", "house2"}}));
}

// The user's keep is asked once; the question comes back when the collision is another one: a
// new name joins it or another crate becomes the largest.
TEST(CollisionTest, AChosenKeepIsRememberedForTheSameCollisionOnly) {
    // The last field marks the keep as chosen by the user; without it nothing is remembered.
    const CollisionAnswer chosen_keep{CollisionAction::keep, "", "", true};
    struct Case {
        const char* name;
        WorkingPlan later;
        bool asked_again;
    };
    // Counts may change, as from 3 and 1 to 4 and 2, as long as the winner and the set of losers
    // stay the same. In the last case house leads 3 to 1, so the remembered keep for House no
    // longer applies.
    const std::vector<Case> cases{
        {"same", {{"House", files(3, "/a/")}, {"house", files(1, "/b/")}}, false},
        {"tracks changed", {{"House", files(4, "/a/")}, {"house", files(2, "/b/")}}, false},
        {"name joined",
         {{"House", files(3, "/a/")}, {"house", files(1, "/b/")}, {"HOUSE", files(1, "/c/")}},
         true},
        {"winner changed", {{"House", files(1, "/a/")}, {"house", files(3, "/b/")}}, true},
    };
    for (const Case& c : cases) {
        WorkingPlan plan{{"House", files(3, "/a/")}, {"house", files(1, "/b/")}};
        FolderMap folders;
        CollisionKeeps keeps;
        // Holds a second answer for the cases in which the question comes back.
        ScriptedDecider decider({chosen_keep, chosen_keep});
        resolve_case_collisions(plan, folders, &decider, nullptr, nullptr, &keeps);
        // Stored under the winner's name with the names of its losers, without track counts.
        EXPECT_EQ(keeps, (CollisionKeeps{{"House", {"house"}}})) << c.name;

        WorkingPlan later = c.later;
        resolve_case_collisions(later, folders, &decider, nullptr, nullptr, &keeps);
        EXPECT_EQ(decider.asked.size(), c.asked_again ? 2u : 1u) << c.name;
        // The loser is dropped even when the remembered keep spares the question.
        EXPECT_EQ(later.size(), 1u) << c.name;
    }

    // A default nobody chose (a time-out, the keep-larger setting) is asked again.
    WorkingPlan plan{{"House", files(3, "/a/")}, {"house", files(1, "/b/")}};
    FolderMap folders;
    CollisionKeeps keeps;
    // With an empty script the answer is the default one, not marked as chosen.
    ScriptedDecider decider({});
    resolve_case_collisions(plan, folders, &decider, nullptr, nullptr, &keeps);
    EXPECT_EQ(keeps, CollisionKeeps{});
}

TEST(CollisionTest, SkippingTheWinnerLeavesTheLosersForTheNextPass) {
    WorkingPlan plan{
        {"House", files(3, "/a/")}, {"house", files(2, "/b/")}, {"HOUSE", files(1, "/c/")}};
    FolderMap folders;
    // Skipping House (3 tracks) leaves house (2) against HOUSE (1), so the next pass asks with
    // house as the winner. Skipping HOUSE then leaves a single name and no third question.
    ScriptedDecider decider({{CollisionAction::skip, "House"}, {CollisionAction::skip, "HOUSE"}});
    resolve_case_collisions(plan, folders, &decider);
    ASSERT_EQ(decider.asked.size(), 2u);
    EXPECT_EQ(decider.asked[1].winner, "house");
    EXPECT_EQ(names(plan), std::vector<std::string>{"house"});
}

class FolderRenameTest : public ::testing::Test {
  protected:
    // Music/House in r1 has 2 tracks of its own and Music/house in r2 has 1, so the r1 crate wins.
    // Deep is a sub-crate of the loser, and house_x merely shares the start of its name.
    FolderRenameTest() {
        for (const char* file :
             {"r1/Music/House/a.mp3", "r1/Music/House/b.mp3", "r2/Music/house/c.mp3",
              "r2/Music/house/Deep/d.mp3", "r2/Music/house_x/e.mp3"}) {
            write_sized_file(dir / file, 60000);
        }
        // Track paths in the plan are relative to this music root, as in r2/Music/house_1/c.mp3.
        cfg.serato_subcrates = (dir / "Subcrates").string();  // music root: dir
        cfg.roots = {{(dir / "r1").string(), false}, {(dir / "r2").string(), false}};
    }

    TempDir dir;
    Config cfg = default_config();
};

TEST_F(FolderRenameTest, RenamesTheFolderAndCarriesSubCratesAlong) {
    // A new name given as a whole crate name renames the folder to its last segment.
    ScriptedDecider decider({{CollisionAction::rename_disk, "Music%%house", "Music%%house_1"}});
    const PlanResult result = build_plan_from_roots(cfg, &decider);
    // One question is enough, since the new name collides with nothing.
    EXPECT_EQ(decider.asked.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "r2/Music/house_1/Deep"));
    EXPECT_FALSE(std::filesystem::exists(dir / "r2/Music/house"));

    std::vector<std::string> crates;
    for (const auto& [name, tracks] : result.plan) crates.push_back(name);
    // Music%%house_x keeps its name: it begins with the text Music%%house but is not below that
    // crate, unlike Music%%house%%Deep.
    EXPECT_EQ(crates, (std::vector<std::string>{"Music%%House", "Music%%house_x", "Music%%house_1",
                                                "Music%%house_1%%Deep"}));
    // The plan must hold the paths after the move, because the old ones no longer exist.
    EXPECT_EQ(*result.plan.find("Music%%house_1"),
              std::vector<std::string>{"r2/Music/house_1/c.mp3"});
    EXPECT_EQ(*result.plan.find("Music%%house_1%%Deep"),
              std::vector<std::string>{"r2/Music/house_1/Deep/d.mp3"});
}

TEST_F(FolderRenameTest, RefusedFolderRenamesChangeNothingOnDiskAndKeepTheWinner) {
    // A change of case only would be refused on Windows, where it names the same folder.
    for (const char* new_name : {"", "house_x", "../house_1", "..", "a/b", " ", "a\\b", "a\tb"}) {
        ScriptedDecider decider({{CollisionAction::rename_disk, "Music%%house", new_name}});
        const PlanResult result = build_plan_from_roots(cfg, &decider);
        EXPECT_TRUE(std::filesystem::is_directory(dir / "r2/Music/house")) << new_name;
        EXPECT_FALSE(std::filesystem::exists(dir / "r2/house_1")) << new_name;
        EXPECT_FALSE(result.plan.contains("Music%%house")) << new_name;
        // Losing drops the crate house alone. Its sub-crate Deep has no counterpart differing in
        // case, so it stays in the plan.
        EXPECT_TRUE(result.plan.contains("Music%%house%%Deep")) << new_name;
        EXPECT_TRUE(result.plan.contains("Music%%House")) << new_name;
    }
}

}  // namespace
}  // namespace tarvel
