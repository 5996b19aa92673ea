// Serato DJ 4 keeps its library and crates in SQLite databases instead of crate files. Tarvel
// only looks: it finds those databases for the library it writes to and, where this build can
// read SQLite, which of its crates Serato DJ 4 knows by name. It never writes to them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvel {

// The user's own Serato DJ 4 library folder: "Serato/Library" in the roaming application data
// on Windows, "~/Library/Application Support/Serato/Library" on macOS; none elsewhere.
std::optional<std::string> serato4_user_library();

// The Serato DJ 4 databases present for the library whose Subcrates folder is `subcrates`:
// `_Serato_/Library/location.sqlite` beside it, and root.sqlite and master.sqlite in
// `user_library`.
std::vector<std::string> find_serato4_databases(const std::string& subcrates,
                                                const std::optional<std::string>& user_library);

struct Serato4Crates {
    std::vector<std::string> names;  // every crate name the database holds
    std::string problem;             // why it could not be read, "" when it was
};

// The crate names in one database, opened read-only; a database that is not what we expect
// (another layout, damaged, locked, or a build without SQLite) gives a problem, never a throw.
Serato4Crates read_serato4_crates(const std::string& database);

struct Serato4Notice {
    std::vector<std::string> databases;
    std::vector<std::string> known;    // Tarvel's crates Serato DJ 4 has by name
    std::vector<std::string> unknown;  // Tarvel's crates it has not
    std::vector<std::string> problems;  // "<database>: <why it could not be read>"
    friend bool operator==(const Serato4Notice&, const Serato4Notice&) = default;
};

// What to tell the user about Serato DJ 4 for the library at `subcrates`, given Tarvel's crate
// names ("House%%Deep"); nothing when no Serato DJ 4 database is there. A crate counts as
// known when a database has its whole name or its last part ("Deep" of "House%%Deep"), as
// Serato shows nested crates by their own name.
std::optional<Serato4Notice> serato4_notice(const std::string& subcrates,
                                            const std::vector<std::string>& crates,
                                            const std::optional<std::string>& user_library =
                                                serato4_user_library());

// The notice as lines for the user: what was found and what it means, then what it knows.
std::vector<std::string> serato4_notice_lines(const Serato4Notice& notice);

}  // namespace tarvel
