/*
 * Checks both halves of a sync's report: a tally that sorts each crate step into created, updated,
 * deleted or failed names, and the sentence built from those lists. The first test feeds hand-made
 * lists to describe_changes; the second drives SyncTally through on_crate and compares the lists
 * it gathered. The tally also hands each step to the observer behind it.
 */
#include "engine/sync/summary.hpp"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

TEST(SyncSummary, SaysWhatChangedByNameFailuresFirst) {
    struct Case {
        SyncChanges changes;
        std::string expected;
    };
    // The braces hold created, updated, deleted and failed crates, in that order. Four names are
    // written out, while six become the first three and "3 more". Only the first clause gets a
    // capital, and failed writes come before failed deletions even when X, a failed deletion, is
    // listed first.
    const std::vector<Case> cases{
        {{}, ""},
        {{{"House%%Deep"}, {"Techno"}, {"Old Stuff"}, {}},
         "Created House%%Deep, updated Techno; deleted Old Stuff"},
        {{{}, {"Techno"}, {}, {}}, "Updated Techno"},
        {{{"A", "B"}, {}, {}, {}}, "Created A and B"},
        {{{"A", "B", "C", "D"}, {}, {}, {}}, "Created A, B, C and D"},
        {{{"A", "B", "C", "D", "E", "F"}, {}, {}, {}}, "Created A, B, C and 3 more"},
        {{{"A"}, {"B"}, {}, {{"Techno", "No space left on device"}}},
         "1 crate could not be written: Techno.crate — No space left on device; created A, "
         "updated B"},
        {{{}, {"Deep"}, {}, {{"House", "Operation not permitted"}}},
         "1 crate could not be written: House.crate — Operation not permitted; updated Deep"},
        {{{},
          {},
          {},
          {{"X", "Permission denied", CrateAction::remove_failed},
           {"Y", "Read-only file system"},
           {"Z", "Read-only file system"}}},
         "2 crates could not be written: Y.crate — Read-only file system and Z.crate — "
         "Read-only file system; 1 crate could not be deleted: X.crate — Permission denied"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_changes(c.changes), c.expected);
}

TEST(SyncSummary, TallyNamesWhatTheApplyDidAndPassesStepsOn) {
    struct Recorder : SyncObserver {
        std::vector<std::string> fnames;
        void on_crate(const std::string& fname, CrateAction, std::int64_t, std::int64_t,
                      std::int64_t, const std::string&) override {
            fnames.push_back(fname);
        }
    } next;
    SyncTally tally(&next);
    tally.on_crate("House%%Deep.crate", CrateAction::create, 3, 1, 4, "");
    // A skipped crate enters none of the lists but is still passed on, which is why the recorder
    // ends with four names.
    tally.on_crate("Techno.crate", CrateAction::skip, 3, 2, 4, "");
    tally.on_crate("Trance.crate", CrateAction::write_failed, 3, 3, 4, "denied");
    tally.on_crate("Old.crate", CrateAction::remove, 0, 4, 4, "");
    // The tally drops ".crate" from the names; the sentence adds it back for failures only.
    EXPECT_EQ(tally.changes, (SyncChanges{{"House%%Deep"}, {}, {"Old"}, {{"Trance", "denied"}}}));
    EXPECT_TRUE(tally.changes.changed_anything());
    EXPECT_EQ(next.fnames.size(), 4u);
    EXPECT_TRUE(SyncChanges{}.empty());
}

}  // namespace
}  // namespace tarvel
