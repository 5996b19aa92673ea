/*
 * Drives the loading and saving of the two JSON records, the settings in config.json and the
 * program state in state.json, against real files in a temporary folder. Most cases write a file
 * by hand, load it, and compare the result or the bytes left on disk. Refused files must raise
 * ConfigError with a message that starts with the path, and must stay as they were. The expected
 * text follows the JSON library's ASCII output with an indent of two, passed through host_lines
 * because the comparison is byte for byte. The settings table is checked against the defaults and
 * the written key order, so a new setting has to fit here as well.
 */
#include "engine/config.hpp"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "engine/json_text.hpp"
#include "support/files.hpp"

namespace tarvel {
namespace {

using testing::host_lines;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// SKIP_DRIVES is a placeholder that the first test replaces for the platform it runs on. Key
// order, indent and the absence of a final newline all count, since the whole text is compared
// with the file.
const char* const kDefaultText = R"({
  "roots": [],
  "serato_subcrates": "",
  "snapshot_limit": 20,
  "watch_new_drives": true,
  "merge_sets_on_name_match": true,
  "debounce_seconds": 15,
  "min_file_size": 50000,
  "serato_processes": [
    "Serato DJ Pro",
    "Serato DJ Lite"
  ],
  "auto_sync": true,
  "skip_drives": SKIP_DRIVES,
  "auto_open_window": true,
  "decision_timeout_seconds": 0,
  "collision_default": "keep_larger",
  "open_window_on_startup": false
})";

// Points APPDATA at a temporary folder, so the load and save functions work there and not on the
// user's own records. The members are declared in order of dependence: appdata and folder are both
// built from home, and destruction runs in reverse, so the variable's scope ends before the
// folder's.
class ConfigFilesTest : public ::testing::Test {
  protected:
    TempDir home;
    ScopedEnv appdata{"APPDATA", home.path().string()};
    std::filesystem::path folder = home / "Tarvel Pro";
};

TEST_F(ConfigFilesTest, FirstStartWritesTheDefaultsInOrder) {
    // The folder must not exist yet, so that the file read further down can only have come from
    // load_config.
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(load_config(), default_config());
    // The system drive is listed only where drives have letters.
    std::string expected = kDefaultText;
#ifdef _WIN32
    const char* skip_drives = "[\n    \"C\"\n  ]";
#else
    const char* skip_drives = "[]";
#endif
    // The search is case-sensitive, so it passes over the key "skip_drives" and finds the
    // placeholder, whose length is the 11 given here.
    expected.replace(expected.find("SKIP_DRIVES"), 11, skip_drives);
    EXPECT_EQ(read_file(folder / "config.json"), host_lines(expected));
    EXPECT_EQ(load_state(), AppState{});
    // Unlike load_config, load_state writes no default file when there is none to read.
    EXPECT_FALSE(std::filesystem::exists(folder / "state.json"));
}

// The records' escapes are those of the JSON library's own ASCII output, character for
// character: keys and texts, accents, characters above U+FFFF, controls, bytes that are not
// UTF-8.
TEST(RecordText, EscapesAsTheJsonLibrarysAsciiOutputDoes) {
    // The samples include a lone Latin-1 byte (E9) and a two-byte sequence cut short (C3 at the
    // end), next to well-formed text of one to four bytes per character.
    Json value = Json::object();
    for (const std::string& text :
         {std::string("plain"), std::string("Caf\xC3\xA9 M\xC3\xBCsik"),
          std::string("\xF0\x9F\x8E\xB5 \xE5\xA4\xA2"), std::string("tab\tline\n\x01\x7F"),
          std::string("Caf\xE9 \xC3"), std::string("\xEF\xBF\xBF\xE2\x80\xAE"),
          std::string("a \"quote\", a back\\slash, \b\f\r")}) {
        // Each text serves as a key and as a value, so both places where a string is written are
        // compared.
        value[text] = Json::array({text, 1});
    }
    // Empty containers, nested arrays, a fraction, a boolean and null cover the layout as well as
    // the escapes.
    value["other values"] = {{"empty", Json::object()}, {"none", Json::array()},
                             {"nested", Json::array({Json::array({-2.5, true}), nullptr})}};
    // The arguments are the indent, the fill character, ASCII output, and replacement of malformed
    // bytes by U+FFFD. With the library's default handler dump would throw on the two malformed
    // samples.
    std::string expected = value.dump(2, ' ', true, Json::error_handler_t::replace);
    EXPECT_EQ(json_text(value), host_lines(expected));
}

// A text that is not UTF-8 leaves nothing behind, not even the comma before it, so the caller
// can write it in a form of its own.
TEST(RecordText, ATextThatIsNoUtf8IsLeftForTheCallerToWrite) {
    // The texts at both ends are not UTF-8 and the middle one is. That covers a refusal at the
    // start of the array, a normal value after a refused one, and a refusal where a comma is due.
    const std::vector<std::string> names{"Caf\xE9.crate", "House.crate", "D\xFCsseldorf.crate"};
    JsonText text;
    text.begin_object();
    text.key("owned");
    text.begin_array();
    Json expected_names = Json::array();
    for (const std::string& name : names) {
        // A vector of unsigned char becomes a JSON array of numbers, not a string: the first name
        // starts 67, 97, 102, 233.
        const Json bytes(std::vector<unsigned char>(name.begin(), name.end()));
        // A false result means nothing was written, so the byte array can take the same place in
        // the list. If the refused call had left a comma or a quote behind, the final comparison
        // would fail.
        if (!text.value_if_utf8(name)) text.document(bytes);
        expected_names.push_back(name == "House.crate" ? Json(name) : bytes);
    }
    text.end_array();
    text.end_object();
    EXPECT_EQ(text.take(), host_lines(Json{{"owned", expected_names}}.dump(2, ' ', true)));
}

TEST_F(ConfigFilesTest, WritesAsciiEscapesAndKeepsUnknownKeysAfterTheDefaults) {
    write_file(
        folder / "config.json",
        R"({"zeta": {"a": []}, "roots": [{"path": "/M\u00fcsik/Caf\u00e9 \ud83c\udfb5", "as_crate": true}],
                   "ui": {"tab": 2}, "snapshots_dir": "/snaps"})");
    Config cfg = load_config();
    ASSERT_EQ(cfg.roots.size(), 1u);
    // The surrogate pair d83c dfb5 is read as the one character U+1F3B5, and saving has to split
    // it into the same pair again.
    EXPECT_EQ(cfg.roots[0].path, "/Müsik/Café \U0001F3B5");
    EXPECT_EQ(cfg.snapshots_dir(), "/snaps");
    // An emptied list must be saved as an empty list. If it were left out, the next load would
    // bring the default process names back.
    cfg.serato_processes.clear();
    save_config(cfg);

    const std::string text = read_file(folder / "config.json");
    EXPECT_NE(
        text.find(host_lines("  \"roots\": [\n    {\n      \"path\": \"/M\\u00fcsik/Caf\\u00e9 "
                             "\\ud83c\\udfb5\",\n      \"as_crate\": true\n    }\n  ],\n")),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(host_lines("  \"serato_processes\": [],\n")), std::string::npos);
    // The keys that are not among the defaults follow the last default in the order they had in
    // the file: zeta, ui, snapshots_dir. The text ends at the closing brace, without a newline.
    EXPECT_TRUE(text.ends_with(
        host_lines("  \"open_window_on_startup\": false,\n  \"zeta\": {\n    \"a\": []\n  },\n"
                   "  \"ui\": {\n    \"tab\": 2\n  },\n  \"snapshots_dir\": \"/snaps\"\n}")))
        << text;
    EXPECT_EQ(load_config(), cfg);
}

// A key in the file replaces its default as a whole. The empty process list stays empty and ["D"]
// is not joined with the default drives, while keys that the file lacks take their default values.
TEST_F(ConfigFilesTest, MergeIsShallowAndLeavesTheFileAlone) {
    const std::string text = R"({"roots": [], "serato_processes": [], "skip_drives": ["D"]})";
    write_file(folder / "config.json", text);
    Config expected = default_config();
    expected.serato_processes.clear();
    expected.skip_drives = {"D"};
    EXPECT_EQ(load_config(), expected);
    // Loading does not write the merged settings back; the short file stays short until something
    // saves it.
    EXPECT_EQ(read_file(folder / "config.json"), text);
}

TEST_F(ConfigFilesTest, StateKeepsOnlyWhatTheFileHolds) {
    write_file(folder / "state.json", R"({"paused": true, "later": [1, 2]})");
    // Keys that the file lacks leave their fields empty or unset, and the unknown key "later" must
    // be carried along until the save below.
    AppState state = load_state();
    EXPECT_TRUE(state.paused);
    EXPECT_TRUE(state.manifest->empty());
    EXPECT_TRUE(state.snapshots.empty());
    EXPECT_FALSE(state.rename_map.has_value());

    state.rename_map = RenameMap{{"house", "house2"}};
    state.snapshots.push_back({3, "2026-12-20 14:05:09", "/b/0003/Subcrates.zip"});
    state.snapshots.push_back({4,
                               "2026-12-20 14:06:00",
                               "/b/0004/Subcrates.zip",
                               {{"A.crate"}},
                               TrackExclusions{{"A", {"A/x.mp3"}}}});
    // The manifest is absent here while the exclusions are present but empty. The round trip has
    // to keep these two conditions apart, because an empty map is not the same as no map.
    state.snapshots.push_back(
        {5, "2026-12-20 14:07:00", "/b/0005/Subcrates.zip", std::nullopt, TrackExclusions{}, true});
    state.exclusions = TrackExclusions{{"House", {"House/a.mp3"}}};
    state.collision_keeps = CollisionKeeps{{"House", {"HOUSE", "house"}}};
    save_state(state);
    EXPECT_EQ(load_state(), state);
    // An entry written without ownership or exclusions stays without them.
    EXPECT_FALSE(load_state().snapshots[0].manifest.has_value());
    EXPECT_FALSE(load_state().snapshots[0].exclusions.has_value());
    EXPECT_FALSE(load_state().snapshots[0].owned_in_record);
    const std::string text = read_file(folder / "state.json");
    // The unknown key came in with the loaded state and was written back with it, although no
    // field of its own is checked here.
    EXPECT_NE(text.find(host_lines("\"later\": [\n    1,\n    2\n  ]")), std::string::npos);
    // Written as the JSON library writes the same document.
    EXPECT_EQ(text, host_lines(Json::parse(text).dump(2, ' ', true)));
}

// A library of a million tracks has some 100,000 crates; the state names each of them, as do
// the snapshots' entries in files written before each snapshot kept them in a record of its
// own, and reads back.
TEST_F(ConfigFilesTest, StateOfABigLibraryReadsBack) {
    std::vector<std::string> manifest;
    for (int i = 0; i < 100'000; ++i) {
        manifest.push_back("Genre " + std::to_string(i % 40) + "%%Ärtist " + std::to_string(i) +
                           "%%Älbum (1999)%%CD1.crate");
    }
    AppState state;
    // The same names go in three times, once here and once for each of the two snapshots. With Ä
    // written as a six-character escape an entry takes about 65 bytes, so the file reaches roughly
    // 20 million bytes, past the 16,777,216 asked for below. One or two lists would not be enough.
    state.manifest = manifest;
    for (const std::int64_t build : {1, 2}) {
        state.snapshots.push_back({build, "2026-12-20 14:05:09", "/b/Subcrates.zip", manifest});
    }
    save_state(state);
    // This guards the test itself: if the file came out smaller, the comparison after it would no
    // longer say anything about a record of this size.
    ASSERT_GT(std::filesystem::file_size(folder / "state.json"), std::uintmax_t{16} << 20);
    EXPECT_EQ(load_state(), state);
}

TEST_F(ConfigFilesTest, UnusableFilesAreRefusedAndNeverRewritten) {
    // The problem is a fragment that the message must contain, not the whole message; the path in
    // front of it is checked separately.
    struct Row {
        const char* file;
        const char* text;
        const char* problem;
    };
    // The numeric rows sit outside the allowed ranges, such as 0 where 1 to 1000 is allowed. The
    // number 1e999 is well-formed JSON but too large for a double. The NUL is written as a JSON
    // escape because a real one would end the C string. The name ".." holds no separator and is
    // refused all the same.
    const Row rows[] = {
        {"config.json", "{\"roots\": [", "not valid JSON"},
        {"config.json", "[]", "must hold one JSON object"},
        {"config.json", R"({"snapshot_limit": "abc"})",
         "\"snapshot_limit\" must be a whole number, not \"abc\""},
        {"config.json", R"({"auto_sync": 1})", "\"auto_sync\" must be true or false"},
        {"config.json", R"({"roots": ["/music"]})", "\"roots\" must be a list of"},
        {"config.json", R"({"ui": []})", "\"ui\" must be an object"},
        {"config.json", R"({"debounce_seconds": -5})",
         "\"debounce_seconds\": Quiet period (seconds) must be a whole number from 0 to 86400, "
         "not -5"},
        {"config.json", R"({"min_file_size": -1})",
         "Minimum file size (bytes) must be a whole number at least 0, not -1"},
        {"config.json", R"({"snapshot_limit": 0})",
         "Snapshots kept must be a whole number from 1 to 1000, not 0"},
        {"state.json", R"({"manifest": "House.crate"})", "\"manifest\" must be a list of texts"},
        {"state.json", R"({"rename_map": {"a": 1}})", "\"rename_map\" must be an object"},
        {"state.json", R"({"snapshots": [{"build": 1, "owned_in_record": "yes"}]})",
         "\"snapshots\" must be a list of"},
        {"state.json", "", "not valid JSON"},
        {"state.json", R"({"note": 1e999})", "not valid JSON: number overflow parsing '1e999'"},
        {"config.json", R"({"roots": [{"path": "music"}]})",
         "\"roots\" must be an absolute path: \"music\""},
        {"config.json", R"({"roots": [{"path": ""}]})", "\"roots\" must be an absolute path"},
        {"config.json", R"({"serato_subcrates": "_Serato_/Subcrates"})",
         "\"serato_subcrates\" must be an absolute path"},
        {"config.json", R"({"snapshots_dir": "builds"})",
         "\"snapshots_dir\" must be an absolute path"},
        {"config.json", R"({"serato_subcrates": "/a\u0000b"})",
         "\"serato_subcrates\" holds a NUL character"},
        {"state.json", R"({"manifest": ["House.crate", "../../outside.crate"]})",
         "\"manifest\" must hold plain file names; this one holds a path separator: "
         "\"../../outside.crate\""},
        {"state.json", R"({"manifest": [".."]})", "\"manifest\" must hold plain file names"},
        {"state.json", R"({"rename_map": {"House": "/tmp/x"}})",
         "\"rename_map\" must hold plain file names"},
    };
    for (const Row& row : rows) {
        const auto path = folder / row.file;
        write_file(path, row.text);
        try {
            if (std::string(row.file) == "config.json") {
                load_config();
            } else {
                load_state();
            }
            // Reached only when the load did not throw. The failure is recorded and the loop goes
            // on, so one run reports all the rows that were accepted.
            ADD_FAILURE() << "accepted " << row.text;
        } catch (const ConfigError& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with(path.string() + ": ")) << message;
            EXPECT_NE(message.find(row.problem), std::string::npos) << message;
        }
        // Neither defaults nor a repaired version may replace a file that the user might still
        // mend by hand.
        EXPECT_EQ(read_file(path), row.text);
        std::filesystem::remove(path);
    }
}

// Deep nesting would exhaust the parser's stack; the limit refuses it first.
TEST_F(ConfigFilesTest, DeeplyNestedRecordsAreRefused) {
    // An object around 10,000 nested arrays. The brackets are balanced, so the depth is the one
    // reason to refuse it.
    const std::string deep = "{\"a\": " + std::string(10000, '[') + std::string(10000, ']') + "}";
    for (const char* file : {"config.json", "state.json"}) {
        write_file(folder / file, deep);
        try {
            // The casts to void give both branches one type; the two functions return different
            // ones, which the conditional operator would not accept.
            std::string(file) == "config.json" ? (void)load_config() : (void)load_state();
            ADD_FAILURE() << "accepted " << file;
        } catch (const ConfigError& error) {
            EXPECT_NE(std::string(error.what()).find("nested deeper than"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(read_file(folder / file), deep);
    }
    // What the program writes itself stays well within the limit.
    const std::string nested = "{\"later\": " + std::string(40, '[') + std::string(40, ']') + "}";
    write_file(folder / "state.json", nested);
    EXPECT_NO_THROW(load_state());
}

#ifndef _WIN32
// A record that is no regular file is named and refused, never read until it ends (a FIFO
// would block for ever, a device might never end) and never replaced by a default file.
TEST_F(ConfigFilesTest, RecordsThatAreNoFilesAreRefusedAndKept) {
    namespace fs = std::filesystem;
    struct Row {
        const char* what;
        // A std::function and not a plain function pointer, because the lambdas that make the
        // links capture home.
        std::function<void(const fs::path&)> make;
        const char* problem;
    };
    const Row rows[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is not a regular file but a special file"},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "is not a regular file but a special file"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); },
         "is not a regular file but a folder"},
        {"link to a folder", [&](const fs::path& p) { fs::create_symlink(home.path(), p); },
         "is not a regular file but a folder"},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(home / "gone.json", p); },
         "is a symbolic link to a file that does not exist"},
    };
    // Neither mkfifo nor the calls that make links and folders create parent folders, so this one
    // has to exist first.
    fs::create_directories(folder);
    for (const char* file : {"config.json", "state.json"}) {
        for (const Row& row : rows) {
            const fs::path path = folder / file;
            row.make(path);
            try {
                std::string(file) == "config.json" ? (void)load_config() : (void)load_state();
                ADD_FAILURE() << "accepted a " << row.what << " as " << file;
            } catch (const ConfigError& error) {
                // The whole message is compared here, so nothing may follow the problem, not even
                // the target of a link.
                EXPECT_EQ(std::string(error.what()), path.string() + ": " + row.problem);
            }
            // symlink_status looks at the entry itself. A call that follows links would report the
            // dangling link as absent, and the link to a folder as a folder.
            EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << row.what;
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path))) << row.what;
            // Removes the link and not what it points to, which matters for /dev/zero and for the
            // temporary folder itself.
            fs::remove(path);
        }
    }
    // Writing defaults through the dangling link would have created its target, and the checks on
    // the link alone would not have noticed.
    EXPECT_FALSE(fs::exists(home / "gone.json"));
}
#endif

// The file, the record's defaults and the checks all come from the one table, so they must
// agree with it row by row.
TEST(SettingsTable, DescribesEveryKeyOnceInFileOrderWithAnAllowedDefault) {
    const Config defaults = default_config();
    std::vector<std::string> keys;
    const Json file = Json::parse(config_text(defaults));
    // The keys are collected as the written text gives them. Comparing them with the rows in order
    // then reveals a row that is absent from the file, doubled or out of place.
    for (const auto& [key, value] : file.items()) keys.push_back(key);
    std::vector<std::string> rows;
    for (const Setting& row : settings_table()) {
        rows.emplace_back(row.key);
        EXPECT_EQ(setting_value(defaults, row), row.fallback) << row.key;
        EXPECT_EQ(setting_problem(defaults, row), std::nullopt) << row.key;
        EXPECT_FALSE(row.label.empty()) << row.key;
        // Compares addresses, so the lookup must return this very row of the table and not a copy
        // of it or another row with the same key.
        EXPECT_EQ(&setting(row.key), &row);
        if (row.kind == SettingKind::whole_number) {
            EXPECT_LE(row.low, row.high) << row.key;
        }
        if (row.kind == SettingKind::choice) {
            // The default of a choice must be held as a string; std::get throws if the row holds
            // another type.
            const auto& value = std::get<std::string>(row.fallback);
            EXPECT_TRUE(std::any_of(row.choices.begin(), row.choices.end(),
                                    [&](const SettingChoice& c) { return c.value == value; }))
                << row.key;
        }
    }
    EXPECT_EQ(rows, keys);
    // An object without keys must give the same settings as default_config, which ties the reading
    // side to the table too.
    EXPECT_EQ(config_from_json(Json::object(), "test"), defaults);
}

TEST(AppDirTest, FallsBackToTheHomeFolder) {
    TempDir home;
    ScopedEnv appdata("APPDATA", "");
    // Redirects the home folder to the temporary one, so the fallback does not create anything in
    // the user's own home.
    ScopedEnv home_env(testing::HOME_VARIABLE, home.path().string());
    EXPECT_EQ(app_dir(), home / "Tarvel Pro");
    // Nothing before this line made the folder in the test, so app_dir must create it as well as
    // name it.
    EXPECT_TRUE(std::filesystem::is_directory(home / "Tarvel Pro"));
    EXPECT_EQ(log_path(), home / "Tarvel Pro" / "tarvel.log");
}

}  // namespace
}  // namespace tarvel
