#include <gtest/gtest.h>

#include "engine/case_probe.hpp"
#include "engine/paths.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

// On a file system that ignores case (NTFS under Windows and Wine) each segment takes the
// spelling stored; where case counts, the path stays as written, found or not.
TEST(StoredSpelling, SegmentsTakeTheSpellingTheFolderStores) {
    const testing::TempDir dir;
    std::filesystem::create_directories(dir / "Music" / "House");
    const std::string base = path_text(dir.path());
    const std::string typed = join_path(join_path(base, "MUSIC"), "house");
    const std::string stored = join_path(join_path(base, "Music"), "House");
    EXPECT_EQ(stored_spelling(stored), stored);
    EXPECT_EQ(stored_spelling(typed), folder_ignores_case(dir.path()) ? stored : typed);
    const std::string missing = join_path(stored, "Not There");
    EXPECT_EQ(stored_spelling(missing), missing);
}

}  // namespace
}  // namespace tarvel
