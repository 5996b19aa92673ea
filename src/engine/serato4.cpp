/*
 * Finds the database files, reads crate names from them and turns the comparison with Tarvel's
 * crates into text. serato4_notice drives the work: find_serato4_databases gives the paths,
 * read_serato4_crates opens each in turn, and the names from all readable ones are pooled before a
 * crate is judged. A failed read travels as a problem text beside the results, so one bad database
 * doesn't stop the others. serato4_notice_lines only words the finished notice.
 */
#include "engine/serato4.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#ifdef TARVEL_WITH_SQLITE
#include <sqlite3.h>
#endif

#include "engine/paths.hpp"
#include "engine/platform/files.hpp"
#include "engine/platform/platform.hpp"

namespace tarvel {

namespace {

namespace fs = std::filesystem;

// In "House%%Deep" the last separator is at 5, so the text from 7 on, "Deep", is returned; a name
// without "%%" comes back whole.
std::string last_part(const std::string& crate) {
    const auto separator = crate.rfind("%%");
    return separator == std::string::npos ? crate : crate.substr(separator + 2);
}

#ifdef TARVEL_WITH_SQLITE
// Closes the database however the reading ends.
struct Database {
    sqlite3* handle = nullptr;
    // SQLite usually hands out a handle even when opening fails, and that one must be closed too;
    // closing a null handle does nothing.
    ~Database() { sqlite3_close(handle); }
};

// Must be declared after the Database it belongs to: destructors run in reverse order, and
// sqlite3_close refuses to close a connection that still has an unfinalised statement.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};
#endif

}  // namespace

std::optional<std::string> serato4_user_library() {
#if defined(_WIN32)
    const std::string roaming = platform::env_var("APPDATA");
    // Without this the path would become the relative "Serato/Library", looked up in the working
    // folder.
    if (roaming.empty()) return std::nullopt;
    return path_text(to_fs_path(roaming) / "Serato" / "Library");
#elif defined(__APPLE__)
    const std::string home = platform::home_dir();
    if (home.empty()) return std::nullopt;
    return path_text(to_fs_path(home) / "Library" / "Application Support" / "Serato" / "Library");
#else
    return std::nullopt;  // Serato DJ does not run here; only libraries on drives count
#endif
}

std::vector<std::string> find_serato4_databases(const std::string& subcrates,
                                                const std::optional<std::string>& user_library) {
    std::vector<std::string> found;
    if (!subcrates.empty()) {
        // For "/Music/_Serato_/Subcrates" this is "/Music/_Serato_/Library/location.sqlite".
        const fs::path beside = to_fs_path(subcrates).parent_path() / "Library" / "location.sqlite";
        if (platform::is_file(beside)) found.push_back(path_text(beside));
    }
    if (user_library && !user_library->empty()) {
        for (const char* name : {"root.sqlite", "master.sqlite"}) {
            const fs::path database = to_fs_path(*user_library) / name;
            if (platform::is_file(database)) found.push_back(path_text(database));
        }
    }
    return found;
}

Serato4Crates read_serato4_crates(const std::string& database) {
#ifdef TARVEL_WITH_SQLITE
    Database db;
    // Read-only, never created: Serato's databases are Serato's alone.
    if (sqlite3_open_v2(database.c_str(), &db.handle, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // The message belongs to the connection; it is copied into the result before `db` closes.
        return {{}, db.handle ? sqlite3_errmsg(db.handle) : "cannot open it"};
    }
    // Waits up to a second for another program's lock instead of failing at once.
    sqlite3_busy_timeout(db.handle, 1000);
    Statement query;
    // Opening hardly touches the file, so a file that is no database, or has no such table or
    // column, usually shows only here.
    if (sqlite3_prepare_v2(db.handle, "SELECT name FROM container", -1, &query.handle, nullptr) !=
        SQLITE_OK) {
        return {{}, std::string("its crates are not stored as this version of Tarvel knows (") +
                        sqlite3_errmsg(db.handle) + ")"};
    }
    Serato4Crates crates;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(query.handle)) == SQLITE_ROW) {
        // A NULL name gives a null pointer, from which no string may be made. The text is valid
        // only until the next step, hence the copy.
        if (const auto* text = sqlite3_column_text(query.handle, 0)) {
            crates.names.emplace_back(reinterpret_cast<const char*>(text));
        }
    }
    // The loop also ends on an error such as a lock or damage; the names read so far are then
    // dropped, as a partial list would make known crates look unknown.
    if (step != SQLITE_DONE) return {{}, sqlite3_errmsg(db.handle)};
    return crates;
#else
    (void)database;
    return {{}, "this build of Tarvel cannot read Serato DJ 4 databases"};
#endif
}

std::optional<Serato4Notice> serato4_notice(const std::string& subcrates,
                                            const std::vector<std::string>& crates,
                                            const std::optional<std::string>& user_library) {
    Serato4Notice notice;
    notice.databases = find_serato4_databases(subcrates, user_library);
    if (notice.databases.empty()) return std::nullopt;
    std::set<std::string> names;
    bool any_read = false;
    for (const std::string& database : notice.databases) {
        Serato4Crates read = read_serato4_crates(database);
        if (!read.problem.empty()) {
            notice.problems.push_back(database + ": " + read.problem);
            continue;
        }
        any_read = true;
        names.insert(read.names.begin(), read.names.end());
    }
    // With no database read, both lists stay empty; going on would report every crate as unknown.
    // If only some were read, the crates are judged by those.
    if (!any_read) return notice;
    for (const std::string& crate : crates) {
        // "House%%Deep" is known by "House%%Deep" or "Deep", but not by "House" alone.
        const bool known = names.contains(crate) || names.contains(last_part(crate));
        (known ? notice.known : notice.unknown).push_back(crate);
    }
    return notice;
}

std::vector<std::string> serato4_notice_lines(const Serato4Notice& notice) {
    std::string found;
    for (const std::string& database : notice.databases) {
        found += (found.empty() ? "" : ", ") + database;
    }
    std::vector<std::string> lines{
        "Serato DJ 4 library found (" + found +
            "). Serato DJ 4 keeps its crates in its own database and may not show the crates "
            "Tarvel writes. Tarvel keeps writing crate files, which Serato DJ 3 and earlier "
            "read."};
    // Each problem already starts with its database's path, giving "Cannot read <database>:
    // <reason>."
    for (const std::string& problem : notice.problems) {
        lines.push_back("Cannot read " + problem + ".");
    }
    const auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
        return text;
    };
    // An empty list gets no line, so a notice with nothing readable ends after its problems.
    if (!notice.known.empty()) lines.push_back("Serato DJ 4 knows these crates: " + list(notice.known) + ".");
    if (!notice.unknown.empty()) {
        lines.push_back("Serato DJ 4 does not know these crates: " + list(notice.unknown) + ".");
    }
    return lines;
}

}  // namespace tarvel
