/*
 * Runs merge_duplicates on crate files in a temporary library and checks what it leaves on disk,
 * in the state and in the log. Crates are written by hand or built by a sync from audio files. The
 * state links the steps: the merge records removals from owned crates in its exclusions, the next
 * sync leaves those tracks out of its plan, and a restore brings back the exclusions kept with its
 * snapshot. The order of calls matters, since a sync's snapshot shows the folder as it was before
 * that sync changed the crates.
 */
#include "engine/merge.hpp"

#include <gtest/gtest.h>

#include "engine/crates.hpp"
#include "engine/snapshots.hpp"
#include "engine/sync/session.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using Paths = std::vector<std::string>;

// Members are built in the order they are declared and before the constructor body runs: folder
// needs dir, and the body needs folder and cfg. The exclusions of a fresh state are unset, which
// is not the same as empty.
class MergeDuplicates : public ::testing::Test {
  protected:
    MergeDuplicates() {
        cfg.serato_subcrates = folder.string();
        cfg.extras["snapshots_dir"] = (dir / "builds").string();  // the syncs' snapshots
        fs::create_directories(folder);
    }

    void add_crate(const std::string& fname, const Paths& paths) {
        write_file(folder / fname, build_crate_bytes(paths));
    }
    Paths crate(const std::string& fname) const { return read_crate_paths(folder / fname); }
    // An audio file under the temporary folder, big enough for the plan.
    void add_track(const std::string& path) const {
        // The plan takes files from 50000 bytes up and skips one of 49999, so a tiny file would
        // not reach a crate.
        testing::write_sized_file(dir / path, 60000);
    }
    // Runs a whole mirror sync. The report comes from the preparation and tells what was planned;
    // apply_sync then changes the crates and the state.
    PlanReport sync() {
        const PreparedSync prepared = prepare_sync(cfg, state, nullptr);
        apply_sync(cfg, prepared, state, SyncMode::mirror, nullptr, nullptr);
        return prepared.report;
    }
    // The stored path of a track, as the crates hold it.
    std::string stored(const std::string& fname, const std::string& file_name) const {
        for (const std::string& path : crate(fname)) {
            // The slash makes the whole file name count: without it "a.mp3" would also match a
            // path ending in "extra.mp3".
            if (path.ends_with("/" + file_name)) return path;
        }
        ADD_FAILURE() << file_name << " is not in " << fname;
        return "";
    }

    TempDir dir;
    fs::path folder = dir / "_Serato_/Subcrates";
    Config cfg = default_config();
    AppState state;
    LogCapture log;
};

TEST_F(MergeDuplicates, RemovesEveryOccurrenceAndDeletesEmptiedCrates) {
    // Paths are matched with case counting: both copies of a.mp3 go, while A.MP3 is another track
    // and stays.
    add_crate("House.crate", {"a.mp3", "b.mp3", "a.mp3", "A.MP3"});
    add_crate("Deep.crate", {"a.mp3", "c.mp3", "a.mp3"});
    add_crate("Techno.crate", {"t.mp3"});
    write_file(dir / "Music/a.mp3", "audio");
    state.manifest = {"Deep.crate", "House.crate", "Techno.crate"};

    // Deep loses all three entries, and with them its file and its place in the manifest. Absent
    // has no crate file and is passed over without a warning.
    merge_duplicates(cfg, state,
                     {{"House", {"a.mp3"}}, {"Deep", {"a.mp3", "c.mp3"}}, {"Absent", {"a.mp3"}}});

    EXPECT_EQ(crate("House.crate"), (Paths{"b.mp3", "A.MP3"}));
    EXPECT_FALSE(fs::exists(folder / "Deep.crate"));
    EXPECT_EQ(crate("Techno.crate"), Paths{"t.mp3"});
    EXPECT_EQ(state.manifest, (Paths{"House.crate", "Techno.crate"}));
    EXPECT_EQ(read_file(dir / "Music/a.mp3"), "audio");
    EXPECT_EQ(log.text(), "");
}

TEST_F(MergeDuplicates, RewritesANamedCrateWithTheDefaultColumnsEvenWhenNothingGoes) {
    // The single narrow column makes a rewrite show in the bytes even though the only track stays.
    const std::vector<CrateColumn> narrow = {{"song", "10"}};
    write_file(folder / "House.crate", build_crate({"a.mp3"}, narrow));

    merge_duplicates(cfg, state, {{"House", {"other.mp3"}}});

    EXPECT_EQ(read_file(folder / "House.crate"), build_crate_bytes({"a.mp3"}));
}

// A removal is recorded only for crates in the manifest. The record outlives the crate: Gone loses
// its file, manifest entry and root entry, but its exclusion stays. The two crates outside the
// manifest are edited or deleted just the same, without a record.
TEST_F(MergeDuplicates, RemembersRemovalsFromOwnedCratesAndLeavesTheUsersCratesTheirs) {
    add_crate("House.crate", {"a.mp3", "b.mp3"});
    add_crate("Gone.crate", {"a.mp3"});
    add_crate("Made in Serato.crate", {"a.mp3", "c.mp3"});
    add_crate("Mine Too.crate", {"a.mp3"});
    state.manifest = {"Gone.crate", "House.crate"};
    state.crate_roots = {{"Gone.crate", "/music"}, {"House.crate", "/music"}};

    merge_duplicates(cfg, state,
                     {{"House", {"a.mp3"}},
                      {"Gone", {"a.mp3"}},
                      {"Made in Serato", {"a.mp3"}},
                      {"Mine Too", {"a.mp3"}}});

    EXPECT_EQ(state.manifest, Paths{"House.crate"});
    EXPECT_EQ(state.crate_roots, (TextMap{{"House.crate", "/music"}}));
    EXPECT_EQ(state.exclusions, (TrackExclusions{{"House", {"a.mp3"}}, {"Gone", {"a.mp3"}}}));
    EXPECT_EQ(crate("Made in Serato.crate"), Paths{"c.mp3"});
    EXPECT_FALSE(fs::exists(folder / "Mine Too.crate"));
}

TEST_F(MergeDuplicates, TouchesOnlyCratesOfTheExactName) {
    const std::string upper = build_crate({"a.mp3"}, {{"song", "10"}});
    write_file(folder / "LOUD.CRATE", upper);
    state.manifest = {"LOUD.CRATE"};

    merge_duplicates(cfg, state, {{"LOUD", {"a.mp3"}}});

    EXPECT_EQ(read_file(folder / "LOUD.CRATE"), upper);
    EXPECT_EQ(state.exclusions, std::nullopt);
}

// The removal holds across syncs: the plan leaves the track out of Tarvel's crate, and the
// user's own crate, not owned for the merge, is never taken for a stale one.
TEST_F(MergeDuplicates, RemovedTracksStayOutOfLaterSyncsUntilBroughtBack) {
    for (const char* track : {"House/a.mp3", "House/b.mp3", "Deep/a.mp3", "Deep/d.mp3"})
        add_track(std::string("Music/") + track);
    cfg.roots = {{(dir / "Music").string(), false}};
    sync();
    const Paths deep = crate("Deep.crate");
    ASSERT_EQ(deep.size(), 2u);
    // Mine.crate shares a track with Deep but is not in the manifest, so the mirror sync neither
    // refills nor deletes it.
    add_crate("Mine.crate", {deep[0], "elsewhere.mp3"});

    merge_duplicates(cfg, state, {{"Deep", {deep[0]}}, {"Mine", {deep[0]}}});
    const PlanReport again = sync();

    // Deep on disk already equals the plan without deep[0]. If the plan ignored the removal, Deep
    // would show up under update.
    EXPECT_TRUE(again.update.empty() && again.create.empty() && again.delete_.empty());
    EXPECT_EQ(crate("Deep.crate"), Paths{deep[1]});
    EXPECT_EQ(crate("Mine.crate"), Paths{"elsewhere.mp3"});
    EXPECT_EQ(state.manifest, (Paths{"Deep.crate", "House.crate"}));

    include_tracks(state, "Deep", {deep[0]});
    sync();
    EXPECT_EQ(crate("Deep.crate"), deep);
    // Bringing back the last removed track leaves an empty set, not an unset one.
    EXPECT_EQ(state.exclusions, TrackExclusions{});
}

// Each snapshot keeps the removals of its time: a restore to before a removal lets the next
// sync put the track back, a restore to after it keeps the track out.
TEST_F(MergeDuplicates, ARestoreGivesBackTheRemovalsOfItsSnapshot) {
    for (const char* track : {"Music/House/a.mp3", "Music/House/b.mp3"}) add_track(track);
    cfg.roots = {{(dir / "Music").string(), false}};
    sync();
    add_track("Music/House/c.mp3");
    sync();  // build 2 holds House as {a, b}, nothing removed
    const std::string a = stored("House.crate", "a.mp3");
    merge_duplicates(cfg, state, {{"House", {a}}});
    add_track("Music/House/d.mp3");
    sync();  // build 3 holds House without a, which is removed
    // The merge takes no snapshot of its own: three syncs make three builds, and the restores
    // below rely on these numbers.
    ASSERT_EQ(state.snapshots.back().build, 3);
    const Paths without_a = crate("House.crate");
    ASSERT_EQ(without_a.size(), 3u);

    // Build 2 comes with an empty set of removals, so the next sync puts a back and House has a,
    // b, c and d.
    restore_snapshot(cfg, state, std::int64_t{2});
    EXPECT_EQ(state.exclusions, TrackExclusions{});
    sync();
    EXPECT_EQ(crate("House.crate").size(), 4u);

    // Build 3 holds House as {b, c} with a removed, so the sync after it adds only d.
    restore_snapshot(cfg, state, std::int64_t{3});
    EXPECT_EQ(state.exclusions, (TrackExclusions{{"House", {a}}}));
    sync();
    EXPECT_EQ(crate("House.crate"), without_a);
}

// A restore cut short once its files were in place is finished by the next run, removals
// included.
TEST_F(MergeDuplicates, ARestoreFinishedByTheNextRunGivesBackTheRemovalsOfItsSnapshot) {
    for (const char* track : {"Music/House/a.mp3", "Music/House/b.mp3"}) add_track(track);
    cfg.roots = {{(dir / "Music").string(), false}};
    sync();
    add_track("Music/House/c.mp3");
    sync();  // build 2: nothing removed
    merge_duplicates(cfg, state, {{"House", {stored("House.crate", "a.mp3")}}});
    const TrackExclusions removed = *state.exclusions;

    std::optional<AppState> saved;
    // Stands in for saving the state. The first call keeps a copy and the second throws, so the
    // restore ends with its files in place but its final state unsaved. From then on only the copy
    // counts, as it is what the next run would start from.
    const auto killed_after_the_files = [&](const AppState& now) {
        if (saved) throw std::runtime_error("killed");
        saved = now;  // the safety snapshot on record, the folder not yet changed
    };
    EXPECT_THROW(restore_snapshot(cfg, state, std::int64_t{2}, killed_after_the_files),
                 std::runtime_error);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->exclusions, removed);

    EXPECT_TRUE(finish_interrupted_restore(cfg, *saved, {}));
    EXPECT_EQ(saved->exclusions, TrackExclusions{});
    EXPECT_EQ(saved->manifest, Paths{"House.crate"});
}

// Snapshots recorded before the removals were kept with them: the removals of now stay, but
// for the tracks the restored crates hold, which were taken out after the snapshot.
TEST_F(MergeDuplicates, ASnapshotWithoutRemovalsKeepsThoseItsCratesDoNotHold) {
    for (const char* track : {"Music/House/a.mp3", "Music/House/b.mp3", "Music/Deep/d.mp3",
                              "Music/Deep/e.mp3"}) {
        add_track(track);
    }
    cfg.roots = {{(dir / "Music").string(), false}};
    sync();
    const std::string d = stored("Deep.crate", "d.mp3");
    merge_duplicates(cfg, state, {{"Deep", {d}}});
    add_track("Music/House/c.mp3");
    sync();  // build 2: Deep without d, House as {a, b}
    const std::string a = stored("House.crate", "a.mp3");
    merge_duplicates(cfg, state, {{"House", {a}}});
    // An unset value says nothing about removals, while an empty set would say there were none.
    for (SnapshotEntry& entry : state.snapshots) entry.exclusions.reset();

    // The restored House holds a again, so that removal is dropped; the restored Deep lacks d, so
    // that one stays. The sync then gives House a, b and c, and Deep only e.
    restore_snapshot(cfg, state, std::int64_t{2});
    EXPECT_EQ(state.exclusions, (TrackExclusions{{"Deep", {d}}}));
    sync();
    EXPECT_EQ(crate("House.crate").size(), 3u);
    EXPECT_EQ(crate("Deep.crate").size(), 1u);
}

// What the plan shows to be gone leaves the exclusions at the sync; what a folder that can't
// be read may still hold stays out.
TEST_F(MergeDuplicates, StaleRemovalsAreDroppedAtTheSync) {
    for (const char* track : {"Music/House/a.mp3", "Music/House/b.mp3", "Music/House/c.mp3",
                              "Music/Deep/d.mp3", "Music/Deep/e.mp3", "Extra/Techno/t.mp3",
                              "Extra/Techno/u.mp3"}) {
        add_track(track);
    }
    cfg.roots = {{(dir / "Music").string(), false}, {(dir / "Extra").string(), false}};
    sync();
    // The stored paths have to be read before the merge, since stored() fails on a track that has
    // left its crate.
    const std::string a = stored("House.crate", "a.mp3");
    const std::string b = stored("House.crate", "b.mp3");
    const std::string t = stored("Techno.crate", "t.mp3");
    const std::string d = stored("Deep.crate", "d.mp3");
    merge_duplicates(cfg, state, {{"House", {a, b}}, {"Deep", {d}}, {"Techno", {t}}});

    // The root Music can still be read, so a and d are known to be gone and their removals are
    // dropped, while b is still on disk and keeps its own. Extra cannot be read at all, which
    // proves nothing about t, so its removal stays and still holds once the folder is back.
    fs::remove(dir / "Music/House/a.mp3");
    fs::remove_all(dir / "Music/Deep");
    fs::rename(dir / "Extra", dir / "Extra away");
    sync();
    EXPECT_EQ(state.exclusions, (TrackExclusions{{"House", {b}}, {"Techno", {t}}}));

    fs::rename(dir / "Extra away", dir / "Extra");
    sync();
    EXPECT_EQ(crate("Techno.crate"), Paths{stored("Techno.crate", "u.mp3")});
    EXPECT_EQ(state.exclusions, (TrackExclusions{{"House", {b}}, {"Techno", {t}}}));
}

// The manifest keeps a crate that has no file, and the missing folder is not created.
TEST_F(MergeDuplicates, DoesNothingWithoutTheSubcratesFolder) {
    cfg.serato_subcrates = (dir / "missing").string();
    state.manifest = {"Kept.crate"};

    merge_duplicates(cfg, state, {{"Kept", {"a.mp3"}}});

    EXPECT_EQ(state.manifest, Paths{"Kept.crate"});
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(MergeDuplicates, LeavesACrateItCannotReadAsItWas) {
    // A track path of an odd number of bytes is no UTF-16 text.
    const std::string damaged =
        build_crate_bytes({"a.mp3"}) + make_record("otrk", make_record("ptrk", "abc"));
    write_file(folder / "Broken.crate", damaged);
    state.manifest = {"Broken.crate"};

    merge_duplicates(cfg, state, {{"Broken", {"a.mp3"}}});

    EXPECT_EQ(read_file(folder / "Broken.crate"), damaged);
    EXPECT_EQ(state.manifest, Paths{"Broken.crate"});
    EXPECT_EQ(state.exclusions, std::nullopt);
    EXPECT_NE(log.text().find("tarvel.duplicates: duplicate merge: cannot read Broken.crate"),
              std::string::npos);
}

// The merge replaces the folder entry instead of writing through the link: Kept becomes a regular
// file holding only b.mp3, the link Emptied goes, and both targets keep their tracks.
TEST_F(MergeDuplicates, ReplacesOrRemovesALinkNamedLikeACrateButNotItsTarget) {
    if (!testing::symlinks_supported()) GTEST_SKIP() << testing::NO_SYMLINKS;
    const fs::path outside = dir / "elsewhere";
    write_file(outside / "kept.crate", build_crate_bytes({"a.mp3", "b.mp3"}));
    write_file(outside / "emptied.crate", build_crate_bytes({"a.mp3"}));
    fs::create_symlink(outside / "kept.crate", folder / "Kept.crate");
    fs::create_symlink(outside / "emptied.crate", folder / "Emptied.crate");
    state.manifest = {"Emptied.crate", "Kept.crate"};

    merge_duplicates(cfg, state, {{"Kept", {"a.mp3"}}, {"Emptied", {"a.mp3"}}});

    EXPECT_FALSE(fs::is_symlink(folder / "Kept.crate"));
    EXPECT_EQ(crate("Kept.crate"), Paths{"b.mp3"});
    // symlink_status looks at the link itself; a plain exists follows it and would miss a link
    // whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "Emptied.crate")));
    EXPECT_EQ(read_crate_paths(outside / "kept.crate"), (Paths{"a.mp3", "b.mp3"}));
    EXPECT_EQ(read_crate_paths(outside / "emptied.crate"), Paths{"a.mp3"});
    EXPECT_EQ(state.manifest, Paths{"Kept.crate"});
}

// The first failure must not stop the merge, so both crates get a warning. A removal that could
// not be written is not recorded either, or later syncs would leave out tracks the user still sees
// in the crates.
TEST_F(MergeDuplicates, WarnsAndGoesOnWhenACrateCannotBeRewritten) {
    // A file in the way of the staging folder: no crate can be rewritten.
    add_crate("First.crate", {"a.mp3", "b.mp3"});
    add_crate("Next.crate", {"a.mp3", "b.mp3"});
    testing::write_file(folder / ".tarvel-staging", "in the way");
    state.manifest = {"First.crate", "Next.crate"};

    merge_duplicates(cfg, state, {{"First", {"a.mp3"}}, {"Next", {"a.mp3"}}});

    for (const std::string fname : {"First.crate", "Next.crate"}) {
        EXPECT_EQ(crate(fname), (Paths{"a.mp3", "b.mp3"}));
        EXPECT_NE(log.text().find("duplicate merge: cannot rewrite " + fname + ": "),
                  std::string::npos);
    }
    EXPECT_EQ(testing::read_file(folder / ".tarvel-staging"), "in the way");
    EXPECT_EQ(state.manifest->size(), 2u);
    EXPECT_EQ(state.exclusions, std::nullopt);
}

}  // namespace
}  // namespace tarvel
