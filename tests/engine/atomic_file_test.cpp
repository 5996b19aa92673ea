#include "engine/atomic_file.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFileTest, ReplacesWholeAndLeavesNoTemporary) {
    TempDir dir;
    write_file(dir / "a.crate", "old");
    write_file_atomically(dir / "a.crate", "new");
    EXPECT_EQ(read_file(dir / "a.crate"), "new");
    fs::create_directory(dir / "b.crate");
    EXPECT_THROW(write_file_atomically(dir / "b.crate", "x"), fs::filesystem_error);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.crate", "b.crate"}));
}

TEST(AtomicFileTest, ABatchShowsNothingUntilEachFileIsCommitted) {
    TempDir dir;
    write_file(dir / "a.crate", "old a");
    {
        AtomicFileBatch batch;
        batch.stage(dir / "a.crate", "new a");
        batch.stage(dir / "b.crate", "new b");
        batch.stage(dir / "c.crate", "first c");
        batch.stage(dir / "c.crate", "second c");  // staged again: the first is dropped
        batch.flush();
        EXPECT_EQ(read_file(dir / "a.crate"), "old a");
        EXPECT_FALSE(fs::exists(dir / "b.crate"));
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".tarvel-staging", "a.crate"}));
        EXPECT_EQ(names_in(dir / ".tarvel-staging").size(), 3u);
        batch.commit(dir / "a.crate");
        batch.commit(dir / "c.crate");
        EXPECT_THROW(batch.commit(dir / "d.crate"), fs::filesystem_error);
    }  // b was never committed: its staged file goes
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.crate", "c.crate"}));
    EXPECT_EQ(read_file(dir / "a.crate"), "new a");
    EXPECT_EQ(read_file(dir / "c.crate"), "second c");
}

TEST(AtomicFileTest, OnlyTemporariesLeftLongAgoAreRemoved) {
    TempDir dir;
    const fs::path stale = temporary_path_for(dir / "a.crate");
    const fs::path recent = temporary_path_for(dir / "b.crate");
    const fs::path folder = temporary_path_for(dir / "c.crate");
    EXPECT_EQ(stale.parent_path(), dir / ".tarvel-staging");
    for (const fs::path& file : {stale, recent}) write_file(file, "staged");
    fs::create_directory(folder);
    // Named like the temporaries of earlier versions, but a crate like any other.
    const fs::path crate = dir / "Mix.crate.tarvel-tmp-0123456789abcdef.crate";
    write_file(crate, "a crate");
    for (const fs::path& old : {stale, crate})
        fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));

    EXPECT_EQ(remove_stale_temporaries(dir.path()), 1u);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(recent));  // may be another process's write under way
    // With no age limit every temporary file goes, but nothing else.
    EXPECT_EQ(remove_stale_temporaries(dir.path(), std::chrono::minutes(0)), 1u);
    EXPECT_EQ(names_in(dir / ".tarvel-staging"),
              (std::vector<std::string>{folder.filename().string()}));
    fs::remove(folder);
    EXPECT_EQ(remove_stale_temporaries(dir.path()), 0u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{crate.filename().string()}));
    EXPECT_EQ(remove_stale_temporaries(dir / "missing"), 0u);
}

// The temporary's name is short, so every name the file system takes can be written; and a
// staging folder that can't be made fails the write, the target kept.
TEST(AtomicFileTest, AnyNameThatFitsIsWritten) {
    TempDir dir;
#ifdef _WIN32
    const std::string longest = "x.crate";  // the folder's path alone is near the path limit
#else
    const std::string longest = std::string(249, 'x') + ".crate";  // 255 bytes
#endif
    write_file_atomically(dir / longest, "whole");
    EXPECT_EQ(read_file(dir / longest), "whole");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{longest}));

    write_file(dir / ".tarvel-staging", "in the way");
    EXPECT_THROW(write_file_atomically(dir / longest, "lost"), fs::filesystem_error);
    EXPECT_EQ(read_file(dir / longest), "whole");
    EXPECT_EQ(read_file(dir / ".tarvel-staging"), "in the way");
}

}  // namespace
}  // namespace tarvel
