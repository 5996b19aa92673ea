// Music folders and the Subcrates folder that are not there when a sync runs: a drive pulled
// out (its tmpfs unmounted, the bare mount point left) or a folder deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "core/watcher.hpp"
#include "engine/config.hpp"
#include "engine/crates.hpp"
#include "fault/library.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BindMount;
using testing::Library;
using testing::made_folder;
using testing::read_file;
using testing::TempDir;
using testing::TmpfsMount;
using testing::write_file;

// Reads the file anew at each call, so it shows what the latest run left.
Json state_json(const Library& library) {
    return Json::parse(read_file(library.app / "state.json"));
}

enum class Loss { unplugged, deleted };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Loss`.
void PrintTo(Loss loss, std::ostream* out) {
    *out << (loss == Loss::unplugged ? "unplugged" : "deleted");
}

// One way to lose a music folder. `name` becomes the last part of the test's name, so it must be
// unique in the suite and hold only letters, digits and underscores.
struct UnavailableCase {
    const char* name;
    Loss loss;
    bool state_without_roots;  // state.json as written before each crate's folder was recorded
};

// Without this GoogleTest would show the struct as raw bytes in its messages.
void PrintTo(const UnavailableCase& param, std::ostream* out) {
    *out << param.name;
}

class UnavailableMusicFolder : public ::testing::TestWithParam<UnavailableCase> {};

// Two roots are synced, the second is lost, and the next sync must succeed for the first while the
// crates of the second stay byte for byte as they were.
TEST_P(UnavailableMusicFolder, KeepsItsCratesOwnedAndSaysSo) {
    const UnavailableCase& param = GetParam();
    TempDir dir;
    const fs::path drive = made_folder(dir / "drive");
    // Stays empty in the deleted cases, where `drive` is a plain folder and no mount is needed.
    // Declared after `dir`, so the mount is gone before the temporary folder is removed.
    std::optional<TmpfsMount> mount;
    if (param.loss == Loss::unplugged) {
        mount.emplace(drive, 4 * 1024 * 1024);
        if (!mount->mounted()) GTEST_SKIP() << "no drive to pull out: " << mount->error;
    }
    Library library(dir.path(), dir.path());
    library.configure();
    // Replaces the file written by configure(), which knows one root only. The minimum size of 0
    // lets the one-byte tracks count.
    write_file(library.app / "config.json",
               R"({"roots": [{"path": ")" + library.music.string() + R"("}, {"path": ")" +
                   drive.string() + R"("}], "serato_subcrates": ")" + library.subcrates.string() +
                   R"(", "min_file_size": 0, "serato_processes": ["NoPlayerRunsUnderThisName"]})");
    library.add_track("House/a.mp3");
    testing::write_sized_file(drive / "Techno" / "b.mp3", 1);
    testing::write_sized_file(drive / "Techno" / "Deep" / "c.mp3", 1);
    const auto first = library.tarvel({"--sync-now"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const testing::FolderFiles before = library.subcrates_files();
    // A nested folder's crate carries its parent's name: Techno/Deep becomes "Techno%%Deep.crate".
    // Both levels are needed below, to show that neither is dropped.
    ASSERT_TRUE(before.count("Techno.crate") && before.count("Techno%%Deep.crate"));
    if (param.state_without_roots) {
        // The manifest is left in, so the crates are still on record as owned, but nothing says
        // any more which folder they came from.
        Json state = state_json(library);
        state.erase("crate_roots");
        state.erase("volumes");
        write_file(library.app / "state.json", state.dump());
    }

    if (mount) {
        mount->unmount();
        ASSERT_TRUE(fs::is_directory(drive));  // the bare mount point is left
    } else {
        fs::remove_all(drive);
    }
    library.add_track("Disco/d.mp3");  // the sync has work to do for the folder still there
    const auto second = library.tarvel({"--sync-now"});

    // A missing music folder is reported and the run still ends with 0; a missing Subcrates
    // folder, in the last test here, ends it with 1.
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("Music folder not available: " + drive.string()), std::string::npos)
        << second.out;
    EXPECT_NE(second.out.find("its crates are kept"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("[DELETE]"), std::string::npos) << second.out;
    EXPECT_NE(read_file(library.app / "tarvel.log").find("Music folder not available"),
              std::string::npos);
    const testing::FolderFiles after = library.subcrates_files();
    EXPECT_EQ(after.at("Techno.crate"), before.at("Techno.crate"));
    EXPECT_EQ(after.at("Techno%%Deep.crate"), before.at("Techno%%Deep.crate"));
    // Shows that the second sync did its work and didn't keep the old crates merely by stopping
    // early.
    EXPECT_TRUE(after.count("Disco.crate"));
    // Files left on disk are not enough: the crates must also stay in the manifest, which records
    // them as owned. The value is copied into a variable so that begin() and end() belong to the
    // same object.
    const Json manifest = state_json(library)["manifest"];
    EXPECT_NE(std::find(manifest.begin(), manifest.end(), "Techno.crate"), manifest.end());
    EXPECT_NE(std::find(manifest.begin(), manifest.end(), "Techno%%Deep.crate"), manifest.end());
}

// A drive pulled out is told from an empty folder only by the mount recorded for it, so the
// state without records can show the deleted folder alone.
INSTANTIATE_TEST_SUITE_P(Losses, UnavailableMusicFolder,
                         ::testing::Values(UnavailableCase{"unplugged", Loss::unplugged, false},
                                           UnavailableCase{"deleted", Loss::deleted, false},
                                           UnavailableCase{"deleted_with_old_state", Loss::deleted,
                                                           true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tries the condition every 20 ms for up to 30 s. It is tried before the clock is read, so one
// that already holds returns at once; one that comes true after 50 ms is seen at about the 60 ms
// try.
template <typename Condition>
bool eventually(Condition holds) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class ReturningMusicFolder : public ::testing::TestWithParam<Loss> {};

// The background application, started while a music folder is away, watches and syncs it
// once it is back: a drive plugged in again over its bare mount point, or a folder made anew.
TEST_P(ReturningMusicFolder, IsSyncedWithoutARestart) {
    // The folder is synced, taken away, given one more track while it is gone and brought back
    // under the running application, which must then pick up that track and a later one.
    TempDir dir;
    const fs::path folder = made_folder(dir / "drive");
    const fs::path away = dir / "away";  // where the folder's files wait to come back
    std::optional<TmpfsMount> disk;
    // Declared after `disk`, so at the end the bind mount goes before the file system it shows,
    // and both go before `dir`.
    std::optional<BindMount> plugged;
    if (GetParam() == Loss::unplugged) {
        // The files live on a tmpfs at `away` and a bind mount shows them at `folder`. Ending the
        // bind mount alone empties `folder` and keeps the files, which a tmpfs mounted there
        // directly would lose.
        disk.emplace(made_folder(away), 4 * 1024 * 1024);
        if (!disk->mounted()) GTEST_SKIP() << "no drive to plug in: " << disk->error;
        plugged.emplace(away, folder);
        if (!plugged->mounted()) GTEST_SKIP() << "no drive to plug in: " << plugged->error;
    }
    // Where to write tracks while the folder is present: with a bind mount both paths show the
    // same files, without one only `folder` exists yet.
    const fs::path tracks = plugged ? away : folder;
    Library library(dir.path(), dir.path());
    // The debounce of one second keeps the background syncs well within the 30 s that eventually()
    // allows.
    write_file(library.app / "config.json",
               R"({"roots": [{"path": ")" + library.music.string() + R"("}, {"path": ")" +
                   folder.string() + R"("}], "serato_subcrates": ")" + library.subcrates.string() +
                   R"(", "min_file_size": 0, "debounce_seconds": 1, )" +
                   R"("serato_processes": ["NoPlayerRunsUnderThisName"]})");
    library.add_track("House/a.mp3");
    testing::write_sized_file(tracks / "Techno" / "b.mp3", 1);
    const auto first = library.tarvel({"--sync-now"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    if (plugged) {
        // Leaves `folder` as a bare mount point, while the rename in the other case leaves nothing
        // at that path.
        plugged.reset();
    } else {
        fs::rename(folder, away);
    }

    const fs::path log_file = library.app / "tarvel.log";
    // Gives an empty string while there is no log, so a poll that comes too early simply finds
    // nothing.
    const auto log = [&] { return fs::exists(log_file) ? read_file(log_file) : std::string(); };
    // APPDATA leads the process to the config.json written above. The instance name is made from
    // the temporary folder's name, so tests running side by side pass different ones.
    testing::BackgroundProcess tarvel(
        TARVEL_BINARY, {},
        {{"APPDATA", library.appdata.string()},
         {"HOME", dir.path().string()},
         {"TARVEL_INSTANCE_NAME", "tarvel-" + dir.path().filename().string()},
         {"XDG_RUNTIME_DIR", ""},
         {"DISPLAY", ""},
         {"WAYLAND_DISPLAY", ""},
         {"QT_QPA_PLATFORM", ""}});
    // The start's sync, while the folder is away, keeps its crates.
    ASSERT_TRUE(eventually([&] { return log().find("Sync finished") != std::string::npos; }))
        << log();
    // Written while the folder is away, so the first sync can't have seen it: only a sync after
    // the return can bring the crate from one track to two.
    testing::write_sized_file(away / "Techno" / "c.mp3", 1);
    if (disk) {
        plugged.emplace(away, folder);
        ASSERT_TRUE(plugged->mounted()) << plugged->error;
    } else {
        fs::rename(away, folder);
    }

    const fs::path techno = library.subcrates / "Techno.crate";
    EXPECT_TRUE(eventually([&] { return read_crate_paths(techno).size() == 2; })) << log();
    EXPECT_NE(log().find("Music folder available again: " + folder.string()), std::string::npos);
    // Watched again: a later change on it is synced too.
    testing::write_sized_file(tracks / "Techno" / "d.mp3", 1);
    // From two tracks to three: the return itself was already synced, so this takes a sync set off
    // by the new file.
    EXPECT_TRUE(eventually([&] { return read_crate_paths(techno).size() == 3; })) << log();
    // The application is asked to end, not killed, and must exit with status 0.
    tarvel.request_termination();
    EXPECT_EQ(tarvel.wait_for_exit(20s), 0);
}

INSTANTIATE_TEST_SUITE_P(Losses, ReturningMusicFolder,
                         ::testing::Values(Loss::unplugged, Loss::deleted), [](const auto& info) {
                             // Becomes the end of the test's name, as in
                             // "IsSyncedWithoutARestart/replugged".
                             return std::string(info.param == Loss::unplugged ? "replugged"
                                                                              : "recreated");
                         });

TEST(UnavailableSubcrates, OnAPulledOutDriveStopsTheSyncAndCreatesNothing) {
    TempDir dir;
    const fs::path drive = made_folder(dir / "drive");
    TmpfsMount mount(drive, 4 * 1024 * 1024);
    if (!mount.mounted()) GTEST_SKIP() << "no drive to pull out: " << mount.error;
    // The data home is on the drive, so the Subcrates folder and the application folder vanish
    // with it while the music stays in `dir`.
    Library library(dir.path(), drive);
    library.configure();
    library.add_track("House/a.mp3");
    const auto first = library.tarvel({"--sync-now"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    // The application folder went with the drive; its records come back on the bare mount
    // point, as they were.
    const std::string state_text = read_file(library.app / "state.json");
    // Both files have to be read before the unmount, since a tmpfs loses its contents with it.
    const std::string config_text = read_file(library.app / "config.json");
    mount.unmount();
    write_file(library.app / "state.json", state_text);
    write_file(library.app / "config.json", config_text);

    // A new crate to write gives the sync a reason to create the folder, if it were going to.
    library.add_track("Disco/d.mp3");
    const auto second = library.tarvel({"--sync-now"});

    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("Subcrates folder not available"), std::string::npos) << second.err;
    // Crates written on the bare mount point would land on the disk beneath and be hidden once the
    // drive is mounted there again.
    EXPECT_FALSE(fs::exists(library.subcrates));
    EXPECT_FALSE(fs::exists(drive / "_Serato_"));
    // The stopped sync must leave the ownership records alone, so that the crates on the drive
    // still count as owned when it returns.
    EXPECT_EQ(state_json(library)["manifest"], Json::parse(state_text)["manifest"]);
}

// The background app's watch of the Subcrates folder knows nothing more once the drive that
// holds the folder is pulled out, or once a drive is mounted over the folder (which no watch
// of the folder hears of): the next sync then lists the folder whole.
TEST(SubcratesWatch, KnowsNothingMoreOnceADriveComesOrGoes) {
    for (const bool mounted_over : {false, true}) {
        TempDir dir;
        const fs::path subcrates = made_folder(dir / "Subcrates");
        std::optional<TmpfsMount> drive;
        if (!mounted_over) {
            drive.emplace(subcrates, 4 * 1024 * 1024);
            if (!drive->mounted()) GTEST_SKIP() << "no drive to pull out: " << drive->error;
        }
        write_file(subcrates / "House.crate", "x");
        CrateFileWatch watch(path_text(subcrates), *logger("tarvel.watcher"));
        ASSERT_TRUE(watch.take());

        if (mounted_over) {
            drive.emplace(subcrates, 4 * 1024 * 1024);
            if (!drive->mounted()) GTEST_SKIP() << "no drive to mount: " << drive->error;
        } else {
            drive->unmount();
        }
        write_file(subcrates / "House.crate", "y");

        std::optional<std::set<std::string>> taken = watch.take();
        for (int i = 0; i < 100 && taken; ++i) {  // the watch may hear of an unmount a bit later
            std::this_thread::sleep_for(20ms);
            taken = watch.take();
        }
        EXPECT_EQ(taken, std::nullopt) << (mounted_over ? "mounted over" : "pulled out");
    }
}

}  // namespace
}  // namespace tarvel
