// A session of commands with every folder deeper than Windows' old limit of 260 characters:
// the application folder (settings, state, log and snapshots), the music folder and the
// Subcrates folder.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine/crates.hpp"
#include "engine/paths.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;

// Each command is a process of its own, so what a later one knows comes from the files the earlier
// ones left in the deep application folder. The order therefore matters: the undo needs the second
// sync's snapshot, and the status shows the pause that the undo saved.
TEST(LongPaths, SyncChangeUndoAndStatusInFoldersDeeperThan260Characters) {
    const testing::TempDir dir;
    fs::path deep = dir.path();
    // Five names of 50 letters, each with its separator, add 255 characters.
    // "/Library/_Serato_/Subcrates/House.crate" adds 39 more, so the check for over 300 holds once
    // the temporary folder's own path has at least 7. No single name comes near the usual limit of
    // 255 for one path component.
    for (const char letter : {'a', 'b', 'c', 'd', 'e'}) deep /= std::string(50, letter);
    const fs::path app = deep / "appdata" / "Tarvel Pro";
    const fs::path music = deep / "Music";
    const fs::path subcrates = deep / "Library" / "_Serato_" / "Subcrates";
    ASSERT_GT(path_text(subcrates / "House.crate").size(), 300u);
    testing::write_sized_file(music / "House" / "a.mp3", 60000);
    // The process name ends in the temporary folder's name, so a Serato that is really running
    // does not match it and hold the syncs back.
    testing::write_file(app / "config.json",
                        R"({"roots": [{"path": ")" + testing::json_path(music) +
                            R"(", "as_crate": false}], "serato_subcrates": ")" +
                            testing::json_path(subcrates) + R"(", "serato_processes": ["FakeDJ)" +
                            path_text(dir.path().filename()) + R"("]})");
    const auto tarvel = [&](std::vector<std::string> args) {
        return testing::run_process(
            TARVEL_BINARY, args,
            {{"APPDATA", path_text(deep / "appdata")},
             {"TARVEL_INSTANCE_NAME", "tarvel-" + path_text(dir.path().filename())},
             {"XDG_RUNTIME_DIR", ""}});
    };
    // The names of House's tracks, each checked to be written in full and in plain form.
    const auto house_tracks = [&] {
        std::vector<std::string> names;
        for (const std::string& track : read_crate_paths(subcrates / "House.crate")) {
            names.push_back(leaf_name(track, PathStyle::posix));
            EXPECT_TRUE(track.ends_with(std::string(50, 'e') + "/Music/House/" + names.back()))
                << track;
            EXPECT_EQ(track.find('?'), std::string::npos) << track;
        }
        return names;
    };

    const ProcessResult first = tarvel({"--sync-now"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(house_tracks(), std::vector<std::string>{"a.mp3"});

    testing::write_sized_file(music / "House" / "b.mp3", 60000);
    const ProcessResult second = tarvel({"--sync-now"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("[UPDATE] House.crate (2 tracks)"), std::string::npos) << second.out;
    EXPECT_EQ(house_tracks(), (std::vector<std::string>{"a.mp3", "b.mp3"}));

    // Each sync saves its snapshot before its first change: build 0001 predates House.crate, and
    // build 0002 holds it with a.mp3 alone. b.mp3 stays in the music folder, so its absence from
    // the crate shows a restore, not another sync.
    const ProcessResult undo = tarvel({"--undo"});
    ASSERT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_NE(undo.out.find("Restored subcrates to build 0002."), std::string::npos) << undo.out;
    EXPECT_EQ(house_tracks(), std::vector<std::string>{"a.mp3"});

    const ProcessResult status = tarvel({"--status"});
    EXPECT_TRUE(status.out.starts_with("Tarvel Pro status: paused, background app not running"))
        << status.out << status.err;
    const std::string log = testing::read_file(app / "tarvel.log");
    // Finding this line first proves that the log has content; an empty log would pass the next
    // check for nothing.
    EXPECT_NE(log.find("snapshot saved as build 0002"), std::string::npos) << log;
    EXPECT_EQ(log.find("\\\\?\\"), std::string::npos) << log;
}

#ifdef _WIN32
// Windows lifts the 260-character limit of the plain path form only for programs whose
// manifest asks for it.
TEST(LongPaths, TheProgramsDeclareThemselvesLongPathAware) {
    const fs::path command = to_fs_path(TARVEL_BINARY);
    for (const fs::path& program : {command, command.parent_path() / "tarvel.exe"}) {
        if (!fs::exists(program)) continue;  // a build without the window has no tarvel.exe
        // Mapped as a data file, the program can be searched for resources without any of its code
        // running.
        const HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(image, nullptr) << path_text(program);
        const HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        ASSERT_NE(found, nullptr) << path_text(program) << " has no manifest";
        const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(image, found)));
        // The resource's bytes belong to the mapped image and carry no promised terminator, so
        // they are copied by size before the image is freed.
        const std::string manifest(bytes, ::SizeofResource(image, found));
        ::FreeLibrary(image);
        EXPECT_NE(manifest.find("WindowsSettings\">true</longPathAware>"), std::string::npos)
            << path_text(program) << ":\n"
            << manifest;
    }
}
#endif

}  // namespace
}  // namespace tarvel
