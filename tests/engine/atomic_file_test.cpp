#include "engine/atomic_file.hpp"

#include <gtest/gtest.h>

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
        for (const auto& name : names_in(dir.path())) {
            EXPECT_TRUE(name == "a.crate" || is_temporary_file_name(name)) << name;
        }
        batch.commit(dir / "a.crate");
        batch.commit(dir / "c.crate");
        EXPECT_THROW(batch.commit(dir / "d.crate"), fs::filesystem_error);
    }  // b was never committed: its staged file goes
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.crate", "c.crate"}));
    EXPECT_EQ(read_file(dir / "a.crate"), "new a");
    EXPECT_EQ(read_file(dir / "c.crate"), "second c");
}

}  // namespace
}  // namespace tarvel
