#include "engine/sync/plan.hpp"

#include <gtest/gtest.h>

#include "engine/sync/decider.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

using testing::TempDir;
using testing::write_file;
using testing::write_sized_file;

constexpr auto W = PathStyle::windows;
constexpr auto P = PathStyle::posix;
constexpr std::uintmax_t kTrackSize = 60000;

std::vector<std::string> crate_names(const CratePlan& plan) {
    std::vector<std::string> names;
    for (const auto& [name, tracks] : plan) names.push_back(name);
    return names;
}

// A library with its Subcrates folder and music roots in one temporary folder; track paths
// come out relative to the root of the volume ("/", or the drive's root on Windows) because
// the folder is not on an external volume.
class PlanTest : public ::testing::Test {
  protected:
    void track(const std::string& relative, std::uintmax_t size = kTrackSize) {
        write_sized_file(dir / relative, size);
    }
    std::string serato(const std::string& relative) const {
        const std::string path = (dir / relative).generic_string();
        return path.substr(path.find('/') + 1);
    }
    Config config(std::vector<RootEntry> roots) const {
        Config cfg = default_config();
        cfg.serato_subcrates = (dir / "_Serato_" / "Subcrates").string();
        cfg.roots = std::move(roots);
        return cfg;
    }
    std::string root(const std::string& name) const { return (dir / name).string(); }

    TempDir dir;
};

TEST_F(PlanTest, FoldersBecomeCratesInWalkOrder) {
    track("Music/loose.mp3");  // directly in a normal root: no crate
    track("Music/house/Deep/b.MP3");
    track("Music/house/a.mp3");
    track("Music/house/notes.txt");
    track("Music/Empty/Sub/c.flac");  // no crate for Empty, but its name is a segment
    track("Music/techno/x.wav", 50000);
    track("Music/techno/too-small.wav", 49999);
    // Windows drops the blanks at the end of a name, so " Temp " can't be made there.
#ifdef _WIN32
    for (const char* ignored : {"TMP", "$RECYCLE.BIN", "_old", "_Serato_Backup"}) {
#else
    for (const char* ignored : {"TMP", "$RECYCLE.BIN", "_old", "_Serato_Backup", " Temp "}) {
#endif
        track(std::string("Music/") + ignored + "/i.mp3");
    }
    track("Music/temp2/t.mp3");
    track("Music/ _old/u.mp3");
    track("Elsewhere/Linked/l.mp3");
    if (testing::symlinks_supported()) {
        std::filesystem::create_directory_symlink(dir / "Elsewhere/Linked", dir / "Music/Link");
        std::filesystem::create_symlink(dir / "Music/house/a.mp3", dir / "Music/techno/link.mp3");
    }

    const PlanResult result = build_plan_from_roots(config({{root("Music"), false}}));
    EXPECT_EQ(result.music_root, dir.path().root_path().string());
    EXPECT_EQ(crate_names(result.plan),
              (std::vector<std::string>{" _old", "Empty%%Sub", "house", "house%%Deep", "techno",
                                        "temp2"}));
    EXPECT_EQ(*result.plan.find("house"), std::vector<std::string>{serato("Music/house/a.mp3")});
    EXPECT_EQ(*result.plan.find("techno"), std::vector<std::string>{serato("Music/techno/x.wav")});
}

TEST_F(PlanTest, LaterRootsReplaceCratesInPlace) {
    track("A/House/a.mp3");
    track("A/Techno/t.mp3");
    track("B/House/b.mp3");
    const PlanResult result = build_plan_from_roots(
        config({{root("A"), false}, {root("B"), false}, {root("missing"), false}}));
    EXPECT_EQ(crate_names(result.plan), (std::vector<std::string>{"House", "Techno"}));
    EXPECT_EQ(*result.plan.find("House"), std::vector<std::string>{serato("B/House/b.mp3")});
}

class RefusingDecider : public BaseDecider {
  public:
    bool confirm_merge_drop(const std::string& sets, const std::string& target) override {
        asked.emplace_back(sets, target);
        return false;
    }
    std::vector<std::pair<std::string, std::string>> asked;
};

TEST_F(PlanTest, SetsCratesMergeIntoNormalCratesOfTheSameLeafName) {
    track("Music/House/a.mp3");
    track("Music/Sets/n.mp3");
    track("Sets/own.mp3");
    track("Sets/Friday/House/s.mp3");
    track("Sets/Friday/Early/e.mp3");
    const Config cfg = config({{root("Music"), false}, {root("Sets"), true}});

    std::vector<std::string> warnings;
    const PlanResult merged = build_plan_from_roots(cfg, nullptr, &warnings);
    EXPECT_EQ(crate_names(merged.plan),
              (std::vector<std::string>{"House", "Sets", "Sets%%Friday%%Early"}));
    EXPECT_EQ(
        *merged.plan.find("House"),
        (std::vector<std::string>{serato("Music/House/a.mp3"), serato("Sets/Friday/House/s.mp3")}));
    // The Sets root's own crate is never merged; named like a normal crate it replaces it.
    EXPECT_EQ(*merged.plan.find("Sets"), std::vector<std::string>{serato("Sets/own.mp3")});
    EXPECT_EQ(warnings, std::vector<std::string>{"Sets crate Sets%%Friday%%House merged into "
                                                 "House.crate as it has the same name"});

    RefusingDecider refusing;
    warnings.clear();
    const PlanResult refused = build_plan_from_roots(cfg, &refusing, &warnings);
    EXPECT_EQ(refusing.asked,
              (std::vector<std::pair<std::string, std::string>>{{"Sets%%Friday%%House", "House"}}));
    EXPECT_TRUE(refused.plan.contains("Sets%%Friday%%House"));
    EXPECT_TRUE(warnings.empty());

    Config off = cfg;
    off.merge_sets_on_name_match = false;
    EXPECT_EQ(
        crate_names(build_plan_from_roots(off).plan),
        (std::vector<std::string>{"House", "Sets", "Sets%%Friday%%Early", "Sets%%Friday%%House"}));
}

TEST_F(PlanTest, RenameMapRenamesCratesOnEveryPlan) {
    track("Music/House/a.mp3");
    track("Music/Techno/t.mp3");
    track("Music/Trance/r.mp3");
    RenameMap renames{{"House", "Trance"}, {"Nope", "X"}, {"Techno", ""}};
    const PlanResult result =
        build_plan_from_roots(config({{root("Music"), false}}), nullptr, nullptr, &renames);
    EXPECT_EQ(crate_names(result.plan), (std::vector<std::string>{"Techno", "Trance"}));
    EXPECT_EQ(*result.plan.find("Trance"), std::vector<std::string>{serato("Music/House/a.mp3")});
}

TEST(SeratoPathTest, PathsAreRelativeToTheMusicRootWhenInside) {
    EXPECT_EQ(to_serato_path("C:\\Music\\House\\a.mp3", "C:\\Music", W), "House/a.mp3");
    EXPECT_EQ(to_serato_path("c:/music/House/a.mp3", "C:\\Music", W), "House/a.mp3");
    EXPECT_EQ(to_serato_path("D:\\Other\\b.mp3", "C:\\Music", W), "D:/Other/b.mp3");
    EXPECT_EQ(to_serato_path("C:\\Other\\b.mp3", "C:\\Music", W), "C:/Other/b.mp3");
    EXPECT_EQ(to_serato_path("C:\\Users\\Me\\Music\\a.mp3", "C:\\", W), "Users/Me/Music/a.mp3");
    EXPECT_EQ(to_serato_path("/home/me/Music/a.mp3", "/", P), "home/me/Music/a.mp3");
    EXPECT_EQ(to_serato_path("/media/usb/House/a.mp3", "/media/usb", P), "House/a.mp3");
    EXPECT_EQ(to_serato_path("/home/me/a\\b.mp3", "/media/usb", P), "/home/me/a/b.mp3");

    WorkingPlan plan;
    plan.set("House",
             {"C:\\Music\\House\\b.mp3", "c:\\music\\House\\B.mp3", "C:\\MUSIC\\House\\b.mp3"});
    EXPECT_EQ(*convert_plan(plan, "C:\\Music", W).find("House"),
              (std::vector<std::string>{"House/B.mp3", "House/b.mp3"}));
}

TEST(SeratoPathTest, MusicRootIsTheVolumeHoldingTheLibrary) {
    const std::vector<std::string> mounts = {"/", "/home", "/media/me/USB", "/mnt/dj", "/srv"};
    struct Row {
        PathStyle style;
        const char* subcrates;
        const char* root;
    };
    const Row rows[] = {
        {W, "C:\\Users\\Me\\Music\\_Serato_\\Subcrates", "C:\\"},
        {W, "E:\\_Serato_\\Subcrates", "E:\\"},
        {W, "e:/_serato_/Subcrates/", "e:\\"},
        {W, "\\\\nas\\dj\\Music\\_Serato_\\Subcrates", "\\\\nas\\dj\\"},
        {W, "C:\\Crates\\Subcrates", "C:\\Crates"},
        {W, "", ""},
        {P, "/home/me/Music/_Serato_/Subcrates", "/"},
        {P, "/media/me/USB/_Serato_/Subcrates", "/media/me/USB"},
        {P, "/media/me/USB/DJ/_Serato_/Subcrates", "/media/me/USB"},
        {P, "/mnt/dj/_Serato_/Subcrates", "/mnt/dj"},
        {P, "/srv/music/_Serato_/Subcrates", "/"},
        {P, "/srv/crates/Subcrates", "/srv/crates"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(serato_music_root(row.subcrates, row.style, mounts), row.root) << row.subcrates;
    }
}

TEST(NameTest, AudioFilesAndIgnoredFolders) {
    for (const char* name : {"Track.FLAC", "x.Mp3", "a.b.MP3", "..x.wav", "song.aiff", "a.alac"}) {
        EXPECT_TRUE(is_audio_file(name)) << name;
    }
    for (const char* name : {".mp3", "mp3", "track.mp3.bak", "noext", "..", "a.mp3 "}) {
        EXPECT_FALSE(is_audio_file(name)) << name;
    }
    for (const char* name : {"TMP", "$RECYCLE.BIN", "_old", "_Serato_Backup", " Temp ",
                             "New Folder", "System Volume Information", "_"}) {
        EXPECT_TRUE(is_ignored_folder(name)) << name;
    }
    for (const char* name : {"temp2", " _old", "Serato", "Recordings"}) {
        EXPECT_FALSE(is_ignored_folder(name)) << name;
    }
}

}  // namespace
}  // namespace tarvel
