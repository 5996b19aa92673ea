#include "engine/sync/summary.hpp"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

TEST(SyncSummary, SaysWhatChangedByNameFailuresFirst) {
    struct Case {
        SyncChanges changes;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{}, ""},
        {{{"House%%Deep"}, {"Techno"}, {"Old Stuff"}, {}},
         "Created House%%Deep, updated Techno; deleted Old Stuff"},
        {{{}, {"Techno"}, {}, {}}, "Updated Techno"},
        {{{"A", "B"}, {}, {}, {}}, "Created A and B"},
        {{{"A", "B", "C", "D"}, {}, {}, {}}, "Created A, B, C and D"},
        {{{"A", "B", "C", "D", "E", "F"}, {}, {}, {}}, "Created A, B, C and 3 more"},
        {{{"A"}, {"B"}, {}, {{"Techno", "No space left on device"}}},
         "Could not change Techno; created A, updated B"},
        {{{}, {}, {}, {{"X", "denied"}}}, "Could not change X"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_changes(c.changes), c.expected);
}

TEST(SyncSummary, TallyNamesWhatTheApplyDidAndPassesStepsOn) {
    struct Recorder : SyncObserver {
        std::vector<std::string> actions;
        void on_crate(const std::string& fname, const std::string& action, std::int64_t,
                      std::int64_t, std::int64_t, const std::string&) override {
            actions.push_back(action + " " + fname);
        }
    } next;
    SyncTally tally(&next);
    tally.on_crate("House%%Deep.crate", "create", 3, 1, 4, "");
    tally.on_crate("Techno.crate", "skip", 3, 2, 4, "");
    tally.on_crate("Trance.crate", "error", 3, 3, 4, "denied");
    tally.on_crate("Old.crate", "delete", 0, 4, 4, "");
    EXPECT_EQ(tally.changes, (SyncChanges{{"House%%Deep"}, {}, {"Old"}, {{"Trance", "denied"}}}));
    EXPECT_TRUE(tally.changes.changed_anything());
    EXPECT_EQ(next.actions.size(), 4u);
    EXPECT_TRUE(SyncChanges{}.empty());
}

}  // namespace
}  // namespace tarvel
