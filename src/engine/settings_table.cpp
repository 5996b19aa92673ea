// The one description of every setting: the settings file, its checks, the settings form and
// the set-up wizard's options all read it.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "engine/config.hpp"
#include "engine/drives.hpp"

namespace tarvel {

namespace {

using Texts = std::vector<std::string>;

// In seconds, 86400: the upper bound of the settings that hold a waiting time.
constexpr std::int64_t kDay = 24 * 60 * 60;
// Stands for "no upper bound": no value can exceed it, and setting_problem leaves it out of its
// message.
constexpr std::int64_t kLargestSize = std::numeric_limits<std::int64_t>::max();

#ifdef _WIN32
// Only the help text differs by platform; the table's row uses this one name on both.
constexpr std::string_view kSkipDrivesHelp =
    "Drive letters, such as C, D: those drives are never offered for mirroring.";
#else
constexpr std::string_view kSkipDrivesHelp =
    "Mount points, such as /media/usb: those drives are never offered for mirroring.";
#endif

// Each row ties a key to a Config member and its default. The default must have exactly the
// member's type, hence the spelled-out std::int64_t{20} and std::string(): set_setting_value takes
// it out by that type and throws on another. The numbers after the flag are the lowest and highest
// value, which setting_problem checks for whole numbers only; the zeros in the "collision_default"
// row merely fill the places before its choices.
std::vector<Setting> make_table() {
    return {
        {"roots", SettingKind::roots, &Config::roots, std::vector<RootEntry>{}, "Music folders",
         "Folders mirrored into Serato. Each subfolder with music becomes a crate.",
         "Music folders"},
        {"serato_subcrates", SettingKind::folder, &Config::serato_subcrates, std::string(),
         "Subcrates folder", "The Serato library's _Serato_/Subcrates folder that receives the crates.",
         "Serato"},
        {"snapshot_limit", SettingKind::whole_number, &Config::snapshot_limit, std::int64_t{20},
         "Snapshots kept",
         "How many backups of the Subcrates folder are kept; the oldest go first.", "Sync", true,
         1, 1000},
        {"watch_new_drives", SettingKind::flag, &Config::watch_new_drives, true,
         "Watch for new drives", "Offer to mirror a newly attached drive into its own library.",
         "Drives", true},
        {"merge_sets_on_name_match", SettingKind::flag, &Config::merge_sets_on_name_match, true,
         "Merge Sets crates on name match",
         "A crate of a folder mirrored as one crate joins the crate of the same name.", "Sync",
         true},
        {"debounce_seconds", SettingKind::whole_number, &Config::debounce_seconds,
         std::int64_t{15}, "Quiet period (seconds)",
         "How long the music folders must stay unchanged before a sync starts.", "Sync", true, 0,
         kDay},
        {"min_file_size", SettingKind::whole_number, &Config::min_file_size, std::int64_t{50000},
         "Minimum file size (bytes)", "Audio files smaller than this are not tracks.", "Sync",
         true, 0, kLargestSize},
        {"serato_processes", SettingKind::text_list, &Config::serato_processes,
         Texts{"Serato DJ Pro", "Serato DJ Lite"}, "Serato program names",
         "Comma-separated. While one of these programs runs, syncs wait for it to close.",
         "Serato"},
        {"auto_sync", SettingKind::flag, &Config::auto_sync, true,
         "Sync automatically when files change",
         "Otherwise changes are only announced, and new drives are not watched.", "Sync", true},
        {"skip_drives", SettingKind::text_list, &Config::skip_drives, SKIP_DRIVES,
         "Drives never mirrored", kSkipDrivesHelp, "Drives", true},
        {"auto_open_window", SettingKind::flag, &Config::auto_open_window, true,
         "Bring the window forward when a question is asked", "", "Questions"},
        {"decision_timeout_seconds", SettingKind::whole_number, &Config::decision_timeout_seconds,
         std::int64_t{0}, "Answer by default after (seconds)",
         "A question left unanswered this long takes its default answer; 0 waits for you.",
         "Questions", true, 0, kDay},
        {"collision_default", SettingKind::choice, &Config::collision_default,
         std::string("keep_larger"), "Crate names differing only in case",
         "What happens when two folders give crate names that differ only in case.",
         "Questions", true, 0, 0,
         {{"keep_larger", "Keep the larger crate"}, {"ask", "Ask me"}}},
        {"open_window_on_startup", SettingKind::flag, &Config::open_window_on_startup, false,
         "Open the window at start", "", "Startup", true},
    };
}

}  // namespace

const std::vector<Setting>& settings_table() {
    // Built at the first call and never changed or destroyed before the program ends, so
    // references to its rows, such as those setting() returns, can be kept.
    static const std::vector<Setting> table = make_table();
    return table;
}

const Setting& setting(std::string_view key) {
    const auto& table = settings_table();
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const Setting& row) { return row.key == key; });
    // Keys are compared exactly, case included. An unknown key throws, so a caller with a key from
    // outside must be ready for that.
    if (found == table.end()) throw std::out_of_range("no setting " + std::string(key));
    return *found;
}

Config::Config() {
    // The defaults live in the table alone; a Config member without a row gets no value here.
    // Building the table must never create a Config, as that would enter settings_table() again
    // during its own initialisation; make_table uses only pointers to members.
    for (const Setting& row : settings_table()) set_setting_value(*this, row, row.fallback);
}

SettingValue setting_value(const Config& cfg, const Setting& row) {
    // The row's variant says which member is meant and of what type; the result holds a copy, so
    // "debounce_seconds" of a fresh Config gives a std::int64_t of 15, and later changes to the
    // Config don't reach it.
    return std::visit([&](auto member) { return SettingValue(cfg.*member); }, row.member);
}

// The opposite of setting_value. It checks the type but not the range: a snapshot limit of 0 is
// stored as it is, and setting_problem is what reports it.
void set_setting_value(Config& cfg, const Setting& row, SettingValue value) {
    std::visit(
        [&](auto member) {
            using Held = std::remove_reference_t<decltype(cfg.*member)>;
            // A value of another type throws std::bad_variant_access before the assignment, so the
            // Config keeps its old value.
            cfg.*member = std::get<Held>(std::move(value));
        },
        row.member);
}

std::optional<std::string> setting_problem(const Config& cfg, const Setting& row) {
    if (row.kind != SettingKind::whole_number) return std::nullopt;
    // Relies on each whole_number row pointing to a std::int64_t member; any other type would
    // throw here.
    const std::int64_t value = std::get<std::int64_t>(setting_value(cfg, row));
    // Both ends are allowed: a quiet period of 0 or 86400 seconds passes, 86401 does not.
    if (value >= row.low && value <= row.high) return std::nullopt;
    // A snapshot limit of 0 gives "Snapshots kept must be a whole number from 1 to 1000, not 0"; a
    // minimum file size of -1 gives "at least 0" instead of a range ending in a 19-digit number.
    std::string range = row.high == kLargestSize
                            ? "at least " + std::to_string(row.low)
                            : "from " + std::to_string(row.low) + " to " + std::to_string(row.high);
    return std::string(row.label) + " must be a whole number " + range + ", not " +
           std::to_string(value);
}

}  // namespace tarvel
