/*
 * Checks that the bus hands over posted records without loss and in each poster's order, and that
 * the observer and the log hook turn their calls into such records. The tests post, take
 * everything with drain(), which leaves the bus empty, and compare the result with an expected
 * list. Those comparisons rest on the events' own equality, which has a test here too.
 */
#include "core/events.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "engine/crates.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(EventBusTest, DrainingAnEmptyBusGivesNothing) {
    EventBus bus;
    EXPECT_TRUE(bus.drain().empty());
}

TEST(EventBusTest, OnePostersRecordsComeOutOfOneDrainInOrder) {
    EventBus bus;
    std::vector<Event> posted{ShowWindow{}, SyncStarted{3}, SyncFinished{"", "sync failed"}};
    // Numbered records make a gap or a swap visible. With the three before them, 203 have to come
    // out of a single drain.
    for (int build = 1; build <= 200; ++build) posted.push_back(Restored{build});
    for (const Event& event : posted) bus.post(event);

    EXPECT_EQ(bus.drain(), posted);
    EXPECT_TRUE(bus.drain().empty());
}

TEST(EventBusTest, ConcurrentPostersLoseNothingAndKeepTheirOwnOrder) {
    constexpr int posters = 4;
    constexpr int per_poster = 2000;
    EventBus bus;
    std::vector<std::thread> threads;
    for (int poster = 0; poster < posters; ++poster) {
        threads.emplace_back([&bus, poster] {
            for (int i = 0; i < per_poster; ++i) {
                // The name carries the poster's number and the index its running count, so that
                // each drained record tells where it belongs.
                bus.post(
                    CrateStatus{std::to_string(poster), CrateAction::create, 0, i, per_poster});
            }
        });
    }

    // Drains while the posters are still at work, as the window's timer does.
    std::map<std::string, std::vector<std::int64_t>> received;
    std::size_t count = 0;
    // Ends at 4 * 2000 = 8000 records and not when the posters finish. A drain that finds nothing
    // just leads to another round.
    while (count < posters * per_poster) {
        for (const Event& event : bus.drain()) {
            const auto& status = std::get<CrateStatus>(event);
            received[status.fname].push_back(status.index);
            ++count;
        }
    }
    for (auto& thread : threads) thread.join();

    EXPECT_TRUE(bus.drain().empty());
    ASSERT_EQ(received.size(), std::size_t{posters});
    std::vector<std::int64_t> in_order(per_poster);
    for (int i = 0; i < per_poster; ++i) in_order[i] = i;
    // Order is checked within each poster only, since the records of different threads may mix in
    // whatever way. A record delivered twice would break the match as well.
    for (const auto& [poster, indexes] : received) EXPECT_EQ(indexes, in_order) << poster;
}

TEST(EventBusTest, RecordsCompareByEveryField) {
    const CrateStatus status{"A.crate", CrateAction::write_failed, 0, 2, 3, "denied"};
    EXPECT_EQ(Event{status},
              Event{(CrateStatus{"A.crate", CrateAction::write_failed, 0, 2, 3, "denied"})});
    // Differs in the error text alone, the last field.
    EXPECT_NE(Event{status},
              Event{(CrateStatus{"A.crate", CrateAction::write_failed, 0, 2, 3, ""})});
    // Neither has a field set here, so it is the type that tells them apart.
    EXPECT_NE(Event{ShowWindow{}}, Event{ChangesDetected{}});
    EXPECT_EQ((PlanReady{1, {}, {"w"}, PlanPurpose::sync}),
              (PlanReady{1, {}, {"w"}, PlanPurpose::sync}));
    EXPECT_NE((PlanReady{1, {}, {}, PlanPurpose::preview}),
              (PlanReady{1, {}, {}, PlanPurpose::sync}));
    EXPECT_NE((PlanReady{1, {}, {}, PlanPurpose::sync}), (PlanReady{0, {}, {}, PlanPurpose::sync}));
}

TEST(BusObserverTest, ApplyingAPlanPostsOneCrateStatusPerStep) {
    TempDir dir;
    ScopedEnv appdata{"APPDATA", (dir / "app").string()};
    Config cfg = default_config();
    cfg.serato_subcrates = (dir / "_Serato_" / "Subcrates").string();
    write_file(dir / "_Serato_" / "Subcrates" / "Old.crate", build_crate_bytes({"old.mp3"}));
    AppState state;
    // Names Old.crate as one of the application's own crates. The plan doesn't contain it, so
    // applying the plan removes it as stale.
    state.manifest = {"Old.crate"};
    // One planned crate and one stale crate make two steps: House.crate is 1 of 2 with 2 tracks,
    // Old.crate is 2 of 2 with 0.
    const CratePlan plan{{"House", {"a.mp3", "b.mp3"}}};

    EventBus bus;
    BusObserver observer(bus);
    apply_plan(cfg, plan, state, false, &observer);

    // The stale crate counts after the plan's crates and has no tracks.
    EXPECT_EQ(bus.drain(),
              (std::vector<Event>{CrateStatus{"House.crate", CrateAction::create, 2, 1, 2, ""},
                                  CrateStatus{"Old.crate", CrateAction::remove, 0, 2, 2, ""}}));

    // Called directly because no write failed above; the error text has to arrive in the event
    // unchanged.
    observer.on_crate("Bad.crate", CrateAction::write_failed, 4, 1, 1, "Permission denied");
    EXPECT_EQ(bus.drain(), std::vector<Event>{(CrateStatus{"Bad.crate", CrateAction::write_failed,
                                                           4, 1, 1, "Permission denied"})});
}

TEST(BusLogHookTest, PostsEachRecordAsALogLine) {
    EventBus bus;
    auto hook = bus_log_hook(bus);
    hook("14:05:09", "WARNING", "case-insensitive crate name collision");
    hook("14:05:10", "INFO", "sync done");
    EXPECT_EQ(
        bus.drain(),
        (std::vector<Event>{LogLine{"14:05:09", "WARNING", "case-insensitive crate name collision"},
                            LogLine{"14:05:10", "INFO", "sync done"}}));
}

}  // namespace
}  // namespace tarvel
