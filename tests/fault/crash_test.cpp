// A sync of a few thousand crates killed with SIGKILL at random moments, many times over.
// After every kill each crate file holds its old or its new content, the settings, the state
// and the snapshot archives stay readable, and the next sync that runs to its end finishes
// the job.
#include <chrono>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "engine/config.hpp"
#include "engine/crates.hpp"
#include "engine/sync/apply.hpp"
#include "fault/library.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::FolderFiles;
using testing::Library;
using testing::made_folder;
using testing::numbered_folder_name;
using testing::read_file;
using testing::TempDir;
using testing::TmpfsMount;

constexpr int kFolders = 2000;
constexpr int kExtraFolders = 100;  // crates created and deleted as the rounds alternate
constexpr int kKills = 30;
constexpr int kFinishEvery = 3;  // a sync runs to its end after every third kill
constexpr std::uint32_t kSeed = 0x7a12e1;

struct KillTally {
    int before_any_write = 0;
    int while_writing = 0;
    int after_the_last_write = 0;
};

class CrashDuringSync : public ::testing::Test {
  protected:
    CrashDuringSync() {
        // A memory file system when one can be had: a kill leaves the same state, and each
        // sync takes a fraction of the time that syncing files to a disk takes.
        const fs::path home = memory_disk.mounted() ? disk_folder : dir.path();
        library.emplace(home, home);
        library->configure(R"("snapshot_limit": 4)");
        for (int i = 0; i < kFolders; ++i) {
            library->add_track(numbered_folder_name(i) + "/t0.mp3");
            library->add_track(numbered_folder_name(i) + "/t1.mp3");
        }
    }

    // Every round gives each crate a track of its own and takes the last round's away; odd
    // rounds also add crates that even rounds take away again. So each sync has creates,
    // updates and deletions to do, whatever the killed syncs before it got done.
    void set_round(int round) const {
        for (int i = 0; i < kFolders; ++i) {
            const fs::path folder = library->music / numbered_folder_name(i);
            fs::remove(folder / ("r" + std::to_string(round - 1) + ".mp3"));
            testing::write_file(folder / ("r" + std::to_string(round) + ".mp3"), "x");
        }
        for (int i = 0; i < kExtraFolders; ++i) {
            const std::string folder = "Extra/E" + std::to_string(i);
            if (round % 2 == 1) {
                library->add_track(folder + "/a.mp3");
            } else {
                fs::remove_all(library->music / folder);
            }
        }
    }

    // Seconds from the start of a sync to its first crate write and to its end.
    struct Timing {
        double first_write = 0;
        double finished = 0;
    };

    // Runs a sync to its end and times it. Crates are written in plan order and every round
    // changes every crate, so the first write is the one to the first planned crate.
    Timing timed_sync(const Library::Plan& plan) const {
        const fs::path first = library->subcrates / plan.first;
        const auto saved_at = [&] {
            std::error_code missing;
            return fs::last_write_time(first, missing);
        };
        const auto before = saved_at();
        const auto start = std::chrono::steady_clock::now();
        const auto since_start = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        BackgroundProcess tarvel = library->start_tarvel({"--sync-now"});
        Timing timing;
        std::optional<int> status;
        while (!(status = tarvel.wait_for_exit(1ms))) {
            if (timing.first_write == 0 && saved_at() != before) timing.first_write = since_start();
        }
        timing.finished = since_start();
        EXPECT_EQ(status, 0);
        return timing;
    }

    // What must hold whenever a sync has been killed.
    void expect_nothing_lost(const FolderFiles& before, const FolderFiles& planned,
                             KillTally& tally) const {
        const FolderFiles after = library->subcrates_files();
        std::size_t changed = 0;
        std::size_t due = 0;
        for (const auto& [name, bytes] : after) {
            EXPECT_TRUE(is_crate_file_name(name)) << "unexpected file " << name;
            const auto old = before.find(name);
            const auto fresh = planned.find(name);
            const bool is_old = old != before.end() && old->second == bytes;
            const bool is_new = fresh != planned.end() && fresh->second == bytes;
            EXPECT_TRUE(is_old || is_new) << name << " holds neither its old nor its new bytes";
            if (!is_old) ++changed;
        }
        for (const auto& [name, bytes] : before) {
            const auto fresh = planned.find(name);
            if (fresh == planned.end()) {
                ++due;
                if (!after.count(name)) ++changed;
                continue;
            }
            EXPECT_TRUE(after.count(name)) << name << " was lost";
            if (fresh->second != bytes) ++due;
        }
        for (const auto& [name, bytes] : planned) due += before.count(name) ? 0 : 1;
        (changed == 0    ? tally.before_any_write
         : changed < due ? tally.while_writing
                         : tally.after_the_last_write)++;

        EXPECT_NO_THROW(
            config_from_json(Json::parse(read_file(library->app / "config.json")), "config.json"));
        AppState state;
        if (fs::exists(library->app / "state.json")) {
            EXPECT_NO_THROW(state = state_from_json(
                                Json::parse(read_file(library->app / "state.json")), "state.json"));
        }
        // A kill can only have cut short an archive that was not there before. The record of
        // the crates owned with it is whole wherever it is, and beside every archive the state
        // lists with one (a killed sync may have pruned others).
        for (const fs::path& archive : library->snapshot_archives()) {
            if (checked_archives.insert(archive).second) {
                EXPECT_TRUE(testing::archive_is_sound(archive)) << archive;
            }
            const fs::path record = archive.parent_path() / "owned.json";
            if (fs::exists(record)) {
                EXPECT_NO_THROW(EXPECT_TRUE(Json::parse(read_file(record))["owned"].is_array()))
                    << record;
            }
        }
        for (const SnapshotEntry& entry : state.snapshots) {
            const fs::path archive = entry.path;
            if (entry.owned_in_record && fs::exists(archive)) {
                EXPECT_TRUE(fs::exists(archive.parent_path() / "owned.json")) << archive;
            }
        }
    }

    // A sync left to run to its end leaves exactly the planned crates, all owned.
    Timing expect_finished(const Library::Plan& plan) const {
        const FolderFiles& planned = plan.crates;
        const Timing timing = timed_sync(plan);
        FolderFiles crates = library->subcrates_files();
        std::erase_if(crates, [](const auto& file) { return !is_crate_file_name(file.first); });
        EXPECT_TRUE(crates == planned)
            << crates.size() << " crate files, " << planned.size() << " planned";
        const AppState state =
            state_from_json(Json::parse(read_file(library->app / "state.json")), "state.json");
        std::vector<std::string> names;
        for (const auto& [name, bytes] : planned) names.push_back(name);
        EXPECT_EQ(state.manifest, names);
        return timing;
    }

    TempDir dir;
    fs::path disk_folder = made_folder(dir / "memory");
    TmpfsMount memory_disk{disk_folder, std::size_t{1} << 30};
    std::optional<Library> library;
    mutable std::set<fs::path> checked_archives;
};

TEST_F(CrashDuringSync, EveryKillLeavesOldOrNewCratesAndTheNextSyncFinishes) {
    expect_finished(library->plan());
    set_round(1);
    Timing timing = expect_finished(library->plan());
    std::cout << "a sync of " << kFolders << " crates takes " << timing.finished << " s on "
              << (memory_disk.mounted() ? "tmpfs" : "disk") << ", writing from "
              << timing.first_write << " s\n";

    // Most kills fall while crates are being written, the rest anywhere; each sync that runs
    // to its end times the writing again.
    std::mt19937 schedule(kSeed);
    std::bernoulli_distribution anywhere(0.25);
    KillTally tally;
    int kills = 0;
    int finished_by_itself = 0;
    for (int round = 2; kills + finished_by_itself < kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const FolderFiles before = library->subcrates_files();
        set_round(round);
        const Library::Plan plan = library->plan();

        const double moment =
            anywhere(schedule)
                ? std::uniform_real_distribution<double>(0, timing.finished)(schedule)
                : std::uniform_real_distribution<double>(timing.first_write * 0.95,
                                                         timing.finished)(schedule);
        BackgroundProcess tarvel = library->start_tarvel({"--sync-now"});
        std::this_thread::sleep_for(std::chrono::duration<double>(moment));
        if (tarvel.wait_for_exit(0ms)) {
            ++finished_by_itself;
        } else {
            tarvel.kill();
            ++kills;
        }
        expect_nothing_lost(before, plan.crates, tally);
        if ((kills + finished_by_itself) % kFinishEvery == 0) {
            // The killed sync may have written the first crate already; then the old timing
            // stands.
            const Timing finishing = expect_finished(plan);
            if (finishing.first_write > 0) timing = finishing;
        }
        if (HasFailure()) break;
    }
    expect_finished(library->plan());
    std::cout << kills << " kills: " << tally.before_any_write << " before any crate was written, "
              << tally.while_writing << " while writing, " << tally.after_the_last_write
              << " after the last write; " << finished_by_itself
              << " syncs ended before their kill\n";
}

}  // namespace
}  // namespace tarvel
