/*
 * Runs the built program as a child process on throwaway folders and checks its exit status, its
 * output and the files it leaves. The fixture lays out a small music folder, and a test calls
 * configure() first when it needs a program that is set up. Runs within one test share the
 * application folder, so settings, state, log and numbered builds carry over from command to
 * command and the order of the calls matters. Exit status 0 stands for success, 1 for a sync in
 * which a crate failed, and 2 for a command that was refused.
 */
#include <chrono>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/app_lock.hpp"
#include "engine/config.hpp"
#include "engine/paths.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::IdleProgram;
using testing::json_path;
using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;
using testing::write_sized_file;

// Compared with the whole standard output, so a refused command must print nothing else there.
const char* const kNotConfigured =
    "Tarvel is not configured yet \u2014 run Tarvel (no arguments) to set up your music folders.\n";

class CommandLineTest : public ::testing::Test {
  protected:
    // Three folders hold a track directly, which gives the three crates the tests count on: House,
    // House%%Deep and Techno. House counts 1 track, not 2, because the track in Deep belongs to
    // the subfolder's own crate.
    CommandLineTest() {
        for (const char* track : {"House/a.mp3", "House/Deep/b.mp3", "Techno/c.mp3"}) {
            write_sized_file(music / track, 60000);
        }
    }

    // Kept out of the constructor so that tests can also start without settings or with broken
    // ones. With "as_crate" false the music folder adds no level of its own: House becomes
    // House.crate. The Subcrates folder is not created here, so a test can tell from its absence
    // that nothing was written.
    void configure() {
        write_file(app / "config.json",
                   R"({"roots": [{"path": ")" + json_path(music) + R"(", "as_crate": false}], )" +
                       R"("serato_subcrates": ")" + json_path(subcrates) + R"(", )" +
                       R"("serato_processes": [")" + serato_name + R"("]})");
    }
    // Blocks until the program has ended, so a test that must act meanwhile needs a second thread.
    // `lock_wait` is the number of seconds a writing command waits for the application folder's
    // lock; tests that leave it out get the 30 s which the lock test looks for in the log.
    ProcessResult tarvel(std::vector<std::string> args, const std::string& lock_wait = "") {
        return run_process(TARVEL_BINARY, args,
                           {{"APPDATA", (dir / "appdata").string()},
                            {"TARVEL_INSTANCE_NAME", instance_name},
                            {"XDG_RUNTIME_DIR", ""},
                            {"TARVEL_LOCK_WAIT_SECONDS", lock_wait}});
    }

    // Reads the state through the engine's own parser, so it needs an earlier command that has
    // written state.json.
    AppState load_state_file() const {
        return state_from_json(Json::parse(read_file(app / "state.json")), "state.json");
    }

    // Must stay the first member: the members below are initialised from it in the order of their
    // declaration.
    TempDir dir;
    fs::path app = dir / "appdata" / "Tarvel Pro";
    fs::path music = dir / "Music";
    fs::path subcrates = dir / "Library" / "_Serato_" / "Subcrates";
    // Unique to the test, so that tests running side by side never see each other's player.
    std::string serato_name = "FakeDJ" + dir.path().filename().string();
    std::string instance_name = "tarvel-" + dir.path().filename().string();
};

TEST_F(CommandLineTest, VersionAndBadArguments) {
    // The version wins over a sync asked for in the same call, and it is answered before the
    // application folder is created.
    const ProcessResult version = tarvel({"--version", "--sync-now"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Tarvel Pro 1.1.1\n");
    EXPECT_FALSE(fs::exists(dir / "appdata"));

    // Covers an unknown option, a stray argument, a second value for --undo, and values given to
    // options that take none. "--pause=no" has to be an error, since reading it as a plain --pause
    // would do the opposite of what was typed.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--bogus"},
                                               {"extra"},
                                               {"--undo", "1", "2"},
                                               {"--pause=no"},
                                               {"--sync-now=0"},
                                               {"--status=7"},
                                               {"--resume=true"}}) {
        const ProcessResult bad = tarvel(args);
        EXPECT_EQ(bad.status, 2) << args[0];
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err.find("Usage"), std::string::npos) << bad.err;
        EXPECT_NE(bad.err.find("error"), std::string::npos) << bad.err;
    }
    const ProcessResult help = tarvel({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Serato crate autobot"), std::string::npos);
    EXPECT_NE(help.out.find("--undo [BUILD]"), std::string::npos) << help.out;
}

TEST_F(CommandLineTest, CommandsWaitForTheSetUp) {
    for (const char* command : {"--status", "--sync-now", "--undo", "--scan-duplicates"}) {
        const ProcessResult refused = tarvel({command});
        EXPECT_EQ(refused.status, 2) << command;
        EXPECT_EQ(refused.out, kNotConfigured) << command;
    }
    // A refused command still leaves a settings file and a log behind, but no state, as no sync
    // has happened.
    EXPECT_TRUE(fs::is_regular_file(app / "config.json"));
    EXPECT_TRUE(fs::is_regular_file(app / "tarvel.log"));
    EXPECT_FALSE(fs::exists(app / "state.json"));
}

TEST_F(CommandLineTest, DryRunSyncAndStatus) {
    configure();
    // The order fits a sort by file name: '%' comes before '.', so House%%Deep.crate precedes
    // House.crate. The summary after the sync names crates without the extension, and there House
    // comes first.
    const std::string plan =
        "=== TARVEL BOT SYNC PLAN ===\n"
        "[CREATE] House%%Deep.crate (1 tracks)\n"
        "[CREATE] House.crate (1 tracks)\n"
        "[CREATE] Techno.crate (1 tracks)\n"
        "Total crates: 3\n";
    // Adding --clean to a dry run changes neither the plan nor the promise to write nothing.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--dry-run"}, {"--dry-run", "--clean"}}) {
        const ProcessResult dry = tarvel(args);
        EXPECT_EQ(dry.status, 0);
        EXPECT_EQ(dry.out, plan);
        EXPECT_FALSE(fs::exists(subcrates));
    }

    const ProcessResult first = tarvel({"--sync-now"});
    EXPECT_EQ(first.status, 0) << first.err;
    // Build numbers are padded to four digits in the folder name and in the messages.
    const std::string archive = (app / "builds" / "0001" / "Subcrates.zip").string();
    EXPECT_TRUE(first.out.starts_with(plan)) << first.out;
    EXPECT_NE(first.out.find("INFO snapshot saved as build 0001: " + archive + "\n"),
              std::string::npos);
    EXPECT_TRUE(first.out.ends_with("Backup created: " + archive +
                                    "\nCreated House, House%%Deep and Techno.\n"
                                    "Done. Restart Serato to see the updated crates.\n"))
        << first.out;
    EXPECT_TRUE(fs::is_regular_file(subcrates / "House%%Deep.crate"));

    // With the music unchanged the plan turns to SKIP and no new snapshot is taken; the status
    // below still counts 1 after two syncs.
    const ProcessResult second = tarvel({"--sync-now"});
    EXPECT_EQ(second.out,
              "=== TARVEL BOT SYNC PLAN ===\n"
              "[SKIP]   House%%Deep.crate (1 tracks)\n"
              "[SKIP]   House.crate (1 tracks)\n"
              "[SKIP]   Techno.crate (1 tracks)\n"
              "Total crates: 3\n"
              "Nothing to change: the crates match your music folders.\n");

    const ProcessResult versions = tarvel({"--list-versions"});
    // The path goes into the pattern as literal text, so its special characters are escaped first:
    // the replacement puts a backslash before the matched character, turning "." into "\.". Since
    // regex_match must cover the whole output, this also proves that exactly one build is listed.
    EXPECT_TRUE(std::regex_match(
        versions.out,
        std::regex("build 0001  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  " +
                   std::regex_replace(archive, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") +
                   "\n")))
        << versions.out;

    EXPECT_EQ(tarvel({"--status"}).out,
              "Tarvel Pro status: not paused, background app not running (3 crates owned, 1 "
              "snapshot)\n");
    // When both are given, --pause wins over --resume and --status wins over --resume. The second
    // call therefore still reports "paused", and it takes a --resume on its own to lift the pause.
    EXPECT_EQ(tarvel({"--pause", "--resume"}).out, "Tarvel paused\n");
    EXPECT_EQ(tarvel({"--status", "--resume"}).out,
              "Tarvel Pro status: paused, background app not running (3 crates owned, 1 "
              "snapshot)\n");
    EXPECT_EQ(tarvel({"--resume"}).out, "Tarvel resumed\n");

    const std::string log = read_file(app / "tarvel.log");
    EXPECT_TRUE(std::regex_search(
        log, std::regex("(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} INFO "
                        "tarvel.snapshots: snapshot saved as build 0001: ")))
        << log;
}

TEST_F(CommandLineTest, UndoByNumberLatestAndBadValues) {
    configure();
    ASSERT_EQ(tarvel({"--sync-now"}).status, 0);  // build 1 holds the empty folder
    write_sized_file(music / "Trance/t.mp3", 60000);
    ASSERT_EQ(tarvel({"--sync-now"}).status, 0);  // build 2 holds the three first crates

    // A blank value counts as no number, so the latest build is restored, here build 2. It was
    // taken before the second sync wrote Trance.crate, which is why that crate is gone afterwards.
    ProcessResult undo = tarvel({"--undo", "  "});
    EXPECT_EQ(undo.status, 0);
    EXPECT_TRUE(
        undo.out.ends_with("Restored subcrates to build 0002. Restart Serato to see the change.\n"
                           "Syncing paused after restore; resume to mirror your folders again.\n"))
        << undo.out;
    // An undo pauses syncing; otherwise the next sync would mirror the music folders again and
    // overwrite what was restored.
    EXPECT_NE(tarvel({"--status"}).out.find("status: paused"), std::string::npos);
    EXPECT_FALSE(fs::exists(subcrates / "Trance.crate"));

    // A leading plus sign is accepted. Build 1 holds the empty folder, so restoring it must also
    // remove the crates that are there now, not just unpack an archive over them.
    undo = tarvel({"--undo", "+1"});
    EXPECT_NE(undo.out.find("Restored subcrates to build 0001. Restart Serato to see the change.\n"),
              std::string::npos)
        << undo.out;
    EXPECT_TRUE(fs::is_empty(subcrates));

    // An undo first saves what it is about to replace. The snapshot taken before going back to
    // build 1 holds the three first crates, so undoing once more brings House.crate back.
    EXPECT_EQ(tarvel({"--undo"}).status, 0);  // the latest is now the safety snapshot of build 1
    EXPECT_TRUE(fs::exists(subcrates / "House.crate"));

    undo = tarvel({"--undo", "x"});
    EXPECT_EQ(undo.status, 2);
    EXPECT_EQ(undo.out, "invalid build number: x\n");
    // Twenty nines exceed what 64 bits can hold. The value must be refused as typed, not wrapped
    // or cut to some other build number.
    undo = tarvel({"--undo", "99999999999999999999"});
    EXPECT_EQ(undo.status, 2);
    EXPECT_EQ(undo.out, "invalid build number: 99999999999999999999\n");
    // A well-formed number without a build gets a different message from a malformed one.
    undo = tarvel({"--undo", "12"});
    EXPECT_EQ(undo.status, 2);
    EXPECT_EQ(undo.out, "restore failed: no snapshot found for build 0012\n");
}

// The state lists the snapshots without the crates owned with each; an undo takes those from
// the record in the build folder, and leaves the user's crate the user's.
TEST_F(CommandLineTest, UndoGivesBackTheCratesOwnedWhenTheSnapshotWasTaken) {
    configure();
    ASSERT_EQ(tarvel({"--sync-now"}).status, 0);
    const std::vector<std::string> owned_then = *load_state_file().manifest;
    ASSERT_EQ(owned_then.size(), 3u);
    // A valid crate that no sync wrote, so it is in the folder but not in the manifest.
    write_file(subcrates / "Mine.crate", read_file(subcrates / "Techno.crate"));
    // With the folder gone, the next sync deletes Techno.crate because the manifest lists it as
    // owned. The snapshot is taken before that, so build 2 still has the crate.
    fs::remove_all(music / "Techno");
    ASSERT_EQ(tarvel({"--sync-now"}).status, 0);  // build 2 holds Techno and Mine
    ASSERT_FALSE(fs::exists(subcrates / "Techno.crate"));
    // Reads the raw JSON, as the question is which keys the file itself holds.
    const Json saved = Json::parse(read_file(app / "state.json"));
    ASSERT_EQ(saved["snapshots"].size(), 2u);
    for (const Json& entry : saved["snapshots"]) {
        EXPECT_FALSE(entry.contains("manifest")) << entry.dump();
    }

    ASSERT_EQ(tarvel({"--undo", "2"}).status, 0);
    EXPECT_TRUE(fs::exists(subcrates / "Techno.crate"));
    // The three crates are owned again and Mine is not, although build 2 contains it. Ownership
    // decides what a sync may delete, so claiming every restored crate would put the user's crate
    // at risk.
    EXPECT_EQ(load_state_file().manifest, owned_then);
}

// Arguments, the environment and folder names cross the system boundary as UTF-8 (on Windows
// they arrive as wide text).
TEST(CommandLineNames, NonAsciiArgumentsAndFoldersKeepTheirNames) {
    TempDir dir;
    const fs::path app = dir.path() / to_fs_path("Pr\u00fcfung \u266b") / "Tarvel Pro";
    const fs::path music = dir.path() / to_fs_path("M\u00fasica");
    write_sized_file(music / to_fs_path("Caf\u00e9/t\u00e9.mp3"), 60000);
    const std::string json_music = json_path(music);
    write_file(app / "config.json", R"({"roots": [{"path": ")" + json_music +
                                        R"(", "as_crate": false}], "serato_subcrates": ")" +
                                        json_music + R"(/_Serato_/Subcrates"})");
    const std::map<std::string, std::string> env = {{"APPDATA", path_text(app.parent_path())}};

    EXPECT_EQ(run_process(TARVEL_BINARY, {"--dry-run"}, env).out,
              "=== TARVEL BOT SYNC PLAN ===\n[CREATE] Caf\u00e9.crate (1 tracks)\n"
              "Total crates: 1\n");
    // The refusal repeats the argument, which shows that it keeps its characters both on the way
    // in and on the way out.
    const ProcessResult undo = run_process(TARVEL_BINARY, {"--undo", "\u00e9t\u00e9"}, env);
    EXPECT_EQ(undo.status, 2);
    EXPECT_EQ(undo.out, "invalid build number: \u00e9t\u00e9\n");
}

TEST_F(CommandLineTest, SeratoRunningRefusesSyncAndUndoButNotCleanRebuild) {
    configure();
    ASSERT_EQ(tarvel({"--sync-now"}).status, 0);
    // Must run under the name that configure() lists in "serato_processes", since the program
    // looks for the player by that name.
    IdleProgram serato(dir / serato_name);

    ProcessResult refused = tarvel({"--sync-now"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(
        refused.out.ends_with("Serato is running - close it first, then rerun with --sync-now\n"));
    refused = tarvel({"--undo"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "Serato is running - close it first, then rerun with --undo\n");

    // An empty crate that no sync wrote. Unlike a normal sync, --clean goes ahead while the player
    // runs and also removes crates that are not owned.
    write_file(subcrates / "Mine.crate", "");
    const ProcessResult clean = tarvel({"--clean"});
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_FALSE(fs::exists(subcrates / "Mine.crate"));
    EXPECT_TRUE(fs::exists(subcrates / "House.crate"));
}

TEST_F(CommandLineTest, SaysWhichFoldersAreLeftOutOrMerged) {
    // "house" and "House" would be one file on a file system that ignores case, so the later
    // folder is left out. Sets has "as_crate" true, so its name starts the crate name,
    // Sets%%Friday%%Techno, which is then merged into Techno.crate.
    write_sized_file(dir / "Extra" / "house" / "x.mp3", 60000);
    write_sized_file(dir / "Sets" / "Friday" / "Techno" / "s.mp3", 60000);
    write_file(app / "config.json",
               R"({"roots": [{"path": ")" + json_path(music) + R"(", "as_crate": false}, )" +
                   R"({"path": ")" + json_path(dir / "Extra") + R"(", "as_crate": false}, )" +
                   R"({"path": ")" + json_path(dir / "Sets") + R"(", "as_crate": true}], )" +
                   R"("serato_subcrates": ")" + json_path(subcrates) + R"("})");
    const ProcessResult dry = tarvel({"--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("WARNING house (1 track, in " + path_text(dir / "Extra" / "house") +
                           ") is not synced: it differs from House.crate only in case\n"),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("WARNING Sets crate Sets%%Friday%%Techno merged into Techno.crate as "
                           "it has the same name\n"),
              std::string::npos)
        << dry.out;
}

TEST_F(CommandLineTest, StatusSaysWhenTheLibraryHasASeratoDj4Database) {
    configure();
    // The database lies in a Library folder next to Subcrates, both inside _Serato_.
    const fs::path database = dir / "Library" / "_Serato_" / "Library" / "location.sqlite";
    write_file(database, "not a database");
    const ProcessResult status = tarvel({"--status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("\nSerato DJ 4 library found (" + path_text(database) +
                              "). Serato DJ 4 keeps its crates in its own database"),
              std::string::npos)
        << status.out;
    // A database that cannot be read is reported within the status and does not make the command
    // fail; the file keeps its content.
    EXPECT_NE(status.out.find("\nCannot read " + path_text(database) + ": "), std::string::npos)
        << status.out;
    EXPECT_EQ(read_file(database), "not a database");
}

TEST_F(CommandLineTest, AFailedCrateIsNeverReportedAsSuccess) {
    configure();
    // A folder in the place of the crate file makes the write fail without relying on file
    // permissions, which an administrator account could bypass.
    fs::create_directories(subcrates / "House.crate");
    const ProcessResult sync = tarvel({"--sync-now"});
    EXPECT_EQ(sync.status, 1);
    EXPECT_EQ(sync.out.find("Done."), std::string::npos) << sync.out;
    EXPECT_NE(sync.err.find("could not write House.crate: "), std::string::npos) << sync.err;
    EXPECT_NE(sync.err.find("1 crate(s) could not be written or deleted: House.crate"),
              std::string::npos);
    // One failed crate does not stop the others from being written.
    EXPECT_TRUE(fs::exists(subcrates / "Techno.crate"));
}

// Another Tarvel holds the application folder's lock while it writes.
TEST_F(CommandLineTest, AWritingCommandWaitsForAnotherWriterOrRefusesUntouched) {
    configure();
    const std::string waiting = "Waiting for the running Tarvel to finish its sync\u2026\n";
    // The test process holds the lock itself and the command runs in another process, so the two
    // really compete. The optional lets the lock be released at a chosen moment.
    std::optional<AppFolderLock> other = AppFolderLock::take(app);
    for (const char* command : {"--pause", "--sync-now", "--undo"}) {
        const ProcessResult refused = tarvel({command}, "1");
        EXPECT_EQ(refused.status, 2) << command;
        EXPECT_TRUE(refused.out.starts_with(waiting)) << refused.out;
        EXPECT_NE(refused.out.find("nothing was changed"), std::string::npos) << refused.out;
    }
    EXPECT_FALSE(fs::exists(app / "state.json"));
    EXPECT_FALSE(fs::exists(subcrates));
    // Commands that only read never wait.
    EXPECT_EQ(tarvel({"--status"}, "0").status, 0);
    EXPECT_EQ(tarvel({"--dry-run"}, "0").status, 0);

    // Let go once the command says in the log that it waits: a process start may take longer
    // than any fixed delay (under Wine it takes seconds).
    const auto waits_in_log = [&] {
        // The number matters: the refused commands above share this log but ran with a wait of 1
        // second, so looking for 30 s picks out the command started below.
        return fs::exists(app / "tarvel.log") &&
               read_file(app / "tarvel.log").find("waiting up to 30 s") != std::string::npos;
    };
    // A second thread is needed because tarvel() blocks until the command ends. The lock is
    // released after 25 seconds even if the log line does not appear, which is less than the
    // command's own 30 s wait, so the test cannot hang on it.
    std::thread let_go([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
        while (!waits_in_log() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        other.reset();
    });
    const ProcessResult waited = tarvel({"--pause"});
    let_go.join();
    EXPECT_EQ(waited.status, 0);
    EXPECT_EQ(waited.out, waiting + "Tarvel paused\n");
    EXPECT_TRUE(load_state_file().paused);
}

TEST_F(CommandLineTest, UnusableSettingsAreRefusedAndKept) {
    write_file(app / "config.json", "{\"roots\": [");
    for (const char* command : {"--status", "--sync-now"}) {
        const ProcessResult refused = tarvel({command});
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find((app / "config.json").string() + ": not valid JSON"),
                  std::string::npos)
            << refused.err;
    }
    // The broken file stays as it was, so the user can still repair it; replacing it with defaults
    // would lose the settings.
    EXPECT_EQ(read_file(app / "config.json"), "{\"roots\": [");
}

// A record that would make a sync write or delete outside Subcrates, or resolve a folder
// against wherever the program was started, is refused before anything is touched.
TEST_F(CommandLineTest, RecordsNamingFilesOutsideTheirFoldersAreRefused) {
    struct Row {
        const char* file;
        std::string text;
        const char* key;
    };
    const Row rows[] = {
        {"state.json", R"({"manifest": ["../../../outside.crate"]})", "\"manifest\""},
        {"state.json", R"({"rename_map": {"House": "../House"}})", "\"rename_map\""},
        {"config.json",
         R"({"roots": [{"path": "Music"}], "serato_subcrates": ")" + json_path(subcrates) + "\"}",
         "\"roots\" must be an absolute path"},
    };
    // The target of the first row: three steps up from Library/_Serato_/Subcrates lead to the
    // test's own folder, so "../../../outside.crate" names this file. A sync that took it for an
    // owned crate without a music folder would delete it.
    write_file(dir / "outside.crate", "keep");
    for (const Row& row : rows) {
        // Starts each row from good settings, which the last row then overwrites. Removing
        // state.json at the end keeps one row's bad state from causing the next row's refusal; the
        // removal does nothing when the file is absent.
        configure();
        write_file(app / row.file, row.text);
        const ProcessResult refused = tarvel({"--sync-now"});
        EXPECT_EQ(refused.status, 2) << row.text;
        EXPECT_TRUE(refused.err.starts_with((app / row.file).string() + ": " + row.key))
            << refused.err;
        EXPECT_EQ(read_file(app / row.file), row.text);
        EXPECT_FALSE(fs::exists(subcrates)) << row.text;
        fs::remove(app / "state.json");
    }
    EXPECT_EQ(read_file(dir / "outside.crate"), "keep");
}

#ifndef _WIN32
// Output into a program that has ended (`tarvel --sync-now | head -0`) fails quietly; the
// sync still finishes.
TEST_F(CommandLineTest, AClosedOutputNeverEndsTheProgram) {
    configure();
    // On POSIX systems a write to a pipe without a reader raises SIGPIPE, which ends a process by
    // default. Status 0 and the written crate show that the sync ran to its end.
    const ProcessResult result = testing::run_process_into_closed_pipe(
        TARVEL_BINARY, {"--sync-now"}, {{"APPDATA", (dir / "appdata").string()}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(subcrates / "House.crate"));
}
#endif

TEST_F(CommandLineTest, ScanDuplicatesPrintsGroups) {
    configure();
    // The three tracks have the same size but different names, so equal size alone does not make a
    // duplicate.
    EXPECT_EQ(tarvel({"--scan-duplicates"}).out, "No duplicates found.\n");
    // Same name and size as House/a.mp3 in another folder. One pair of files can match by several
    // rules, and it is printed as one group that lists them all.
    write_sized_file(music / "Techno/a.mp3", 60000);
    ASSERT_EQ(tarvel({"--sync-now"}).status, 0);
    const ProcessResult scan = tarvel({"--scan-duplicates"});
    EXPECT_EQ(scan.status, 0);
    EXPECT_EQ(scan.out,
              "Group 1 [filename, filename_size, normalized]:\n"
              "  " +
                  path_text(music / "House" / "a.mp3") +
                  "  (crate House)\n"
                  "  " +
                  path_text(music / "Techno" / "a.mp3") + "  (crate Techno)\n");
}

}  // namespace
}  // namespace tarvel
