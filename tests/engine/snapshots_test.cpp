/*
 * Exercises taking, numbering, pruning, counting and restoring snapshots of a Subcrates folder on
 * real files in a temporary directory. A base fixture holds the config and one AppState that the
 * engine calls update, so the order of writes, takes and restores within a test decides the build
 * numbers and what counts as newest. Outcomes are judged mainly by comparing whole folder trees,
 * together with the state's manifest and the captured log. A derived fixture starts from two
 * snapshots with different owned crates and follows that ownership through records beside the
 * archives, the saved state file and builds found only on disk.
 */
#include "engine/snapshots.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "engine/crates.hpp"
#include "engine/json_text.hpp"
#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

const std::string kData = TARVEL_TEST_DATA;

// Everything under a folder: files with their bytes, folders as "/", links as "-> target".
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> found;
    // A root that does not exist gives an empty map instead of an exception, so a test can compare
    // a builds folder that has not been created yet.
    if (!fs::exists(fs::symlink_status(root))) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        // The status is that of the entry itself, not of what a link points to. The link test
        // therefore has to come before the file branch, or a link would be recorded with its
        // target's bytes.
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            found[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(status)) {
            // A plain slash keeps a folder distinct from an empty file, whose value is the empty
            // string.
            found[name] = "/";
        } else {
            found[name] = read_file(entry.path());
        }
    }
    return found;
}

// The output of a shell command, or nothing when it failed.
std::optional<std::string> run(const std::string& command) {
    // The deleter closes the pipe only if the function leaves early, for example when appending
    // throws. On the normal path the pointer is released first.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return std::nullopt;
    std::string out;
    char chunk[512];
    // Appending by count and not as a C string keeps zero bytes, which the comparison with a
    // crate's raw bytes depends on.
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get()))
        out.append(chunk, n);
    // The exit status comes only from pclose, so the pointer is released and closed by hand;
    // leaving it owned would close the pipe twice. Any status other than zero discards the output.
    if (::pclose(pipe.release()) != 0) return std::nullopt;
    return out;
}

// Members are public because some tests hand the fixture to lambdas as a plain Snapshots
// reference, through which a derived test class could not reach protected members.
class Snapshots : public ::testing::Test {
  public:
    Snapshots() {
        // Both folders are only named here, not created, so a test that writes nothing starts
        // without a Subcrates folder and without a builds folder.
        cfg.serato_subcrates = path_text(subcrates);
        cfg.extras["snapshots_dir"] = path_text(builds);
    }

    void write(const std::string& name, const std::string& bytes) {
        write_file(subcrates / name, bytes);
    }

    // Throws when no snapshot was taken, which fails the test. As an unchanged folder yields none,
    // a test has to change a file, the owners of tracks left out or the like before calling this
    // again.
    fs::path take() { return snapshot_subcrates(cfg, state).value(); }

    // A snapshot entry for an archive copied from the test data.
    void add_fixture_snapshot(std::int64_t build, const std::string& fixture) {
        // The archive goes where a snapshot of that number would have put it, but no owned.json is
        // written beside it, so a restore finds no ownership record.
        const fs::path archive = build_path(cfg, build) / "Subcrates.zip";
        fs::create_directories(archive.parent_path());
        fs::copy_file(kData + "/" + fixture, archive);
        state.snapshots.push_back({build, "2024-01-02 03:04:05", path_text(archive)});
    }

    std::vector<std::int64_t> builds_listed() const {
        std::vector<std::int64_t> numbers;
        for (const SnapshotEntry& entry : state.snapshots) numbers.push_back(entry.build);
        return numbers;
    }

    // Has to stay ahead of the two paths, since members are initialised in the order of
    // declaration and both paths are built from it.
    testing::TempDir dir;
    fs::path subcrates = dir / "Music/_Serato_/Subcrates";
    fs::path builds = dir / "builds";
    Config cfg;
    AppState state;
};

TEST_F(Snapshots, BuildsFolderAndNumbers) {
    // The default builds folder is derived from APPDATA; a snapshots_dir in the extras replaces
    // it, as the two builds_dir checks show.
    const testing::ScopedEnv appdata("APPDATA", path_text(dir / "appdata"));
    EXPECT_EQ(builds_dir(Config{}), dir / "appdata/Tarvel Pro/builds");
    EXPECT_EQ(builds_dir(cfg), builds);
    // Numbers are padded to at least four digits and never cut: 1 becomes 0001, while 12345 keeps
    // all five.
    EXPECT_EQ(build_path(cfg, 1), builds / "0001");
    EXPECT_EQ(build_path(cfg, 42), builds / "0042");
    EXPECT_EQ(build_path(cfg, 12345), builds / "12345");
    EXPECT_EQ(next_build_number(cfg), 1);  // no builds folder yet
}

TEST_F(Snapshots, NextNumberIsOneAboveTheHighestAllDigitName) {
    fs::create_directories(builds / "0003");
    fs::create_directories(builds / "abc");
    fs::create_directories(builds / "12a");
    // A plain file counts as well as a folder. The candidates are 3 and 7, so the next number is
    // 8; had 12a been read as 12, it would be 13.
    write_file(builds / "7", "");
    EXPECT_EQ(next_build_number(cfg), 8);

    // Taking a snapshot uses the same rule, so the first entry in an empty state can still be
    // build 8.
    write("a.crate", build_crate_bytes({"x.mp3"}));
    EXPECT_EQ(take(), builds / "0008/Subcrates.zip");
    EXPECT_EQ(builds_listed(), std::vector<std::int64_t>{8});
}

TEST_F(Snapshots, ArchiveHoldsTheRegularFilesUnderTheirBareNames) {
    // The test needs a real link in the folder, so it is skipped as a whole where links cannot be
    // made.
    if (!testing::symlinks_supported()) GTEST_SKIP() << testing::NO_SYMLINKS;
    const std::string crate = build_crate_bytes({"House/a.mp3", "House/b.mp3"});
    write("House.crate", crate);
    write("notes.txt", "not a crate");
    write("sub/inner.crate", "in a sub-folder");
    // Neither the sub-folder nor the staging folder is entered: archive members are bare names
    // from the top level only. A crate whose name merely resembles a temporary is an ordinary file
    // and is kept.
    write(".tarvel-staging/0123456789abcdef", "left by a crash");
    write("Mix.crate.tarvel-tmp-1.crate", "a crate named like an old temporary");
    write_file(dir / "outside.crate", "reached through a link");
    fs::create_symlink(dir / "outside.crate", subcrates / "link.crate");
    const LogCapture log;

    const fs::path archive = take();

    EXPECT_EQ(archive, builds / "0001/Subcrates.zip");
    ASSERT_EQ(state.snapshots.size(), 1u);
    EXPECT_EQ(state.snapshots[0].build, 1);
    EXPECT_EQ(state.snapshots[0].path, path_text(archive));
    EXPECT_TRUE(std::regex_match(state.snapshots[0].stamp,
                                 std::regex(R"(\d{4}-\d\d-\d\d [0-2]\d:[0-5]\d:[0-5]\d)")));
    EXPECT_NE(
        log.text().find("tarvel.snapshots: snapshot saved as build 0001: " + path_text(archive)),
        std::string::npos)
        << log.text();
    // Comparing the full tree also shows that no temporary file is left in the builds folder. The
    // bytes of the two files are read back from disk, so only the set of names is tested here.
    EXPECT_EQ(tree(builds), (std::map<std::string, std::string>{
                                {"0001", "/"},
                                {"0001/Subcrates.zip", read_file(archive)},
                                {"0001/owned.json", read_file(builds / "0001/owned.json")}}));

    // Any zip tool reads it: deflated entries, nothing but the three regular files.
    const auto listing = run("unzip -Z1 '" + archive.string() + "' | sort");
    if (!listing) GTEST_SKIP() << "unzip is not available";
    EXPECT_EQ(*listing, "House.crate\nMix.crate.tarvel-tmp-1.crate\nnotes.txt\n");
    EXPECT_TRUE(run("unzip -tq '" + archive.string() + "'"));
    EXPECT_NE(run("unzip -v '" + archive.string() + "'").value_or("").find("Defl"),
              std::string::npos);
    // Compares the extracted bytes with the crate as written, independently of the engine's own
    // reader.
    EXPECT_EQ(run("unzip -p '" + archive.string() + "' House.crate"), crate);
}

// The next snapshot copies the members of unchanged files from the one before; whatever
// changed in between, it holds what is on disk now.
TEST_F(Snapshots, SnapshotAfterChangesHoldsTheFilesAsTheyAreNow) {
    for (const char* name : {"same", "rewritten", "replaced", "grown", "deleted"}) {
        write(std::string(name) + ".crate", build_crate_bytes({std::string(name) + "/a.mp3"}));
    }
    // Only files older than the file system's time step count as unchanged.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // The pause before this outlasts even a two-second time step, such as FAT's, so these files
    // are old enough to be copied from this archive by the next snapshot.
    take();

    // Same size and modification time as archived, other bytes: in place, and by a rename.
    const auto keep_time_and_size = [&](const std::string& name, bool by_rename) {
        const fs::path file = subcrates / name;
        const fs::file_time_type written = fs::last_write_time(file);
        std::string bytes = read_file(file);
        // Flipping bits with a non-zero mask always changes the byte and never the length; 0x33
        // would become 0x66.
        bytes.back() ^= 0x55;
        if (by_rename) {
            // The rename puts a different file under the old name, while the other branch changes
            // the contents of the same file. Both have to be noticed.
            write_file(dir / "new", bytes);
            fs::rename(dir / "new", file);
        } else {
            // Opening for input as well keeps the file from being truncated first. As the length
            // is the same, the write covers every old byte.
            std::ofstream(file, std::ios::binary | std::ios::in) << bytes;
        }
        // Must come after the write, which sets a new time. With size and time both as before, a
        // comparison of those two alone would take the file for unchanged and copy stale bytes.
        fs::last_write_time(file, written);
    };
    keep_time_and_size("rewritten.crate", false);
    keep_time_and_size("replaced.crate", true);
    write("grown.crate", build_crate_bytes({"grown/a.mp3", "grown/b.mp3"}));
    fs::remove(subcrates / "deleted.crate");
    write("new.crate", build_crate_bytes({"new/a.mp3"}));
    // What build 2 has to give back; it is recorded before the take so that it comes from the disk
    // and not from the archive.
    const std::map<std::string, std::string> now = tree(subcrates);

    take();
    // And once more, copying from an archive made partly of copies.
    write("third.crate", build_crate_bytes({"third/a.mp3"}));
    const std::map<std::string, std::string> then = tree(subcrates);
    const fs::path third = take();

    // Build 2 goes first while third.crate is in the folder, so that restore has to remove the
    // file; restoring build 3 then has to bring it back.
    for (const auto& [build, expected] : {std::pair{2, now}, std::pair{3, then}}) {
        restore_snapshot(cfg, state, std::int64_t{build});
        EXPECT_EQ(tree(subcrates), expected) << "build " << build;
    }
    // Asked only after the restores, so a machine without the tool still runs the main checks and
    // skips just the archive test.
    if (!run("unzip -h")) GTEST_SKIP() << "unzip is not available";
    EXPECT_TRUE(run("unzip -tq '" + third.string() + "'"));
}

TEST_F(Snapshots, MissingSubcratesFolderTakesNoSnapshot) {
    // A missing folder is not an error and not an empty snapshot: nothing is returned, listed or
    // created. A folder that exists but is empty does get a snapshot.
    EXPECT_EQ(snapshot_subcrates(cfg, state), std::nullopt);
    EXPECT_TRUE(state.snapshots.empty());
    EXPECT_FALSE(fs::exists(builds));
}

TEST_F(Snapshots, PruningKeepsTheNewestUpToTheLimit) {
    for (int i = 0; i < 21; ++i) {
        // The contents differ on every turn, because an unchanged folder would not be taken again
        // and fewer than 21 builds would exist.
        write("a.crate", std::to_string(i));
        take();
    }

    // The default limit is 20. Builds 1 to 21 are taken, so the last take drops build 1 and leaves
    // 2 to 21.
    ASSERT_EQ(state.snapshots.size(), 20u);
    EXPECT_EQ(state.snapshots.front().build, 2);
    EXPECT_EQ(state.snapshots.back().build, 21);
    EXPECT_FALSE(fs::exists(builds / "0001"));
    EXPECT_TRUE(fs::exists(builds / "0002/Subcrates.zip"));

    // The state keeps entries oldest first; the list for display is the reverse.
    const std::vector<SnapshotEntry> listed = list_snapshots(state);
    EXPECT_EQ(listed.front().build, 21);
    EXPECT_EQ(listed.back().build, 2);
}

TEST_F(Snapshots, AFolderAsTheNewestSnapshotHoldsItIsNotTakenAgain) {
    write("a.crate", "a");
    write("b.crate", "b");
    const fs::path first = take();

    // Returning nothing here means the newest snapshot already holds the folder, not that the call
    // failed.
    EXPECT_EQ(snapshot_subcrates(cfg, state), std::nullopt);
    EXPECT_EQ(builds_listed(), std::vector<std::int64_t>{1});

    // Any difference makes a new one: changed bytes, a file more, a file less, other tracks
    // left out of the crates.
    write("a.crate", "A");
    EXPECT_TRUE(snapshot_subcrates(cfg, state));
    write("c.crate", "c");
    EXPECT_TRUE(snapshot_subcrates(cfg, state));
    // The folder is now as it was in build 2, but only the newest snapshot, build 3 with c.crate,
    // is compared, so build 4 is made.
    fs::remove(subcrates / "c.crate");
    EXPECT_TRUE(snapshot_subcrates(cfg, state));
    // No file changes here; the track exclusions in the state are part of what is compared.
    state.exclusions = TrackExclusions{{"a", {"a/1.mp3"}}};
    EXPECT_TRUE(snapshot_subcrates(cfg, state));
    EXPECT_EQ(snapshot_subcrates(cfg, state), std::nullopt);
    EXPECT_EQ(builds_listed(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(read_file(first), read_file(builds / "0001/Subcrates.zip"));
}

TEST_F(Snapshots, LimitZeroDeletesEverySnapshotAtOnce) {
    cfg.snapshot_limit = 0;
    write("a.crate", "a");
    const fs::path archive = take();
    // The call still reports the path it wrote, although pruning within the same call has already
    // deleted the archive. A caller may not assume the returned file exists when the limit is
    // zero.
    EXPECT_EQ(archive, builds / "0001/Subcrates.zip");
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(state.snapshots.empty());
    // The number comes from what is on disk, so once the build folder is gone the same number is
    // handed out again.
    EXPECT_EQ(next_build_number(cfg), 1);
}

TEST_F(Snapshots, PruningDeletesOnlySnapshotArchives) {
    // A hand-edited state may point anywhere; only the entry goes.
    write_file(dir / "Music/song.mp3", "audio");
    state.snapshots.push_back({1, "2024-01-02 03:04:05", path_text(dir / "Music/song.mp3")});
    cfg.snapshot_limit = 0;
    prune_snapshots(cfg, state);
    EXPECT_TRUE(state.snapshots.empty());
    EXPECT_EQ(read_file(dir / "Music/song.mp3"), "audio");
}

TEST_F(Snapshots, CountsCratesAndTracks) {
    write("A.crate", build_crate_bytes({"1", "2", "3"}));
    // The extension is matched without regard to case, so this crate counts and notes.txt does
    // not, despite holding crate bytes: 2 crates with 3 + 4 = 7 tracks.
    write("B.CRATE", build_crate_bytes({"4", "5", "6", "7"}));
    write("notes.txt", build_crate_bytes({"not counted"}));
    EXPECT_EQ(snapshot_counts(take()), (SnapshotCounts{2, 7}));

    // An odd number of path bytes: counted as a crate without tracks.
    write("bad.crate", make_record("otrk", make_record("ptrk", "odd")));
    EXPECT_EQ(snapshot_counts(take()), (SnapshotCounts{3, 7}));

    write_file(dir / "not-a.zip", "plain text");
    // A missing file, an empty path, plain text and a truncated archive all count as zero instead
    // of throwing, so a count of zero does not prove that the archive is readable.
    for (const fs::path& unreadable : {dir / "missing.zip", fs::path(), dir / "not-a.zip",
                                       fs::path(kData + "/snapshot-truncated.zip")}) {
        EXPECT_EQ(snapshot_counts(unreadable), (SnapshotCounts{0, 0})) << unreadable;
    }
}

TEST_F(Snapshots, RestorePutsBackTheFilesAndTheirOwnershipAndPauses) {
    if (!testing::symlinks_supported()) GTEST_SKIP() << testing::NO_SYMLINKS;
    write("House.crate", build_crate_bytes({"House/a.mp3"}));
    write("Techno.crate", build_crate_bytes({"Techno/b.mp3"}));
    write("notes.txt", "kept");
    write("sub/inner.crate", "sub-folder");
    write_file(dir / "outside.crate", "not ours");
    fs::create_symlink(dir / "outside.crate", subcrates / "link.crate");
    state.manifest = {"House.crate", "Techno.crate"};
    const fs::path first = take();
    const std::map<std::string, std::string> before = tree(subcrates);

    fs::remove(subcrates / "Techno.crate");
    write("New.crate", build_crate_bytes({"New/c.mp3"}));
    write("notes.txt", "changed");
    write("sub/inner.crate", "changed in the sub-folder");
    write(".tarvel-staging/0123456789abcdef", "left by a crash");
    // A link where the archive has a file: the link is replaced, its target left alone.
    fs::remove(subcrates / "House.crate");
    fs::create_symlink(dir / "outside.crate", subcrates / "House.crate");
    const std::map<std::string, std::string> changed = tree(subcrates);
    // Differs from the owners at build 1, so the manifest check below can only pass if the restore
    // brings the recorded owners back.
    state.manifest = {"New.crate"};
    const LogCapture log;

    // Without a number the newest snapshot is restored. That is settled before the safety snapshot
    // is taken, or the restore would pick the state it is meant to replace.
    const SnapshotEntry restored = restore_snapshot(cfg, state);

    EXPECT_EQ(restored.build, 1);
    EXPECT_EQ(restored.path, path_text(first));
    // Top-level regular files go back to build 1, so New.crate disappears. Sub-folders were never
    // archived, so their present contents, the staging folder's included, stay.
    std::map<std::string, std::string> expected = before;
    expected["sub/inner.crate"] = "changed in the sub-folder";
    expected[".tarvel-staging/0123456789abcdef"] = "left by a crash";
    expected[".tarvel-staging"] = "/";
    EXPECT_EQ(tree(subcrates), expected);
    EXPECT_EQ(read_file(dir / "outside.crate"), "not ours");
    EXPECT_EQ(state.manifest, (std::vector<std::string>{"House.crate", "Techno.crate"}));
    EXPECT_TRUE(state.paused);
    // Build 2 is the safety snapshot of the folder as it was just before the restore, taken with
    // the manifest of that moment.
    EXPECT_EQ(builds_listed(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_NE(log.text().find("tarvel.snapshots: subcrates restored from build 0001 (" +
                              path_text(first) + ")"),
              std::string::npos)
        << log.text();

    // The safety snapshot undoes the restore (apart from the link).
    restore_snapshot(cfg, state, std::int64_t{2});
    // House.crate was a link when build 2 was taken, and links are left out. Restoring build 2
    // therefore removes the regular House.crate that the first restore put there and does not
    // bring the link back.
    expected = changed;
    expected.erase("House.crate");
    EXPECT_EQ(tree(subcrates), expected);
    EXPECT_EQ(state.manifest, (std::vector<std::string>{"New.crate"}));
}

TEST_F(Snapshots, RestoreProtectsTheArchiveBeingRestored) {
    for (int i = 0; i < 6; ++i) {
        write("a.crate", std::to_string(i));
        take();
    }
    // Without this change the folder would match build 6 and no safety snapshot would be taken.
    write("a.crate", "changed since");
    cfg.snapshot_limit = 1;
    restore_snapshot(cfg, state, "5");
    // The safety snapshot is build 7, and a limit of 1 would leave it alone. Build 5 is the source
    // of the restore, so it outlives the pruning, while build 6, though newer, goes.
    EXPECT_EQ(builds_listed(), (std::vector<std::int64_t>{5, 7}));
    EXPECT_EQ(tree(builds), (std::map<std::string, std::string>{
                                {"0005", "/"},
                                {"0005/Subcrates.zip", read_file(builds / "0005/Subcrates.zip")},
                                {"0005/owned.json", read_file(builds / "0005/owned.json")},
                                {"0007", "/"},
                                {"0007/Subcrates.zip", read_file(builds / "0007/Subcrates.zip")},
                                {"0007/owned.json", read_file(builds / "0007/owned.json")}}));
}

TEST_F(Snapshots, RestoreWritesEveryEntryFlatInsideTheFolder) {
    write("sub/kept", "a folder stays a folder");
    add_fixture_snapshot(1, "snapshot-entry-names.zip");
    // An archive from before ownership was recorded: the crates owned now stay owned, the
    // others are the user's.
    state.manifest = {"b.crate", "gone.crate", "root.crate"};

    restore_snapshot(cfg, state);

    // Only the last part of each entry name is used, whether the name was nested, absolute, led to
    // a parent folder or was written with backslashes.
    EXPECT_EQ(tree(subcrates), (std::map<std::string, std::string>{
                                   {"b.crate", "nested"},
                                   {"escape.crate", "parent"},
                                   {"root.crate", "absolute"},
                                   {"back.crate", "backslashes"},
                                   {"dup.txt", "second"},
                                   {"sub", "/"},
                                   {"sub/kept", "a folder stays a folder"},
                               }));
    // The parent holds exactly one entry more, the Subcrates folder itself, so no entry was
    // written beside it.
    EXPECT_EQ(tree(subcrates.parent_path()).size(), tree(subcrates).size() + 1);
    // The result is the present manifest cut down to crates the archive holds: gone.crate is not
    // among them and drops out, and escape.crate and back.crate are not claimed.
    EXPECT_EQ(state.manifest, (std::vector<std::string>{"b.crate", "root.crate"}));
}

TEST_F(Snapshots, EmptyFolderSnapshotRestoresToAnEmptyFolder) {
    fs::create_directories(subcrates);
    take();
    write("a.crate", "a");
    // An empty archive counts the same as an unreadable one, yet it can be restored: the restore
    // below clears the folder instead of failing.
    EXPECT_EQ(snapshot_counts(state.snapshots[0].path), (SnapshotCounts{0, 0}));
    restore_snapshot(cfg, state, std::int64_t{1});
    EXPECT_TRUE(tree(subcrates).empty());
    // The manifest is optional; here it must be set and empty, meaning that no crate is owned,
    // which is not the same as having no manifest.
    EXPECT_TRUE(state.manifest->empty());
}

TEST_F(Snapshots, BuildNumbersTypedByAUser) {
    EXPECT_EQ(parse_build_number("7"), 7);
    // Spaces around the number, leading zeros and a single plus sign are accepted.
    EXPECT_EQ(parse_build_number(" 0042 "), 42);
    EXPECT_EQ(parse_build_number("+3"), 3);
    // The whole text has to be a number: trailing characters and a second sign are refused, and so
    // is the last value, whose twenty digits exceed the signed 64-bit range.
    for (const char* bad : {"", "abc", "1.5", "7x", "--1", "+", "99999999999999999999"}) {
        try {
            parse_build_number(bad);
            // Reached only when the text was accepted, since the call is expected to throw.
            ADD_FAILURE() << bad;
        } catch (const RestoreError& error) {
            EXPECT_EQ(error.what(), "invalid build number: '" + std::string(bad) + "'");
        }
    }
}

// Every failure leaves the folder, the builds and the state as they were.
TEST_F(Snapshots, RestoreFailuresChangeNothing) {
    write("House.crate", build_crate_bytes({"House/a.mp3"}));
    write("notes.txt", "kept");

    // One failure to provoke: setup brings the state and the builds folder into shape, restore has
    // to throw, and message is the beginning of the expected text.
    struct Case {
        std::string what;
        std::function<void(Snapshots&)> setup;
        std::function<void(Snapshots&)> restore;
        std::string message;
    };
    const auto latest = [](Snapshots& t) { restore_snapshot(t.cfg, t.state); };
    // The text is copied into the returned lambda, which is called long after this parameter is
    // gone.
    const auto by_text = [](std::string text) {
        return [text](Snapshots& t) { restore_snapshot(t.cfg, t.state, text); };
    };
    // Valid for taken and copied archives alike, because the builds folder is wiped before each
    // case and numbering starts again at 1.
    const std::string fixture_path = path_text(builds / "0001" / "Subcrates.zip");
    // The second case fixes the order of the checks: with an empty list the text is not even
    // judged as a number. The damaged archives show that a CRC error in one member refuses the
    // whole restore.
    const std::vector<Case> cases{
        {"no snapshots", [](Snapshots&) {}, latest, "no snapshots have been taken yet"},
        {"no snapshots beats a bad number", [](Snapshots&) {}, by_text("abc"),
         "no snapshots have been taken yet"},
        {"unknown build", [](Snapshots& t) { t.take(); },
         [](Snapshots& t) { restore_snapshot(t.cfg, t.state, std::int64_t{7}); },
         "no snapshot found for build 0007"},
        {"bad number", [](Snapshots& t) { t.take(); }, by_text("abc"),
         "invalid build number: 'abc'"},
        {"archive deleted by hand", [](Snapshots& t) { fs::remove(t.take()); }, latest,
         "snapshot zip missing: " + fixture_path},
        {"truncated", [](Snapshots& t) { t.add_fixture_snapshot(1, "snapshot-truncated.zip"); },
         latest, "snapshot archive is damaged: " + fixture_path + " (Not a zip archive)"},
        {"wrong CRC", [](Snapshots& t) { t.add_fixture_snapshot(1, "snapshot-bad-crc.zip"); },
         latest, "snapshot archive is damaged: " + fixture_path + " (b.crate: CRC error)"},
        {"not a zip", [](Snapshots& t) { t.add_fixture_snapshot(1, "serato-demo-tracks.crate"); },
         latest, "snapshot archive is damaged: " + fixture_path + " (Not a zip archive)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(builds);
        state = AppState{};
        state.manifest = {"House.crate"};
        c.setup(*this);
        // Copied after the setup, which itself changes the state and the builds folder, so only
        // the restore is measured.
        const AppState state_before = state;
        const auto folder_before = tree(subcrates);
        const auto builds_before = tree(builds);
        try {
            c.restore(*this);
            ADD_FAILURE() << "no error";
        } catch (const RestoreError& error) {
            // Compares just the beginning, so a message may go on with further detail.
            EXPECT_TRUE(std::string_view(error.what()).starts_with(c.message)) << error.what();
        }
        EXPECT_EQ(state, state_before);
        EXPECT_EQ(tree(subcrates), folder_before);
        // An unchanged tree also means that a failed restore leaves no safety snapshot behind.
        EXPECT_EQ(tree(builds), builds_before);
    }
}

// --- the crates owned when a snapshot was taken ---------------------------------------------

using Names = std::vector<std::string>;

// A Subcrates folder with a crate of the user's, snapshotted while the system owned House
// (build 1), then House and Techno (build 2).
class OwnedCrates : public Snapshots {
  public:
    OwnedCrates() {
        write("Mine.crate", build_crate_bytes({"Mine/a.mp3"}));
        write("House.crate", build_crate_bytes({"House/a.mp3"}));
        state.manifest = {"House.crate"};
        take();
        write("Techno.crate", build_crate_bytes({"Techno/a.mp3"}));
        state.manifest = {"House.crate", "Techno.crate"};
        take();
    }

    // House gone, and the system owns a crate of the name of the user's.
    void change_owners() {
        // After this neither recorded set matches the manifest: Mine.crate is claimed and
        // House.crate is not. A restore that merely kept the present owners would be caught.
        fs::remove(subcrates / "House.crate");
        state.manifest = {"Mine.crate", "Techno.crate"};
    }
    // The manifest a restore of the build leaves.
    Names restored_owners(std::int64_t build) {
        restore_snapshot(cfg, state, build);
        // Takes for granted that the restore has set the manifest; reading an empty optional here
        // would be undefined.
        return *state.manifest;
    }

    void expect_no_owned_crates_in_the_saved_entries() const {
        // Reads the file and not the state in memory, so save_state has to be called first.
        const Json saved = Json::parse(read_file(state_path()));
        // On failure this leaves only the helper, not the calling test, and it needs a function
        // that returns void.
        ASSERT_EQ(saved["snapshots"].size(), state.snapshots.size());
        for (const Json& entry : saved["snapshots"]) {
            EXPECT_FALSE(entry.contains("manifest")) << entry.dump();
        }
    }

    // Initialised after the base has created the temporary folder and before the constructor body
    // takes its snapshots, so APPDATA is already set for them.
    const testing::ScopedEnv appdata{"APPDATA", path_text(dir / "appdata")};
};

// The state names each owned crate once, however many snapshots it lists; a restore takes the
// crates owned then from the record beside the archive, and the user's crate stays the user's.
TEST_F(OwnedCrates, AreKeptBesideTheArchiveAndNotInTheState) {
    save_state(state);
    expect_no_owned_crates_in_the_saved_entries();
    const std::string text = read_file(state_path());
    // Equal first and last positions mean that the name occurs no more than once in the file,
    // although both snapshots were taken while House.crate was owned.
    EXPECT_EQ(text.find("House.crate"), text.rfind("House.crate")) << text;

    // Continues from what the file holds, so the owners restored below cannot come from entries
    // kept in memory.
    state = load_state();
    change_owners();
    EXPECT_EQ(restored_owners(1), Names{"House.crate"});
    change_owners();
    EXPECT_EQ(restored_owners(2), (Names{"House.crate", "Techno.crate"}));
}

// A state file whose entries hold the owned crates themselves restores by them; the next
// snapshot moves them into records, and the state is without them.
TEST_F(OwnedCrates, OfAnOlderStateFileRestoreAndMoveIntoRecords) {
    // With the records gone, the lists inside the state entries are the only source of the owners.
    for (const char* build : {"0001", "0002"}) fs::remove(builds / build / "owned.json");
    write_file(state_path(), json_text(Json{
                                 {"manifest", {"Mine.crate", "Techno.crate"}},
                                 {"snapshots",
                                  {{{"build", 1},
                                    {"stamp", "2026-12-20 14:05:09"},
                                    {"path", state.snapshots[0].path},
                                    {"manifest", {"House.crate"}},
                                    {"exclusions", Json::object()}},
                                   {{"build", 2},
                                    {"stamp", "2026-12-20 14:06:09"},
                                    {"path", state.snapshots[1].path},
                                    {"manifest", {"House.crate", "Techno.crate"}}}}},
                             }));
    state = load_state();
    // Makes the folder differ from build 2, the newest, so the restore takes a safety snapshot
    // first. That snapshot is what moves the owners of both entries into records.
    fs::remove(subcrates / "House.crate");
    EXPECT_EQ(restored_owners(1), Names{"House.crate"});

    save_state(state);
    expect_no_owned_crates_in_the_saved_entries();
    // The saved entries no longer carry owners, so the next two results can only come from the
    // records written meanwhile.
    state = load_state();
    change_owners();
    EXPECT_EQ(restored_owners(2), (Names{"House.crate", "Techno.crate"}));
    change_owners();
    EXPECT_EQ(restored_owners(1), Names{"House.crate"});
}

// Without its record a restore counts the crates owned now as the snapshot's, as for a snapshot
// that never kept them, and says which file failed.
TEST_F(OwnedCrates, WithoutAUsableRecordAreTheCratesOwnedNow) {
    const fs::path record = builds / "0002" / "owned.json";
    // The map runs the cases in the order of their names, not as listed, so each one has to start
    // from a fully reset record and state.
    const std::map<std::string, std::function<void()>> damages{
        {"missing", [&] { fs::remove(record); }},
        {"not JSON", [&] { write_file(record, "{\"owned\": [\"House.cr"); }},
        {"no list", [&] { write_file(record, R"({"owned": "House.crate"})"); }},
        {"a name of neither text nor bytes", [&] { write_file(record, R"({"owned": [true]})"); }},
        {"a folder",
         [&] {
             // A folder under the record's name exists but cannot be read as a file.
             fs::remove(record);
             fs::create_directories(record);
         }},
    };
    const std::string saved_state = state_text(state);
    const std::string saved_record = read_file(record);
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        state = state_from_json(Json::parse(saved_state), "state");
        // Removes a folder as well as a file. The folder case runs first, and what it leaves would
        // otherwise block writing the record again.
        fs::remove_all(record);
        write_file(record, saved_record);
        damage();
        change_owners();
        const LogCapture log;
        // These are the owners set by change_owners, not House.crate and Techno.crate from the
        // record. The restore itself succeeds; only the ownership falls back, with a warning.
        EXPECT_EQ(restored_owners(2), (Names{"Mine.crate", "Techno.crate"}));
        EXPECT_NE(log.text().find("build 0002: the crates owned when it was taken are unknown (" +
                                  path_text(record) + ": "),
                  std::string::npos)
            << log.text();
    }
}

// A kill between a snapshot's files and the state that lists them: the build found on disk has
// the crates owned when it was taken.
TEST_F(OwnedCrates, OfABuildFoundOnDiskComeBackWithIt) {
    const AppState saved = state;
    write("Deep.crate", build_crate_bytes({"Deep/a.mp3"}));
    state.manifest = {"Deep.crate", "House.crate", "Techno.crate"};
    take();  // build 3, never saved
    // Puts back the state from before the take, so build 3 exists on disk but is not listed, as
    // after a kill before saving.
    state = saved;
    change_owners();
    // Asking for a build the state does not list still works, because the restore looks for lost
    // builds on disk. Its record names Deep.crate, which the saved state never owned.
    EXPECT_EQ(restored_owners(3), (Names{"Deep.crate", "House.crate", "Techno.crate"}));
}

// Killed after the archive, before its record: the state saved last still owns what was owned
// when the archive was written.
TEST_F(OwnedCrates, OfABuildFoundOnDiskWithoutItsRecordAreThoseOfTheStateSavedLast) {
    const AppState saved = state;
    write("Deep.crate", build_crate_bytes({"Deep/a.mp3"}));  // the user's
    fs::remove(take().parent_path() / "owned.json");
    state = saved;
    // Called directly here, so the recovered entry can be examined before a restore uses it.
    recover_lost_snapshots(cfg, state);
    ASSERT_EQ(builds_listed(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_FALSE(state.snapshots.back().owned_in_record);
    const LogCapture log;
    // Deep.crate is in the archive but not in the saved manifest, so it stays the user's. As the
    // owners are settled at recovery, no warning about unknown owners may appear.
    EXPECT_EQ(restored_owners(3), (Names{"House.crate", "Techno.crate"}));
    EXPECT_EQ(log.text().find("unknown"), std::string::npos) << log.text();
}

TEST_F(OwnedCrates, AreDeletedWithTheirArchiveAndNothingElseIs) {
    // A file that the snapshots did not create keeps the build folder itself from being removed;
    // the archive and the record still go.
    write_file(builds / "0001/notes.txt", "the user's");
    cfg.snapshot_limit = 1;
    prune_snapshots(cfg, state);
    EXPECT_EQ(builds_listed(), std::vector<std::int64_t>{2});
    EXPECT_EQ(tree(builds / "0001"),
              (std::map<std::string, std::string>{{"notes.txt", "the user's"}}));
    EXPECT_TRUE(fs::exists(builds / "0002/owned.json"));
}

// Snapshots taken while the very same crates are owned share one record, which stays with the
// newest; one changed since it was written, and other owned crates, get a record of their own.
TEST_F(Snapshots, TheSameOwnedCratesShareTheirRecord) {
    state.manifest = {"House.crate"};
    // Carries what was last written from one take to the next; the same variable has to be passed
    // each time for a record to be shared.
    std::optional<WrittenOwnedRecord> last;
    const auto take_with = [&](const std::string& track) {
        // A different track on each call changes the folder, so there is always a new snapshot and
        // value() does not throw.
        write("House.crate", build_crate_bytes({track}));
        return snapshot_subcrates(cfg, state, "", nullptr, &last).value().parent_path() /
               "owned.json";
    };
    const auto owned_in = [](const fs::path& record) {
        return Json::parse(read_file(record))["owned"].get<Names>();
    };
    // Where the file system has no links, each record is written; Wine's links but counts one
    // name per file.
    write_file(dir / "probe", "");
    std::error_code no_links;
    fs::create_hard_link(dir / "probe", dir / "probe link", no_links);
    // Two names are expected only if linking worked and the file system counts both; otherwise
    // each record counts as a single file.
    const std::uintmax_t shared = !no_links && fs::hard_link_count(dir / "probe") == 2 ? 2 : 1;

    const fs::path first = take_with("House/a.mp3");
    const fs::path second = take_with("House/b.mp3");
    EXPECT_EQ(fs::hard_link_count(second), shared);
    cfg.snapshot_limit = 1;
    prune_snapshots(cfg, state);
    // Deleting the older name leaves the shared contents reachable through the newer one, so
    // pruning does not harm the record that remains.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(owned_in(second), Names{"House.crate"});

    // Changes the record behind the engine's back while the owners in the state stay the same.
    // Linking to it again would carry Edited.crate into the next build.
    write_file(second, R"({"owned": ["Edited.crate"]})");
    const fs::path third = take_with("House/c.mp3");
    EXPECT_EQ(fs::hard_link_count(third), 1u);
    // The contents decide here: the limit is still 1, so the older build is pruned and a link
    // count of 1 alone would not show that a new record was written.
    EXPECT_EQ(owned_in(third), Names{"House.crate"});

    state.manifest = {"House.crate", "Techno.crate"};
    const fs::path fourth = take_with("House/d.mp3");
    EXPECT_EQ(fs::hard_link_count(fourth), 1u);
    EXPECT_EQ(owned_in(fourth), (Names{"House.crate", "Techno.crate"}));
}

}  // namespace
}  // namespace tarvel
