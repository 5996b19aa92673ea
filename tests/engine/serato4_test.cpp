/*
 * Exercises the search for Serato DJ 4 databases and the notice that sorts crate names into known
 * and unknown. Each test lays out database files under a temporary folder, hands the engine the
 * paths of the Subcrates folder and of the user's library, and compares the result or its printed
 * lines. With SQLite in the build, real databases are made and must come through the reading
 * unchanged; without it, the notice has to say that they cannot be read.
 */
#include "engine/serato4.hpp"

#include <gtest/gtest.h>

#ifdef TARVEL_WITH_SQLITE
#include <sqlite3.h>
#endif

#include "engine/paths.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The paths follow the layout the engine searches: location.sqlite lies in the Library folder
// beside Subcrates, the others in a folder the test passes in. Nothing is created up front, so a
// test starts with no database.
class Serato4Test : public ::testing::Test {
  protected:
    // A database made by running `sql`; skipped in a build without SQLite.
    fs::path make_database(const fs::path& path, const std::string& sql) {
#ifdef TARVEL_WITH_SQLITE
        // sqlite3_open creates a missing file but not its folders.
        fs::create_directories(path.parent_path());
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
#else
        (void)sql;
        write_file(path, "not read in this build");
#endif
        return path;
    }

    TempDir dir;
    fs::path subcrates = dir / "USB" / "_Serato_" / "Subcrates";
    fs::path drive_database = dir / "USB" / "_Serato_" / "Library" / "location.sqlite";
    fs::path user_library = dir / "Roaming" / "Serato" / "Library";
};

TEST_F(Serato4Test, FindsTheDatabasesBesideTheLibraryAndInTheUsersFolder) {
    // With no database in either place there is no notice at all, rather than an empty one.
    EXPECT_EQ(serato4_notice(path_text(subcrates), {"House"}, path_text(user_library)),
              std::nullopt);
    write_file(drive_database, "x");
    write_file(user_library / "master.sqlite", "x");
    // Not a name the search looks for, so it must be absent from the list below.
    write_file(user_library / "other.sqlite", "x");
    EXPECT_EQ(find_serato4_databases(path_text(subcrates), path_text(user_library)),
              (std::vector<std::string>{path_text(drive_database),
                                        path_text(user_library / "master.sqlite")}));
    EXPECT_EQ(find_serato4_databases(path_text(subcrates), std::nullopt),
              std::vector<std::string>{path_text(drive_database)});
}

#ifdef TARVEL_WITH_SQLITE
TEST_F(Serato4Test, ListsWhichCratesItKnowsByNameAndLeavesTheDatabaseAsItWas) {
    // House%%Deep counts as known because a row is named Deep, its last part; parent_id is null in
    // each row, so the parent plays no part. The row without a name must not cause a problem.
    make_database(drive_database,
                  "CREATE TABLE container(id INTEGER PRIMARY KEY, name TEXT, parent_id INTEGER);"
                  "INSERT INTO container(name) VALUES ('House'), ('Deep'), (NULL);");
    const std::string before = read_file(drive_database);
    const auto notice = serato4_notice(path_text(subcrates), {"House", "House%%Deep", "Techno"},
                                       std::nullopt);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->known, (std::vector<std::string>{"House", "House%%Deep"}));
    EXPECT_EQ(notice->unknown, std::vector<std::string>{"Techno"});
    EXPECT_TRUE(notice->problems.empty());
    EXPECT_EQ(read_file(drive_database), before);
    EXPECT_FALSE(fs::exists(drive_database.string() + "-journal"));

    const auto lines = serato4_notice_lines(*notice);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("Serato DJ 4 library found (" + path_text(drive_database)));
    EXPECT_EQ(lines[1], "Serato DJ 4 knows these crates: House, House%%Deep.");
    EXPECT_EQ(lines[2], "Serato DJ 4 does not know these crates: Techno.");
}

TEST_F(Serato4Test, AnUnexpectedDatabaseGivesAMessageNotAFailure) {
    make_database(drive_database, "CREATE TABLE crate(title TEXT);");
    write_file(user_library / "root.sqlite", "this is not a database at all, just some text");
    const auto notice =
        serato4_notice(path_text(subcrates), {"House"}, path_text(user_library));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->known.empty());
    EXPECT_TRUE(notice->unknown.empty());
    ASSERT_EQ(notice->problems.size(), 2u);
    EXPECT_TRUE(notice->problems[0].starts_with(path_text(drive_database) + ": its crates are"));
    EXPECT_NE(notice->problems[1].find("root.sqlite: "), std::string::npos);
    // Opening a missing database with sqlite3_open would create it, so the search must not have
    // left one here.
    EXPECT_FALSE(fs::exists(dir / "Roaming" / "Serato" / "Library" / "master.sqlite"));
}
#else
TEST_F(Serato4Test, ABuildWithoutSqliteSaysItCannotReadTheDatabase) {
    write_file(drive_database, "x");
    const auto notice = serato4_notice(path_text(subcrates), {"House"}, std::nullopt);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->problems, std::vector<std::string>{path_text(drive_database) +
                                                         ": this build of Tarvel cannot read "
                                                         "Serato DJ 4 databases"});
}
#endif

}  // namespace
}  // namespace tarvel
