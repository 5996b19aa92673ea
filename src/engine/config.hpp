// The settings record (config.json), the state record (state.json) and the application folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/ordered_map.hpp"
#include "engine/shared_value.hpp"

namespace tarvel {

using Json = nlohmann::ordered_json;

// A settings or state file that can't be used as it is; the file is never overwritten.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct RootEntry {
    std::string path;
    bool as_crate = false;  // a Sets root: its own folder is the top crate
    friend bool operator==(const RootEntry&, const RootEntry&) = default;
};

// The settings record. Its keys, defaults, kinds and ranges are described once, by
// settings_table(); a new setting is a member here and a row there.
struct Config {
    // Every setting at the table's default.
    Config();

    std::vector<RootEntry> roots;
    std::string serato_subcrates;
    std::int64_t snapshot_limit;
    bool watch_new_drives;
    bool merge_sets_on_name_match;
    std::int64_t debounce_seconds;
    std::int64_t min_file_size;
    std::vector<std::string> serato_processes;
    bool auto_sync;
    std::vector<std::string> skip_drives;
    bool auto_open_window;
    std::int64_t decision_timeout_seconds;
    std::string collision_default;
    bool open_window_on_startup;
    // Keys beyond the defaults ("ui", "snapshots_dir", anything a user added), in the order
    // they were first added.
    Json extras = Json::object();

    // The "snapshots_dir" key, "" when absent.
    std::string snapshots_dir() const;

    friend bool operator==(const Config&, const Config&) = default;
};

// What a setting holds, and so which editor the window gives it.
enum class SettingKind {
    flag,          // true or false
    whole_number,  // within the setting's range
    text,
    choice,     // one of the setting's choices
    text_list,  // texts edited as one comma-separated line
    folder,     // one folder path
    roots,      // the music folders, each with its "as one crate" flag
};

using SettingMember =
    std::variant<bool Config::*, std::int64_t Config::*, std::string Config::*,
                 std::vector<std::string> Config::*, std::vector<RootEntry> Config::*>;
using SettingValue =
    std::variant<bool, std::int64_t, std::string, std::vector<std::string>, std::vector<RootEntry>>;

struct SettingChoice {
    std::string_view value;  // as stored
    std::string_view label;  // as shown
};

struct Setting {
    std::string_view key;
    SettingKind kind;
    SettingMember member;
    SettingValue fallback;  // the default
    std::string_view label;
    std::string_view help;
    std::string_view group;  // the heading the settings form puts it under
    bool wizard_option = false;  // offered on the set-up wizard's options page
    std::int64_t low = 0;        // whole numbers: the allowed range
    std::int64_t high = 0;
    std::vector<SettingChoice> choices{};
};

// Every setting, in the settings file's key order.
const std::vector<Setting>& settings_table();
const Setting& setting(std::string_view key);

SettingValue setting_value(const Config& cfg, const Setting& row);
void set_setting_value(Config& cfg, const Setting& row, SettingValue value);

// What is wrong with the value `cfg` holds for `row`, in words for the user ("Snapshots kept
// must be a whole number from 1 to 1000, not 0"); nothing when it is allowed.
std::optional<std::string> setting_problem(const Config& cfg, const Setting& row);

// Refuses the first value no setting allows with ConfigError: "<source>: "<key>": <problem>",
// or the problem alone when `source` is empty.
void validate_config(const Config& cfg, const std::string& source = "");

using TextMap = OrderedMap<std::string, std::string>;
using RenameMap = TextMap;
// Crate name -> track paths in Serato form that the user took out of that owned crate, which
// every plan leaves out of it.
using TrackExclusions = OrderedMap<std::string, std::vector<std::string>>;

struct SnapshotEntry {
    std::int64_t build = 0;
    std::string stamp;  // local time, "%Y-%m-%d %H:%M:%S"
    std::string path;   // the build's Subcrates.zip
    // The crate files the system owned when the snapshot was taken, held in the entry itself as
    // entries of older state files hold them. Newer entries keep them in a record file beside
    // the archive (`owned_in_record`), so that the state does not grow with every snapshot.
    std::optional<std::vector<std::string>> manifest = std::nullopt;
    // The tracks left out of the system's crates then (AppState::exclusions); absent in entries
    // made before they were kept with them, and in entries found only on disk.
    std::optional<TrackExclusions> exclusions = std::nullopt;
    // Whether the build folder holds the record of the crate files owned when the snapshot was
    // taken. Neither this nor `manifest` in entries made before ownership was kept, and in
    // entries found on disk without the record.
    bool owned_in_record = false;
    friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};
// Case collisions the user settled by keeping the largest crate: the crate kept -> the names
// it was kept over, sorted, so that the same collision is settled again without asking.
using CollisionKeeps = OrderedMap<std::string, std::vector<std::string>>;

struct AppState {
    bool paused = false;
    // Crate file names the system owns, sorted. This and crate_roots name every crate, so the
    // state's copies share them.
    SharedValue<std::vector<std::string>> manifest;
    std::vector<SnapshotEntry> snapshots;  // in increasing build order
    std::vector<std::string> mirrored_drives;
    std::optional<RenameMap> rename_map;  // crate-only renames, applied to every plan
    // Owned crate file name -> the music folder it was made from. Crates owned before this was
    // recorded have no entry.
    SharedValue<TextMap> crate_roots;
    // Music folder or Subcrates folder -> the mount point that held it when it was last read,
    // so that a drive that is no longer mounted there is told from an empty folder.
    TextMap volumes;
    std::optional<TrackExclusions> exclusions;
    std::optional<CollisionKeeps> collision_keeps;
    Json extras = Json::object();  // unknown keys, written back as they were

    friend bool operator==(const AppState&, const AppState&) = default;
};

Config default_config();

// Whether the settings still lack the Subcrates folder or the music folders.
bool needs_setup(const Config& cfg);

// Both records' text, as json_text() writes a JSON object, keys in the record's order.
std::string config_text(const Config& cfg);
std::string state_text(const AppState& state);
// `source` names the file in error messages.
Config config_from_json(const Json& object, const std::string& source);
AppState state_from_json(const Json& object, const std::string& source);

// The JSON object a record file holds; ConfigError, naming the file, when it is no regular file
// (a link to one is followed), is larger than `max_bytes` or holds no JSON object.
Json read_json_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// Tracks left out of crates as every record holds them: an object of crate names, each with the
// list of its track paths. A value of another shape is refused with ConfigError naming `source`.
Json exclusions_to_json(const TrackExclusions& exclusions);
TrackExclusions exclusions_from_json(const Json& value, const std::string& source);

// The application folder: APPDATA, else the home folder, joined with "Tarvel Pro".
// Created, with any missing parents, on every call.
std::filesystem::path app_dir();
std::filesystem::path config_path();
std::filesystem::path state_path();
std::filesystem::path log_path();

// A missing config.json is created with the defaults; the file's keys replace the defaults'.
Config load_config();
void save_config(const Config& cfg);
// A missing state.json gives the default state; nothing is written.
AppState load_state();
void save_state(const AppState& state);

}  // namespace tarvel
