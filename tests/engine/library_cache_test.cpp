#include "engine/sync/library_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "engine/case_probe.hpp"
#include "engine/crates.hpp"
#include "engine/platform/platform.hpp"
#include "engine/sync/session.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::int64_t kMinSize = 100;

// Every crate file of a Subcrates folder with its bytes.
std::map<std::string, std::string> crate_files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file())
            files[path_text(entry.path().filename())] = testing::read_file(entry.path());
    }
    return files;
}

// What a watch of a Subcrates folder tells apart: each file's bytes and version.
using CrateFileVersions = std::map<std::string, std::pair<std::string, platform::FileVersion>>;

CrateFileVersions crate_file_versions(const fs::path& folder) {
    CrateFileVersions files;
    for (const auto& [fname, bytes] : crate_files(folder)) {
        files[fname] = {bytes,
                        platform::file_version(path_text(folder / to_fs_path(fname))).value()};
    }
    return files;
}

// The names a watch of the folder reports between two readings of it.
std::set<std::string> changed_names(const CrateFileVersions& before,
                                    const CrateFileVersions& after) {
    std::set<std::string> names;
    for (const auto& [fname, file] : before) {
        const auto now = after.find(fname);
        if (now == after.end() || now->second != file) names.insert(fname);
    }
    for (const auto& [fname, file] : after) {
        if (!before.count(fname)) names.insert(fname);
    }
    return names;
}

// One Subcrates folder with its settings and state, synced from the shared music folders.
struct Library {
    Library(const fs::path& base, const std::vector<RootEntry>& roots) {
        cfg.roots = roots;
        cfg.min_file_size = kMinSize;
        cfg.serato_subcrates = path_text(base / "_Serato_" / "Subcrates");
        cfg.extras["snapshots_dir"] = path_text(base / "builds");
        // A crate that some folders feed is renamed, as an earlier answer asked.
        state.rename_map = RenameMap{};
        state.rename_map->set("Deep", "Deep Renamed");
    }

    void sync(LibraryCache* cache = nullptr, const FolderChanges* changes = nullptr) {
        const PreparedSync prepared = prepare_sync(cfg, state, nullptr, cache, changes);
        apply_sync(cfg, prepared, state, SyncMode::mirror, nullptr, nullptr);
    }

    Config cfg;
    AppState state;
};

// A seeded sequence of changes to a small library of three music folders (two normal ones
// whose names differ by case, and Sets whose parts share names with them), each reported as
// the folder watch reports it: the entry changed, both names of a move, a folder made or
// removed by its own name alone.
class Changes {
  public:
    Changes(const fs::path& music, unsigned seed) : music_(music), random_(seed) {}

    // Makes one change and says what it was; `reported` gets the paths to report.
    std::string make(FolderChanges& reported) {
        const std::vector<fs::path> folders = all(true);
        const std::vector<fs::path> files = all(false);
        switch (pick(12)) {
            case 0:
            case 9:
            case 10: {
                const fs::path file = pick_of(folders) / pick_of(kFileNames);
                write(file);
                reported.add(path_text(file));
                return "write " + shown(file);
            }
            case 1:
                if (files.empty()) break;
                {
                    const fs::path file = pick_of(files);
                    fs::remove(file);
                    reported.add(path_text(file));
                    return "remove " + shown(file);
                }
            case 2:
            case 11: {
                fs::path folder = pick_of(folders) / pick_of(kFolderNames);
                if (pick(2) == 0) folder /= pick_of(kFolderNames);
                if (fs::exists(folder)) break;
                fs::create_directories(folder);
                for (int count = pick(4); count > 0; --count) write(folder / pick_of(kFileNames));
                const fs::path top = first_new(folder);
                reported.add(path_text(top));
                return "make " + shown(folder);
            }
            case 3:
            case 4:
            case 5: {
                const std::vector<fs::path> movable = below_roots(folders);
                if (movable.empty()) break;
                const fs::path from = pick_of(movable);
                const fs::path into = pick(3) == 0 ? pick_of(folders) : from.parent_path();
                const std::string leaf =
                    pick(3) == 0 ? case_flipped(path_text(from.filename())) : pick_of(kFolderNames);
                const fs::path to = into / leaf;
                if (to == from || fs::exists(to) || is_within(into, from)) break;
                fs::rename(from, to);
                reported.add(path_text(from));
                reported.add(path_text(to));
                return "move " + shown(from) + " -> " + shown(to);
            }
            case 6: {
                const std::vector<fs::path> removable = below_roots(folders);
                if (removable.empty()) break;
                const fs::path folder = pick_of(removable);
                fs::remove_all(folder);
                reported.add(path_text(folder));
                return "remove folder " + shown(folder);
            }
            case 7:
                if (files.empty()) break;
                {
                    const fs::path from = pick_of(files);
                    const fs::path to = from.parent_path() /
                                        (pick(2) == 0 ? case_flipped(path_text(from.filename()))
                                                      : pick_of(kFileNames));
                    if (fs::exists(to)) break;
                    fs::rename(from, to);
                    reported.add(path_text(from));
                    reported.add(path_text(to));
                    return "rename " + shown(from) + " -> " + shown(to);
                }
            case 8:
                if (files.empty()) break;
                {  // across the minimum size, either way
                    const fs::path file = pick_of(files);
                    write(file);
                    reported.add(path_text(file));
                    return "rewrite " + shown(file);
                }
        }
        return "nothing";
    }

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    template <typename List>
    typename List::value_type pick_of(const List& list) {
        return list[static_cast<std::size_t>(pick(static_cast<int>(list.size())))];
    }

  private:
    static constexpr std::array<const char*, 12> kFolderNames = {
        "House", "house", "Deep", "Techno",   "A%%B",    "Edits",
        "EDITS", "Mix",   "tmp",  "_Private", "Ünïcode", "CD1"};
    static constexpr std::array<const char*, 7> kFileNames = {
        "a.mp3", "B.flac", "c.wav", "notes.txt", "Track 01.mp3", "e.MP3", "ü.ogg"};

    std::string shown(const fs::path& path) const {
        return path_text(path.lexically_relative(music_));
    }

    void write(const fs::path& file) {
        testing::write_file(file, std::string(pick(2) == 0 ? kMinSize / 2 : kMinSize * 2, 'x'));
    }

    std::string case_flipped(std::string name) {
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            } else if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return name;
    }

    static bool is_within(const fs::path& path, const fs::path& folder) {
        const auto [end, ignored] =
            std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
        return end == folder.end();
    }

    // The topmost folder of `folder` that did not exist among the folders before.
    fs::path first_new(const fs::path& folder) {
        fs::path top = folder;
        while (std::find(known_.begin(), known_.end(), top.parent_path()) == known_.end()) {
            top = top.parent_path();
        }
        return top;
    }

    std::vector<fs::path> all(bool folders) {
        std::vector<fs::path> found;
        if (folders) {
            for (const auto& root : fs::directory_iterator(music_)) found.push_back(root.path());
        }
        for (const auto& entry : fs::recursive_directory_iterator(music_)) {
            if (entry.is_directory() == folders) found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        if (folders) known_ = found;
        return found;
    }

    std::vector<fs::path> below_roots(const std::vector<fs::path>& folders) const {
        std::vector<fs::path> below;
        for (const fs::path& folder : folders) {
            if (folder.parent_path() != music_) below.push_back(folder);
        }
        return below;
    }

    fs::path music_;
    std::mt19937 random_;
    std::vector<fs::path> known_;
};

// What else changes the crates between syncs, alike in both libraries: a crate file rewritten
// behind the syncs' backs with bytes of the same size and its old modification time, or a
// track taken out of an owned crate as a duplicate.
std::string change_crates(Changes& random, std::vector<Library*> libraries, bool rewrite) {
    const auto crates = crate_files(to_fs_path(libraries.front()->cfg.serato_subcrates));
    if (crates.empty()) return "nothing";
    std::vector<std::string> names;
    for (const auto& [fname, bytes] : crates) names.push_back(fname);
    const std::string fname = random.pick_of(names);
    if (rewrite) {
        for (Library* library : libraries) {
            const fs::path file = to_fs_path(library->cfg.serato_subcrates) / to_fs_path(fname);
            std::string bytes = testing::read_file(file);
            const auto modified = fs::last_write_time(file);
            bytes.back() ^= 1;  // the last track's last character
            testing::write_file(file, bytes);
            fs::last_write_time(file, modified);
        }
        return "rewrite crate " + fname;
    }
    const std::vector<std::string> tracks = read_crate_paths_from_bytes(crates.at(fname));
    const std::string track = random.pick_of(tracks);
    const std::string crate = fname.substr(0, fname.size() - std::string_view(".crate").size());
    for (Library* library : libraries) {
        if (!library->state.exclusions) library->state.exclusions = TrackExclusions{};
        (*library->state.exclusions)[crate].push_back(track);
    }
    return "exclude " + track + " from " + crate;
}

// The key property of the background app's syncs: after any sequence of changes, a sync that
// re-reads only what the watches reported (of the music folders, and of the Subcrates folder,
// whose watch now and then loses its changes) writes exactly what a sync that reads everything
// writes, and records the same, also where the records were changed in between.
// Without the second music folder, whose names differ from the first's by case, most changes
// leave the folders' names as they were, so the plan before is changed in place.
TEST(IncrementalSync, WritesWhatAFullSyncWritesAfterEveryChange) {
    for (const bool case_twins : {true, false}) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            TempDir dir;
            const fs::path music = dir / "music";
            for (const char* file :
                 {"Music/House/a.mp3", "Music/House/Deep/b.mp3", "Music/House/Deep/CD1/a.mp3",
                  "Music/Techno/c.wav", "Music/Techno/Mix/c.wav", "Music/A%%B/a.mp3",
                  "Music/A/B/B.flac", "More/house/d.mp3", "More/EDITS/e.MP3", "More/Edits/e.MP3",
                  "More/Techno/a.mp3", "Sets/2024/House/e.mp3", "Sets/2024/Techno/a.mp3",
                  "Sets/Deep/f.mp3"}) {
                testing::write_file(music / file, std::string(kMinSize, 'x'));
            }
            std::vector<RootEntry> roots = {{path_text(music / "Music"), false},
                                            {path_text(music / "More"), false},
                                            {path_text(music / "Sets"), true}};
            if (!case_twins) roots.erase(roots.begin() + 1);
            Library incremental(dir / "incremental", roots);
            Library full(dir / "full", roots);
            LibraryCache cache(std::chrono::nanoseconds(0));
            const fs::path inc_crates = to_fs_path(incremental.cfg.serato_subcrates);
            const fs::path full_crates = to_fs_path(full.cfg.serato_subcrates);
            CrateFileVersions taken = crate_file_versions(inc_crates);
            incremental.sync(&cache);
            full.sync();

            Changes changes(music, seed);
            std::string history = case_twins ? "\n  (with case twins)" : "";
            bool changed_in_place = false;
            bool crates_looked_at_again = false;
            for (int step = 0; step < 40; ++step) {
                FolderChanges reported;
                if (step % 5 == 4) {
                    history +=
                        "\n  " + change_crates(changes, {&incremental, &full}, step % 10 == 4);
                } else {
                    history += "\n  " + changes.make(reported);
                }
                CrateFileVersions now = crate_file_versions(inc_crates);
                if (step % 7 == 6) {
                    history += " (crate changes lost)";
                } else {
                    reported.crate_files = changed_names(taken, now);
                }
                taken = std::move(now);
                if (step % 8 == 7) {  // as a state file saved by an older version reads
                    for (Library* library : {&incremental, &full})
                        library->state.crate_roots = TextMap{};
                    history += " (crate roots not recorded)";
                }
                incremental.sync(&cache, &reported);
                full.sync();
                if (cache.changed_in_place()) history += " (plan changed in place)";
                changed_in_place = changed_in_place || cache.changed_in_place();
                crates_looked_at_again = crates_looked_at_again || !cache.listed_subcrates();
                ASSERT_FALSE(cache.walked_everything()) << "seed " << seed << history;
                ASSERT_EQ(crate_files(inc_crates), crate_files(full_crates))
                    << "seed " << seed << history;
                ASSERT_EQ(incremental.state.manifest, full.state.manifest)
                    << "seed " << seed << history;
                ASSERT_EQ(incremental.state.crate_roots, full.state.crate_roots)
                    << "seed " << seed << history;
            }
            if (!case_twins) {
                EXPECT_TRUE(changed_in_place) << "seed " << seed << history;
            }
            // Where the folder ignores case, a look at one name would find a file of another.
            EXPECT_EQ(crates_looked_at_again, !folder_ignores_case(inc_crates))
                << "seed " << seed << history;
        }
    }
}

// A change of the files in one folder whose crate something else feeds, or whose crate comes or
// goes, or whose crate's name collides with another's, is planned again whole, so its crates
// are those a full sync writes; a folder that alone makes its crate is changed in place.
TEST(IncrementalSync, FoldersThatShareTheirCrateArePlannedAgainWhole) {
    const struct {
        const char* name;
        std::vector<const char*> added;
        std::vector<const char*> removed;
        bool in_place;
    } cases[] = {
        {"a folder alone", {"Music/Techno/new.mp3"}, {}, true},
        {"a crate renamed as asked before", {"Music/Deep/new.mp3"}, {}, true},
        {"a crate a Sets part merges into", {"Music/House/new.mp3"}, {}, false},
        {"a Sets part", {"Sets/2024/House/new.mp3"}, {}, false},
        {"one of two folders named alike (A/B beside A%%B)", {"Music/A/B/new.mp3"}, {}, false},
        {"the smaller of two crates whose names differ by case, made larger",
         {"Music/Edits/new.mp3", "Music/Edits/new 2.mp3"},
         {},
         false},
        {"the larger of two crates whose names differ by case, made smaller",
         {},
         {"More/EDITS/f.mp3", "More/EDITS/g.mp3"},
         false},
        {"a folder's last file", {}, {"Music/Techno/c.wav"}, false},
        {"a folder's first file", {"Music/Techno/Empty/new.mp3"}, {}, false},
    };
    for (const auto& [name, added, removed, in_place] : cases) {
        TempDir dir;
        const fs::path music = dir / "music";
        // The case twins lie in two music folders, so that they are two folders everywhere.
        for (const char* file :
             {"Music/House/a.mp3", "Music/Techno/c.wav", "Music/Deep/d.mp3", "Music/A%%B/a.mp3",
              "Music/A/B/b.mp3", "Music/Edits/e.mp3", "Music/Edits/e2.mp3", "More/EDITS/e.mp3",
              "More/EDITS/f.mp3", "More/EDITS/g.mp3", "Sets/2024/House/s.mp3"}) {
            testing::write_file(music / file, std::string(kMinSize, 'x'));
        }
        fs::create_directories(music / "Music" / "Techno" / "Empty");
        const std::vector<RootEntry> roots = {{path_text(music / "Music"), false},
                                              {path_text(music / "More"), false},
                                              {path_text(music / "Sets"), true}};
        Library incremental(dir / "incremental", roots);
        Library full(dir / "full", roots);
        LibraryCache cache(std::chrono::nanoseconds(0));
        incremental.sync(&cache);
        full.sync();

        FolderChanges reported;
        for (const char* file : added) {
            testing::write_file(music / file, std::string(kMinSize, 'x'));
            reported.add(path_text(music / file));
        }
        for (const char* file : removed) {
            fs::remove(music / file);
            reported.add(path_text(music / file));
        }
        incremental.sync(&cache, &reported);
        full.sync();
        EXPECT_FALSE(cache.walked_everything()) << name;
        EXPECT_EQ(cache.changed_in_place(), in_place) << name;
        EXPECT_EQ(crate_files(to_fs_path(incremental.cfg.serato_subcrates)),
                  crate_files(to_fs_path(full.cfg.serato_subcrates)))
            << name;
    }
}

// A track left out of its crate (a duplicate merged away) is left out while the exclusion
// stands and is back once it no longer does, though the folder never changed.
TEST(IncrementalSync, TracksLeftOutComeBackWithoutAChangeOfTheirFolder) {
    TempDir dir;
    const fs::path music = dir / "music";
    for (const char* file : {"Techno/a.mp3", "Techno/b.mp3"})
        testing::write_file(music / file, std::string(kMinSize, 'x'));
    Library library(dir / "library", {{path_text(music), false}});
    LibraryCache cache(std::chrono::nanoseconds(0));
    library.sync(&cache);
    const fs::path crate = to_fs_path(library.cfg.serato_subcrates) / "Techno.crate";
    const std::vector<std::string> tracks = read_crate_paths(crate);
    ASSERT_EQ(tracks.size(), 2u);

    const FolderChanges nothing;
    library.state.exclusions = TrackExclusions{{"Techno", {tracks[1]}}};
    library.sync(&cache, &nothing);
    EXPECT_EQ(read_crate_paths(crate), std::vector<std::string>{tracks[0]});
    library.state.exclusions.reset();
    library.sync(&cache, &nothing);
    EXPECT_FALSE(cache.walked_everything());
    EXPECT_EQ(read_crate_paths(crate), tracks);
}

// The cache shares its plan with the sync; a plan still held when the next change comes is
// left as it was, and the next sync's digests are its own plan's.
TEST(IncrementalSync, APlanStillHeldStaysAsItWasWhenTheNextChangeComes) {
    TempDir dir;
    const fs::path music = dir / "music";
    testing::write_file(music / "Techno/a.mp3", std::string(kMinSize, 'x'));
    Library library(dir / "library", {{path_text(music), false}});
    LibraryCache cache(std::chrono::nanoseconds(0));
    const PreparedSync held = prepare_sync(library.cfg, library.state, nullptr, &cache);
    const CratePlan before = *held.plan;

    testing::write_file(music / "Techno/b.mp3", std::string(kMinSize, 'x'));
    FolderChanges reported;
    reported.add(path_text(music / "Techno/b.mp3"));
    library.sync(&cache, &reported);
    EXPECT_TRUE(cache.changed_in_place());
    EXPECT_EQ(*held.plan, before);
    EXPECT_EQ(read_crate_paths(to_fs_path(library.cfg.serato_subcrates) / "Techno.crate").size(),
              2u);
}

// Where the kept trees can't speak for the folders, the sync reads everything, and so writes
// what a full sync writes.
TEST(IncrementalSync, ReadsEverythingWhereTheKeptTreesCannotBeTrusted) {
    const struct {
        const char* name;
        std::function<void(const fs::path& music, Config& cfg, FolderChanges& reported)> change;
    } cases[] = {
        {"a change of a music folder itself",
         [](const fs::path& music, Config&, FolderChanges& reported) {
             testing::write_file(music / "Music" / "House" / "b.mp3", std::string(kMinSize, 'x'));
             reported.add(path_text(music / "Music"));
         }},
        {"changes lost",
         [](const fs::path& music, Config&, FolderChanges& reported) {
             testing::write_file(music / "Music" / "Deep" / "c.mp3", std::string(kMinSize, 'x'));
             reported.add_everything();
         }},
        {"another minimum size",
         [](const fs::path&, Config& cfg, FolderChanges&) { cfg.min_file_size = kMinSize * 2; }},
        {"another list of music folders",
         [](const fs::path& music, Config& cfg, FolderChanges&) {
             cfg.roots.push_back({path_text(music / "Sets"), true});
         }},
        {"a change named inside a folder that is nowhere (as a watch names one in a folder "
         "moved away, by its old path)",
         [](const fs::path& music, Config&, FolderChanges& reported) {
             fs::remove(music / "Music" / "House" / "a.mp3");
             reported.add(path_text(music / "Music" / "Moved" / "House" / "a.mp3"));
         }},
        {"a music folder gone",
         [](const fs::path& music, Config&, FolderChanges&) { fs::remove_all(music / "More"); }},
    };
    for (const auto& [name, change] : cases) {
        TempDir dir;
        const fs::path music = dir / "music";
        for (const char* file : {"Music/House/a.mp3", "More/Techno/a.mp3", "Sets/Deep/a.mp3"}) {
            testing::write_file(music / file, std::string(kMinSize, 'x'));
        }
        const std::vector<RootEntry> roots = {{path_text(music / "Music"), false},
                                              {path_text(music / "More"), false}};
        Library incremental(dir / "incremental", roots);
        Library full(dir / "full", roots);
        LibraryCache cache(std::chrono::nanoseconds(0));
        incremental.sync(&cache);
        full.sync();

        FolderChanges reported;
        change(music, incremental.cfg, reported);
        full.cfg.roots = incremental.cfg.roots;
        full.cfg.min_file_size = incremental.cfg.min_file_size;
        incremental.sync(&cache, &reported);
        full.sync();
        EXPECT_TRUE(cache.walked_everything()) << name;
        EXPECT_EQ(crate_files(to_fs_path(incremental.cfg.serato_subcrates)),
                  crate_files(to_fs_path(full.cfg.serato_subcrates)))
            << name;
        EXPECT_EQ(incremental.state.manifest, full.state.manifest) << name;
    }
}

}  // namespace
}  // namespace tarvel
