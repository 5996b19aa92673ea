/*
 * Checks how a folder the user picks is turned into the path of a library's Subcrates folder, and
 * how several such paths are put in order. Each test lays out real folders in a temporary folder
 * of its own and compares the resulting paths as strings.
 */
#include "core/setup.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(PickSeratoLibrary, TakesTheSeratoFolderItsHolderOrItsSubcratesAndNothingElse) {
    TempDir dir;
    fs::create_directories(dir / "Music" / "_Serato_");
    fs::create_directories(dir / "Usb" / "_Serato_" / "Subcrates");
    fs::create_directories(dir / "Other" / "Subcrates");
    const std::string music = (dir / "Music" / "_Serato_" / "Subcrates").string();
    const std::string usb = (dir / "Usb" / "_Serato_" / "Subcrates").string();
    const struct {
        fs::path picked;
        std::string subcrates;  // empty: refused
    } cases[] = {
        {dir / "Music" / "_Serato_", music},  // Subcrates made later in the existing folder
        {dir / "Music", music},
        {dir / "Music" / "_Serato_" / ".", music},
        {dir / "Usb" / "_Serato_" / "Subcrates", usb},
        {dir / "Usb", usb},
        {dir / "Other", ""},
        {dir / "Other" / "Subcrates", ""},  // not inside a _Serato_ folder
        {dir / "Gone" / "_Serato_", ""},    // nothing there to make it in
    };
    for (const auto& [picked, subcrates] : cases) {
        const PickedLibrary library = pick_serato_library(picked.string());
        EXPECT_EQ(library.subcrates, subcrates) << picked;
        // Exactly one of the two is filled: an accepted folder has a path and no problem, a
        // refused one a problem and no path.
        EXPECT_EQ(library.problem.empty(), !subcrates.empty()) << picked;
    }
    // A file where the Subcrates folder would go can't be a library.
    write_file(dir / "Odd" / "_Serato_" / "Subcrates", "x");
    EXPECT_FALSE(pick_serato_library((dir / "Odd").string()).problem.empty());
}

TEST(RankSeratoLibraries, LibrariesWithADatabaseComeFirst) {
    TempDir dir;
    for (const char* library : {"A", "B", "C"}) {
        fs::create_directories(dir / library / "_Serato_" / "Subcrates");
    }
    // The database file is empty, so its presence alone has to move C to the front.
    write_file(dir / "C" / "_Serato_" / "database V2", "");
    auto subcrates = [&](const char* library) {
        return (dir / library / "_Serato_" / "Subcrates").string();
    };
    // C overtakes both others, while A and B, which have no database, keep the order they were
    // given in.
    EXPECT_EQ(rank_serato_libraries({subcrates("A"), subcrates("B"), subcrates("C")}),
              (std::vector<std::string>{subcrates("C"), subcrates("A"), subcrates("B")}));
}

}  // namespace
}  // namespace tarvel
