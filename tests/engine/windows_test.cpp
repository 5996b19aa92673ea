// The Windows services that the Linux build has no counterpart of: the Run key, wide names at
// the system boundary, the file replacement, the shell and paths past 260 characters.
#ifdef _WIN32

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <windows.h>

#include <gtest/gtest.h>

#include "engine/atomic_file.hpp"
#include "engine/case_probe.hpp"
#include "engine/config.hpp"
#include "engine/crates.hpp"
#include "engine/merge.hpp"
#include "engine/paths.hpp"
#include "engine/platform/durable_file.hpp"
#include "engine/platform/files.hpp"
#include "engine/platform/platform.hpp"
#include "engine/platform/windows/wide_text.hpp"
#include "engine/serato.hpp"
#include "engine/snapshots.hpp"
#include "engine/sync/plan.hpp"
#include "engine/sync/session.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Points the current user's registry, for this process only, at a fresh key of its own, so
// the tests never touch the real Run key.
class StandInUserKey {
  public:
    explicit StandInUserKey(bool with_run_key) {
        path_ = L"Software\\Tarvel Tests\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(::GetTickCount64());
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key_, nullptr);
        if (with_run_key) {
            HKEY run = nullptr;
            ::RegCreateKeyExW(key_, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr);
            ::RegCloseKey(run);
        }
        overridden_ = ::RegOverridePredefKey(HKEY_CURRENT_USER, key_) == ERROR_SUCCESS;
    }
    ~StandInUserKey() {
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        ::RegCloseKey(key_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    StandInUserKey(const StandInUserKey&) = delete;
    StandInUserKey& operator=(const StandInUserKey&) = delete;

    bool overridden() const { return overridden_; }
    bool has_run_key() const {
        HKEY run = nullptr;
        if (::RegOpenKeyExW(key_, kRunKey, 0, KEY_READ, &run) != ERROR_SUCCESS) return false;
        ::RegCloseKey(run);
        return true;
    }
    // The value "Tarvel Pro" under the Run key, "" when missing.
    std::wstring run_value() const {
        wchar_t data[1024] = {};
        DWORD size = sizeof data;
        DWORD type = 0;
        const LSTATUS status =
            ::RegGetValueW(key_, kRunKey, L"Tarvel Pro", RRF_RT_ANY, &type, data, &size);
        if (status != ERROR_SUCCESS) return L"";
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        return data;
    }

  private:
    std::wstring path_;
    HKEY key_ = nullptr;
    bool overridden_ = false;
};

TEST(RunKey, HoldsTheQuotedProgramWhileAutostartIsOn) {
    const StandInUserKey user(true);
    ASSERT_TRUE(user.overridden());
    const std::string program = "C:\\Program Files\\Tarvel Pr\u00fcfung\\tarvel.exe";
    EXPECT_FALSE(platform::autostart_enabled(program));
    platform::set_autostart(false, "C:\\Tools\\tarvel.exe");  // nothing to remove

    platform::set_autostart(true, program);
    EXPECT_TRUE(platform::autostart_enabled(program));
    EXPECT_TRUE(platform::autostart_enabled("c:\\program files\\Tarvel Pr\u00fcfung\\TARVEL.exe"));
    EXPECT_EQ(user.run_value(), L"\"C:\\Program Files\\Tarvel Pr\u00fcfung\\tarvel.exe\"");
    platform::set_autostart(true, "D:\\tarvel.exe");
    EXPECT_EQ(user.run_value(), L"\"D:\\tarvel.exe\"");
    // The entry of another copy is not this program's.
    EXPECT_FALSE(platform::autostart_enabled(program));

    platform::set_autostart(false, "D:\\tarvel.exe");
    EXPECT_FALSE(platform::autostart_enabled("D:\\tarvel.exe"));
    EXPECT_EQ(user.run_value(), L"");
}

TEST(RunKey, IsNeverCreated) {
    const StandInUserKey user(false);
    ASSERT_TRUE(user.overridden());
    EXPECT_FALSE(platform::autostart_enabled("C:\\tarvel.exe"));
    EXPECT_NO_THROW(platform::set_autostart(false, "C:\\tarvel.exe"));
    EXPECT_THROW(platform::set_autostart(true, "C:\\tarvel.exe"), fs::filesystem_error);
    EXPECT_FALSE(user.has_run_key());
}

TEST(WideNames, NonAsciiTextCrossesTheSystemBoundaryAsUtf8) {
    TempDir dir;
    const std::string name = "Tarvel Pr\u00fcfung \u266b \U0001F3B5";
    const fs::path folder = dir / "app";
    fs::create_directories(folder / to_fs_path(name));
    // The environment, the application folder and the file writer all see the same name.
    ScopedEnv appdata("APPDATA", path_text(folder / to_fs_path(name)));
    EXPECT_EQ(platform::env_var("APPDATA"), path_text(folder / to_fs_path(name)));
    EXPECT_EQ(app_dir(), folder / to_fs_path(name) / "Tarvel Pro");
    save_config(default_config());
    EXPECT_EQ(load_config(), default_config());
    EXPECT_EQ(platform::utf8_text(platform::wide_text(name)), name);
    EXPECT_EQ(path_text(fs::directory_iterator(folder)->path().filename()), name);
}

TEST(AtomicFile, ReplacesAnExistingFile) {
    TempDir dir;
    const fs::path target = dir.path() / to_fs_path("Caf\u00e9.crate");
    write_file_atomically(target, "first");
    write_file_atomically(target, "second, longer");
    EXPECT_EQ(read_file(target), "second, longer");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Shell, ExecutablePathAndOpeningWhatIsMissing) {
    EXPECT_TRUE(to_fs_path(platform::executable_path()).filename() == "engine_tests.exe")
        << platform::executable_path();
    TempDir dir;
    EXPECT_THROW(platform::open_path(path_text(dir.path()) + "\\missing \u00e9.txt"),
                 std::system_error);
}

// The long form is taken by the system as written, so it is made of the normal form.
TEST(LongPaths, TheLongFormOfAPathIsItsNormalForm) {
    const struct {
        std::wstring path, long_form;
    } cases[] = {
        {LR"(C:\Music\House)", LR"(\\?\C:\Music\House)"},
        {LR"(C:\)", LR"(\\?\C:\)"},
        {LR"(C:/Music/./Old\..\House\\Deep\)", LR"(\\?\C:\Music\House\Deep)"},
        {LR"(\\server\share\Music)", LR"(\\?\UNC\server\share\Music)"},
        {LR"(//server/share/Old/../Music)", LR"(\\?\UNC\server\share\Music)"},
        {LR"(\\?\C:\Music)", LR"(\\?\C:\Music)"},
        {LR"(\\.\pipe\tarvel)", LR"(\\.\pipe\tarvel)"},
        {LR"(Music\House)", LR"(Music\House)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::long_path_form(c.path), c.long_form) << platform::utf8_text(c.path);
    }

    const TempDir dir;
    testing::write_file(dir / "House" / "a.mp3", "a");
    const auto listed = platform::list_folder(path_text(dir.path()) + "\\Old\\..\\House\\");
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, "a.mp3");
}

// A music folder deeper than the old 260-character limit is walked like any other, and its
// tracks are recorded without the long-path form.
TEST(LongPaths, AMusicFolderDeeperThan260CharactersIsPlanned) {
    const TempDir dir;
    std::string music = path_text(dir.path());
    for (const char letter : {'a', 'b', 'c', 'd', 'e'}) music += "\\" + std::string(50, letter);
    music += "\\Music";
    const std::string track = music + "\\House\\a.mp3";
    ASSERT_GT(track.size(), 300u);
    // Made through the long-path form, which the C library's calls need as well.
    fs::create_directories(platform::long_path_form(platform::wide_text(music + "\\House")));
    testing::write_sized_file(platform::long_path_form(platform::wide_text(track)), 60000);

    Config cfg = default_config();
    cfg.roots = {{music, false}};
    cfg.serato_subcrates = path_text(dir / "_Serato_" / "Subcrates");
    const PlanResult result = build_plan_from_roots(cfg);
    ASSERT_NE(result.plan.find("House"), nullptr) << "crates: " << result.plan.size();
    const std::vector<std::string>& tracks = *result.plan.find("House");
    ASSERT_EQ(tracks.size(), 1u);
    const auto slashed = [](std::string text) {
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    };
    EXPECT_TRUE(slashed(track).ends_with(slashed(tracks[0]))) << tracks[0];
    EXPECT_EQ(tracks[0].find('?'), std::string::npos) << tracks[0];
}

// A Subcrates folder and an application folder deeper than the old 260-character limit: the
// settings and the state are kept there, a sync snapshots the folder and writes its crates
// beside the user's own, and a restore brings the snapshot back.
TEST(LongPaths, ASyncAndARestoreInFoldersDeeperThan260Characters) {
    const TempDir dir;
    fs::path deep = dir.path();
    for (const char letter : {'a', 'b', 'c', 'd', 'e'}) deep /= std::string(50, letter);
    const ScopedEnv appdata("APPDATA", path_text(deep / "app"));
    const fs::path subcrates = deep / "_Serato_" / "Subcrates";
    ASSERT_GT(path_text(subcrates / "House.crate").size(), 300u);
    testing::write_file(subcrates / "Mine.crate", build_crate_bytes({"Mine/m.mp3"}));
    testing::write_sized_file(dir / "Music" / "House" / "a.mp3", 60000);
    // Left by a sync killed long ago, for the next sync to clear away.
    const fs::path left = subcrates / ".tarvel-staging" / "0123456789abcdef";
    testing::write_file(left, "half a crate");
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(2));

    Config cfg = default_config();
    cfg.roots = {{path_text(dir / "Music"), false}};
    cfg.serato_subcrates = path_text(subcrates);
    save_config(cfg);
    EXPECT_EQ(load_config().serato_subcrates, cfg.serato_subcrates);

    AppState state = load_state();
    const PreparedSync prepared = prepare_sync(cfg, state, nullptr);
    EXPECT_NE(prepared.existing->find("Mine.crate"), nullptr) << "the user's crate went unseen";
    const SyncOutcome outcome =
        apply_sync(cfg, prepared, state, SyncMode::mirror, nullptr, nullptr);
    ASSERT_TRUE(outcome.snapshot.has_value());
    EXPECT_EQ(read_crate_paths(subcrates / "House.crate").size(), 1u);
    EXPECT_EQ(read_crate_paths(subcrates / "Mine.crate"), std::vector<std::string>{"Mine/m.mp3"});
    save_state(state);
    EXPECT_EQ(load_state().manifest, std::vector<std::string>{"House.crate"});

    testing::write_file(subcrates / "Mine.crate", "changed since the snapshot");
    restore_snapshot(cfg, state);
    EXPECT_EQ(read_crate_paths(subcrates / "Mine.crate"), std::vector<std::string>{"Mine/m.mp3"});
    EXPECT_FALSE(fs::exists(subcrates / "House.crate"));
    // Nothing of the restore, nor of the killed sync, is left in the staging folder.
    const auto staged = platform::list_folder(path_text(subcrates / ".tarvel-staging"));
    EXPECT_TRUE(!staged || staged->empty()) << staged->front().name;
}

// Names ending in a space or a dot, which the plain form drops and only the long form keeps.
TEST(LongPaths, SingleFileCallsKeepNamesThePlainFormDrops) {
    using platform::PathKind;
    const TempDir dir;
    const fs::path folder = dir / "Set ." / "Deep.";
    platform::create_folders(folder);
    ASSERT_FALSE(fs::exists(folder)) << "the plain form reaches the folder after all";
    EXPECT_EQ(platform::path_status(folder, platform::Links::kept).kind, PathKind::folder);
    const fs::path file = folder / "a.crate ";
    platform::write_new_file(file, "bytes", false);
    const platform::PathStatus status = platform::path_status(file, platform::Links::followed);
    EXPECT_EQ(status.kind, PathKind::file);
    EXPECT_EQ(status.size, 5u);
    EXPECT_EQ(platform::read_file(file), "bytes");
    EXPECT_THROW(platform::read_file(file, 4), fs::filesystem_error);

    const fs::path moved = dir / "Set ." / "Moved.";
    platform::replace_file(folder, moved);
    EXPECT_EQ(platform::path_status(folder, platform::Links::kept).kind, PathKind::missing);
    EXPECT_TRUE(platform::is_file(moved / "a.crate "));
    EXPECT_FALSE(platform::remove_empty_folder(moved));  // not empty
    EXPECT_FALSE(platform::remove_file(moved / "a.crate "));
    EXPECT_TRUE(platform::remove_empty_folder(moved));
    EXPECT_FALSE(platform::path_taken(moved));
}

// Below a folder whose name ends in a dot (one copied from another system, say), a path is
// reached only in the long form: the plain form drops that dot, and so names another folder.
// Wine does not hold the plain form to 260 characters, but it does drop the dot, so every file
// operation here that took the plain form would miss its file.
TEST(LongPaths, EveryFileOperationOfASessionTakesTheLongForm) {
    const TempDir dir;
    fs::path deep = dir.path();
    for (const char letter : {'a', 'b', 'c', 'd', 'e'}) deep /= std::string(50, letter);
    deep /= "Library.";
    const fs::path music = deep / "Music";
    const fs::path subcrates = deep / "_Serato_" / "Subcrates";
    ASSERT_GT(path_text(subcrates / "House.crate").size(), 300u);
    const auto put = [](const fs::path& file, const std::string& bytes) {
        platform::create_folders(file.parent_path());
        platform::write_new_file(file, bytes, false);
    };
    put(music / "House" / "a.mp3", std::string(60000, 'a'));
    put(music / "House" / "b.mp3", std::string(60000, 'b'));
    put(music / "Techno" / "c.mp3", std::string(60000, 'c'));
    put(subcrates / "Mine.crate", build_crate_bytes({"Mine/m.mp3"}));
    ASSERT_FALSE(fs::exists(music)) << "the plain form reaches the folder after all";

    const ScopedEnv appdata("APPDATA", path_text(deep / "app"));
    Config cfg = default_config();
    cfg.roots = {{path_text(music), false}};
    cfg.serato_subcrates = path_text(subcrates);
    save_config(cfg);
    EXPECT_EQ(load_config().serato_subcrates, cfg.serato_subcrates);
    EXPECT_TRUE(folder_ignores_case(subcrates));

    AppState state = load_state();
    const auto sync = [&](SyncMode mode) {
        return apply_sync(cfg, prepare_sync(cfg, state, nullptr), state, mode, nullptr, nullptr);
    };
    ASSERT_TRUE(sync(SyncMode::mirror).snapshot.has_value());
    save_state(state);
    EXPECT_EQ(load_state().manifest, (std::vector<std::string>{"House.crate", "Techno.crate"}));
    const std::vector<std::string> house = read_crate_paths(subcrates / "House.crate");
    ASSERT_EQ(house.size(), 2u);
    EXPECT_EQ(read_crate_paths(subcrates / "Mine.crate"), std::vector<std::string>{"Mine/m.mp3"});

    // A duplicate taken out of its crate; a crate whose folder went is deleted.
    merge_duplicates(cfg, state, RemovalMap{{"House", {house[1]}}});
    EXPECT_EQ(read_crate_paths(subcrates / "House.crate"), std::vector<std::string>{house[0]});
    ASSERT_TRUE(platform::remove_tree(path_text(music / "Techno")));
    sync(SyncMode::mirror);
    EXPECT_FALSE(platform::path_taken(subcrates / "Techno.crate"));

    // The snapshot before that sync brings the crate back; a clean rebuild leaves only the
    // planned crates.
    restore_snapshot(cfg, state);
    EXPECT_EQ(read_crate_paths(subcrates / "Techno.crate").size(), 1u);
    EXPECT_GE(list_snapshots(state).size(), 3u);
    EXPECT_GT(snapshot_counts(to_fs_path(list_snapshots(state).front().path)).crates, 0);
    state.paused = false;
    sync(SyncMode::clean_rebuild);
    EXPECT_FALSE(platform::path_taken(subcrates / "Techno.crate"));
    EXPECT_FALSE(platform::path_taken(subcrates / "Mine.crate"));
    EXPECT_EQ(read_crate_paths(subcrates / "House.crate"), std::vector<std::string>{house[0]});
    const auto staged = platform::list_folder(path_text(subcrates / ".tarvel-staging"));
    EXPECT_TRUE(!staged || staged->empty()) << staged->front().name;
}

// A stale crate that another program is reading at that moment (a player, a virus scanner)
// is deleted once the read ends, rather than left with a failure.
TEST(FileReplacement, AStaleCrateReadByAnotherProgramIsDeletedOnceTheReadEnds) {
    const TempDir dir;
    testing::write_sized_file(dir / "Music" / "House" / "a.mp3", 60000);
    testing::write_sized_file(dir / "Music" / "Techno" / "b.mp3", 60000);
    Config cfg = default_config();
    cfg.roots = {{path_text(dir / "Music"), false}};
    cfg.serato_subcrates = path_text(dir / "_Serato_" / "Subcrates");
    cfg.extras["snapshots_dir"] = path_text(dir / "builds");
    AppState state;
    apply_sync(cfg, prepare_sync(cfg, state, nullptr), state, SyncMode::mirror, nullptr, nullptr);
    const fs::path stale = dir / "_Serato_" / "Subcrates" / "Techno.crate";
    ASSERT_TRUE(fs::exists(stale));
    fs::remove_all(dir / "Music" / "Techno");

    // Open for reading without letting others delete it, as most programs open files.
    const HANDLE reader = ::CreateFileW(stale.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread read_ends([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::CloseHandle(reader);
    });
    apply_sync(cfg, prepare_sync(cfg, state, nullptr), state, SyncMode::mirror, nullptr, nullptr);
    read_ends.join();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(state.manifest, std::vector<std::string>{"House.crate"});
}

// A library deeper than 260 characters that Serato has used only for crates is found.
TEST(LongPaths, ASeratoLibraryDeeperThan260CharactersIsFound) {
    const TempDir dir;
    fs::path base = dir.path();
    for (const char letter : {'a', 'b', 'c', 'd', 'e'}) base /= std::string(50, letter);
    const fs::path subcrates = base / "_Serato_" / "Subcrates";
    testing::write_file(subcrates / "House.crate", build_crate_bytes({"House/a.mp3"}));
    ASSERT_GT(path_text(subcrates).size(), 270u);
    const std::vector<std::string> found = detect_serato_roots({path_text(base)});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(same_path(found[0], path_text(subcrates))) << found[0];
}

}  // namespace
}  // namespace tarvel

#endif  // _WIN32
