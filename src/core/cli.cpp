/*
 * Turns a command line into one job and an exit status. run_command_line fills Options from the
 * flags, answers help, parse errors and --version itself, and passes the rest to dispatch, which
 * loads the settings and state and runs one command, or the tray start when none was asked for.
 * Commands that write hold the application folder's lock from before the load until they return,
 * so the state they save is built on the last one written. A command refuses by throwing Refusal,
 * which ends as status 2, while a job that was tried and failed gives 1.
 */
#include "core/cli.hpp"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>

#include <CLI/CLI.hpp>

#include "core/app_info.hpp"
#include "core/background.hpp"
#include "core/ipc.hpp"
#include "core/logging.hpp"
#include "engine/app_lock.hpp"
#include "engine/duplicates.hpp"
#include "engine/log.hpp"
#include "engine/platform/platform.hpp"
#include "engine/serato.hpp"
#include "engine/serato4.hpp"
#include "engine/snapshots.hpp"
#include "engine/sync/session.hpp"
#include "engine/sync/summary.hpp"
#include "engine/text.hpp"

namespace tarvel {

const char* const NOT_CONFIGURED_MSG =
    "Tarvel is not configured yet \u2014 run Tarvel (no arguments) to set up your music folders.";

namespace {

// The flags do not exclude each other: the order of the tests in dispatch decides which one runs.
// dry_run also tempers sync_now and clean, which then only print their plan.
struct Options {
    bool sync_now = false;
    bool dry_run = false;
    bool clean = false;
    bool pause = false;
    bool resume = false;
    bool status = false;
    bool version = false;
    bool list_versions = false;
    bool undo = false;
    std::string undo_build;
    bool ui_check = false;
    bool scan_duplicates = false;

    // ui_check is left out because it goes on to the tray start, which must also work before
    // set-up; version is left out because it is answered before dispatch.
    bool any_one_shot() const {
        return list_versions || undo || status || pause || resume || sync_now || dry_run || clean ||
               scan_duplicates;
    }
    // Whether the command writes crate files, snapshots or the state.
    bool writes() const { return undo || pause || resume || ((sync_now || clean) && !dry_run); }
};

// A refusal: printed on standard output, status 2.
struct Refusal {
    std::string message;
};

// Flushed line by line, so that a notice such as the one about waiting for another Tarvel is seen
// before the wait begins, and lines keep their order beside the unbuffered error output.
void print(const std::string& line) {
    std::cout << line << "\n" << std::flush;
}

// Reports every crate that could not be written or deleted, so a failed sync never reads as
// a success, and saves the state before the first change, so a sync that is killed halfway
// leaves its snapshot listed and its crates owned.
class FailureObserver : public SyncObserver {
  public:
    void before_changes(const AppState& state) override { save_state(state); }
    void on_crate(const std::string& fname, CrateAction action, std::int64_t, std::int64_t,
                  std::int64_t, const std::string& message) override {
        // Successful actions pass silently here; sync describes them at the end from its tally.
        if (!is_failure(action)) return;
        const char* verb = action == CrateAction::write_failed ? "write " : "delete ";
        std::cerr << "could not " << verb << fname << ": " << message << "\n";
        failed.push_back(fname);
    }
    // File names in the order they failed; sync takes a non-empty list as an incomplete run.
    std::vector<std::string> failed;
};

int scan_duplicates(const Config& cfg) {
    setup_logging();
    const std::string music_root = serato_music_root(cfg.serato_subcrates);
    // The same music root serves the scan and the printed paths, so both look for a stored path in
    // the same place.
    const auto groups = scan_crates(crate_tracks(cfg.serato_subcrates), music_root);
    // Crates hold paths below the drive's root; the user looks for the files themselves.
    const Resolver real_path = make_resolve(music_root);
    if (groups.empty()) {
        print("No duplicates found.");
        return 0;
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::string matchers;
        for (const auto& matcher : groups[i].matchers) {
            matchers += (matchers.empty() ? "" : ", ") + matcher;
        }
        print("Group " + std::to_string(i + 1) + " [" + matchers + "]:");
        for (const TrackRef& track : groups[i].tracks) {
            // A track the resolver finds no file for is still listed, under the path stored in the
            // crate.
            print("  " + real_path(track.path).value_or(track.path) + "  (crate " + track.crate +
                  ")");
        }
    }
    return 0;
}

int list_versions(const Config& cfg, AppState& state) {
    // Must come before the listing, which sees nothing but the state.
    recover_lost_snapshots(cfg, state);
    const auto entries = list_snapshots(state);
    if (entries.empty()) print("No snapshots yet.");
    for (const SnapshotEntry& entry : entries) {
        print(fmt::format("build {:04d}  {}  {}", entry.build, entry.stamp, entry.path));
    }
    return 0;
}

// The argument is checked first, then Serato, and only then is anything restored, so a refusal for
// either leaves the crates as they were. An empty argument leaves the build unset, which asks for
// the latest snapshot.
int undo(const Config& cfg, AppState& state, const std::string& argument) {
    setup_logging();
    const std::string build_text = trim_white_space(argument);
    std::optional<std::int64_t> build;
    if (!build_text.empty()) {
        static const std::regex whole_number(R"([+-]?[0-9]+)");
        // The whole text has to match: "12" and "+12" go on to the parser, while "12a" and "1.5"
        // are refused here.
        if (!std::regex_match(build_text, whole_number)) {
            throw Refusal{"invalid build number: " + argument};
        }
        try {
            build = parse_build_number(build_text);
        } catch (const RestoreError&) {  // too large for any build
            throw Refusal{"invalid build number: " + argument};
        }
    }
    if (serato_running(cfg.serato_processes)) {
        throw Refusal{"Serato is running - close it first, then rerun with --undo"};
    }
    SnapshotEntry restored;
    try {
        // save_state is handed in so that the restore itself writes the state as it goes; nothing
        // is saved after it returns.
        restored = restore_snapshot(cfg, state, build, save_state);
    } catch (const RestoreError& error) {
        throw Refusal{std::string("restore failed: ") + error.what()};
    } catch (const std::filesystem::filesystem_error& error) {
        // A file system error can strike once the work has begun, so it counts as a failed job
        // with status 1, not as a refusal.
        std::cerr << "restore failed: " << error.what() << "\n";
        return 1;
    }
    print(fmt::format("Restored subcrates to build {:04d}. Restart Serato to see the change.",
                      restored.build));
    print(std::string(kPausedAfterRestore) + ".");
    return 0;
}

// Only adds an "s": 1 gives "1 crate", 0 gives "0 crates". Nouns with another plural do not fit.
std::string counted(std::size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// "House%%Deep.crate" -> "House%%Deep", for each owned crate file.
std::vector<std::string> crate_names(const std::vector<std::string>& files) {
    std::vector<std::string> names;
    for (const std::string& file : files) names.push_back(crate_display_name(file));
    return names;
}

int status(const Config& cfg, const AppState& state) {
    // The background app is taken to be running when the single-instance channel is held, so no
    // process list is searched.
    const bool background = ipc::channel_held(instance_endpoint());
    print(std::string(APP_TITLE) + " status: " + (state.paused ? "paused" : "not paused") +
          ", background app " + (background ? "running" : "not running") + " (" +
          counted(state.manifest->size(), "crate") + " owned, " +
          counted(state.snapshots.size(), "snapshot") + ")");
    if (const auto notice = serato4_notice(cfg.serato_subcrates, crate_names(*state.manifest))) {
        for (const std::string& line : serato4_notice_lines(*notice)) print(line);
    }
    return 0;
}

int set_paused(AppState& state, bool paused) {
    // The whole state is written back, not just this field. That is sound because dispatch loaded
    // it under the lock, so no other writer's changes are overwritten.
    state.paused = paused;
    save_state(state);
    print(paused ? "Tarvel paused" : "Tarvel resumed");
    return 0;
}

int sync(const Config& cfg, AppState& state, const Options& options) {
    setup_logging();
    // Held in an optional so that it can be released early, before the final save.
    std::optional<PreparedSync> prepared(prepare_sync(cfg, state, nullptr));
    for (const std::string& warning : prepared->warnings) {
        print("Warning: " + escaped_for_display(warning));
    }
    print(format_report(prepared->report, *prepared->plan));
    // Leaves before the Serato check and before any write, so a plan can be printed while Serato
    // is open.
    if (options.dry_run) return 0;
    if (!options.clean && serato_running(cfg.serato_processes)) {
        throw Refusal{"Serato is running - close it first, then rerun with --sync-now"};
    }
    FailureObserver failures;
    // apply_sync takes a single observer, so the tally wraps the failure observer and one run
    // feeds both the summary and the list of failures.
    SyncTally tally(&failures);
    const SyncMode mode = options.clean ? SyncMode::clean_rebuild : SyncMode::mirror;
    const SyncOutcome outcome = apply_sync(cfg, *prepared, state, mode, &tally, nullptr);
    prepared.reset();  // the plan and the crates read, let go before the state is written
    // Saved before failures are looked at, so the crates that did get written are on record even
    // when the command ends with status 1.
    save_state(state);
    if (outcome.snapshot) print("Backup created: " + *outcome.snapshot);
    // Has to come before the test for no changes, or a sync whose writes all failed could be
    // reported as having nothing to do.
    if (!failures.failed.empty()) {
        std::string names;
        for (const auto& fname : failures.failed) names += (names.empty() ? "" : ", ") + fname;
        std::cerr << "Sync incomplete: " << failures.failed.size()
                  << " crate(s) could not be written or deleted: " << names << "\n";
        return 1;
    }
    if (!tally.changes.changed_anything()) {
        print("Nothing to change: the crates match your music folders.");
        return 0;
    }
    print(describe_changes(tally.changes) + ".");
    print("Done. Restart Serato to see the updated crates.");
    return 0;
}

// How long a writing command waits for another Tarvel's job to end: TARVEL_LOCK_WAIT_SECONDS
// when it holds a number of seconds, else half a minute.
std::chrono::seconds lock_wait() {
    const std::string text = platform::env_var("TARVEL_LOCK_WAIT_SECONDS");
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The number must fill the whole text: "45" waits 45 seconds and "0" does not wait, while
    // "45s", "-1", " 45" and a value too large for 64 bits fall back to 30.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || seconds < 0) {
        return std::chrono::seconds(30);
    }
    return std::chrono::seconds(seconds);
}

// The application folder's lock, for the whole command: a sync of the background application
// or another command may be writing, and is waited for a while.
AppFolderLock wait_for_other_writers() {
    const std::filesystem::path folder = app_dir();
    // A first try without waiting keeps the notice below for the case where somebody really holds
    // the lock.
    if (auto lock = AppFolderLock::try_take(folder)) return std::move(*lock);
    print("Waiting for the running Tarvel to finish its sync\u2026");
    const std::chrono::seconds limit = lock_wait();
    logger("tarvel")->info("another Tarvel is writing; waiting up to {} s for it to finish",
                           limit.count());
    if (auto lock = AppFolderLock::take_within(folder, limit)) return std::move(*lock);
    throw Refusal{
        "Another Tarvel is still busy with the crates; nothing was changed. Try again "
        "once it has finished."};
}

// A restore cut short by a kill is carried through before anything looks at the crates, under
// the lock: a command that does not write takes it only when no other Tarvel holds it.
void finish_cut_short_restore(const Config& cfg, AppState& state, bool holding_lock) {
    std::optional<AppFolderLock> finishing;
    if (!holding_lock) {
        finishing = AppFolderLock::try_take(app_dir());
        // Another Tarvel is at work, so this command goes on without finishing the restore rather
        // than wait.
        if (!finishing) return;
        // The caller read its state without the lock and it may be out of date by now; finishing
        // the restore from that copy could save old data over newer.
        state = load_state();
    }
    finish_interrupted_restore(cfg, state, save_state);
}

int dispatch(const Options& options, const TrayModeStart& start_tray) {
    ensure_audit_logging();
    // Taken before anything is read, so the command works on what the last writer left.
    std::optional<AppFolderLock> writing;
    // Stays held until dispatch returns. Each option that makes writes() true also leads to a
    // command below, so the tray is never started with this lock held.
    if (options.writes()) writing = wait_for_other_writers();
    Config cfg = load_config();
    AppState state = load_state();
    // Without music folders only the tray start goes on, since that is where set-up happens.
    if (needs_setup(cfg) && options.any_one_shot()) throw Refusal{NOT_CONFIGURED_MSG};
    if (options.scan_duplicates) return scan_duplicates(cfg);
    if (!needs_setup(cfg)) finish_cut_short_restore(cfg, state, writing.has_value());
    // The first match wins: "--status --sync-now" prints the status and syncs nothing.
    if (options.list_versions) return list_versions(cfg, state);
    if (options.undo) return undo(cfg, state, options.undo_build);
    if (options.status) return status(cfg, state);
    if (options.pause) return set_paused(state, true);
    if (options.resume) return set_paused(state, false);
    if (options.sync_now || options.dry_run || options.clean) return sync(cfg, state, options);
    return start_tray(cfg, state, options.ui_check);
}

// The parser would read "--pause=no" as a request to pause; an option without a value refuses
// one whatever it says.
void refuse_flag_values(const CLI::App& app, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Whatever follows a bare "--" is positional, not an option.
        if (argument == "--") return;
        const std::size_t equals = argument.find('=');
        if (!argument.starts_with("--") || equals == std::string_view::npos) continue;
        const std::string name(argument.substr(0, equals));
        const CLI::Option* option = app.get_option_no_throw(name);
        // A maximum of 0 marks a plain flag. "--undo=12" passes because that option accepts one
        // value, and unknown names are left for the parser to report.
        if (option && option->get_expected_max() == 0) {
            throw CLI::ArgumentMismatch(
                name + " takes no value, but was given one: " + std::string(argument));
        }
    }
}

}  // namespace

int run_command_line(int argc, const char* const* argv, const TrayModeStart& start_tray) {
    CLI::App app{APP_DESCRIPTION, APP_TITLE};
    Options options;
    app.add_flag("--sync-now", options.sync_now, "run a single sync then exit");
    app.add_flag("--dry-run", options.dry_run, "print the sync plan without writing");
    app.add_flag("--clean", options.clean, "backup and delete all old crates, then rebuild");
    app.add_flag("--pause", options.pause, "pause the autobot");
    app.add_flag("--resume", options.resume, "resume the autobot");
    app.add_flag("--status", options.status, "print status");
    app.add_flag("--version", options.version, "print version");
    app.add_flag("--list-versions", options.list_versions, "list saved snapshot versions");
    // Zero or one value, so both "--undo" and "--undo 12" parse.
    CLI::Option* undo_option =
        app.add_option("--undo", options.undo_build,
                       "restore the latest snapshot (or a specific build number)")
            ->expected(0, 1)
            ->type_name("[BUILD]");
    app.add_flag("--ui-check", options.ui_check, "build the window and exit (smoke test)");
    app.add_flag("--scan-duplicates", options.scan_duplicates,
                 "scan crates for duplicate track references and print groups");
    try {
        // Runs before the parser, which would accept the value; the error it throws is a
        // ParseError and gets the same usage text and status 2 as any other.
        refuse_flag_values(app, argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help request is itself a kind of ParseError, so its handler has to stand before the
        // general one to end with status 0.
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << "Usage: " << APP_TITLE << " [OPTIONS]\n"
                  << APP_TITLE << ": error: " << error.what() << "\n"
                  << "Run with --help for more information.\n";
        return 2;
    }
    // The count tells a bare "--undo" from no "--undo" at all, since undo_build is empty in both
    // cases.
    options.undo = undo_option->count() > 0;

    // Answered before dispatch, so it needs neither readable settings nor the lock.
    if (options.version) {
        print(version_line());
        return 0;
    }
    try {
        return dispatch(options, start_tray);
    } catch (const Refusal& refusal) {
        // Refusal is not a std::exception, so without this handler of its own it would escape and
        // end the program.
        print(refusal.message);
        return 2;
    } catch (const ConfigError& error) {
        std::cerr << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}

}  // namespace tarvel
