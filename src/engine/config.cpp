#include "engine/config.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "engine/atomic_file.hpp"
#include "engine/json_text.hpp"
#include "engine/paths.hpp"
#include "engine/platform/files.hpp"
#include "engine/platform/platform.hpp"
#include "engine/text.hpp"

namespace tarvel {

namespace {

// Part of the path of every record: with another name here, the settings and state already on disk
// would no longer be found, and load_config would start again from defaults.
constexpr const char* kAppFolderName = "Tarvel Pro";

// The one list that ties a state key to its member, shared by state_text, which passes a const
// state, and state_from_json, which passes one to fill. Its order is the order in the written
// file. A key that isn't listed here is treated as unknown and ends up in `extras`.
template <typename State, typename Field>
void for_each_state_field(State& state, Field&& field) {
    field("paused", state.paused);
    field("manifest", state.manifest);
    field("snapshots", state.snapshots);
    field("mirrored_drives", state.mirrored_drives);
    field("rename_map", state.rename_map);
    field("crate_roots", state.crate_roots);
    field("volumes", state.volumes);
    field("exclusions", state.exclusions);
    field("collision_keeps", state.collision_keeps);
}

// Reads JSON values into record fields, naming the file and key of a value of the wrong type.
class FieldReader {
  public:
    // Keeps a reference to `source`, not a copy, so the text must outlive the reader.
    explicit FieldReader(const std::string& source) : source_(source) {}

    void read(const std::string& key, const Json& value, bool& out) const {
        if (!value.is_boolean()) fail(key, value, "true or false");
        out = value.get<bool>();
    }
    void read(const std::string& key, const Json& value, std::int64_t& out) const {
        if (!value.is_number_integer()) fail(key, value, "a whole number");
        out = value.get<std::int64_t>();
    }
    void read(const std::string& key, const Json& value, std::string& out) const {
        if (!value.is_string()) fail(key, value, "a text");
        out = value.get<std::string>();
    }
    void read(const std::string& key, const Json& value, std::vector<std::string>& out) const {
        if (!value.is_array()) fail(key, value, "a list of texts");
        out.clear();
        for (const Json& item : value) {
            if (!item.is_string()) fail(key, value, "a list of texts");
            out.push_back(item.get<std::string>());
        }
    }
    void read(const std::string& key, const Json& value, std::vector<RootEntry>& out) const {
        const char* expected = "a list of {\"path\": text, \"as_crate\": true or false}";
        if (!value.is_array()) fail(key, value, expected);
        out.clear();
        for (const Json& item : value) {
            if (!item.is_object() || !item.contains("path") || !item["path"].is_string() ||
                (item.contains("as_crate") && !item["as_crate"].is_boolean())) {
                fail(key, item, expected);
            }
            out.push_back({item["path"].get<std::string>(), item.value("as_crate", false)});
        }
    }
    void read(const std::string& key, const Json& value, std::vector<SnapshotEntry>& out) const {
        const char* expected =
            "a list of {\"build\": number, \"stamp\": text, \"path\": text, \"manifest\": "
            "list of texts, \"exclusions\": object of track lists, \"owned_in_record\": true or "
            "false}";
        if (!value.is_array()) fail(key, value, expected);
        out.clear();
        for (const Json& item : value) {
            if (!item.is_object() ||
                (item.contains("build") && !item["build"].is_number_integer()) ||
                (item.contains("stamp") && !item["stamp"].is_string()) ||
                (item.contains("path") && !item["path"].is_string()) ||
                (item.contains("owned_in_record") && !item["owned_in_record"].is_boolean())) {
                fail(key, item, expected);
            }
            SnapshotEntry& entry = out.emplace_back(SnapshotEntry{
                item.value("build", std::int64_t{0}), item.value("stamp", std::string()),
                item.value("path", std::string()), std::nullopt});
            if (item.contains("manifest")) {
                read(key, item["manifest"], entry.manifest.emplace());
            }
            if (item.contains("exclusions")) read(key, item["exclusions"], entry.exclusions);
            entry.owned_in_record = item.value("owned_in_record", false);
        }
    }
    void read(const std::string& key, const Json& value, TextMap& out) const {
        if (!value.is_object()) fail(key, value, "an object of texts");
        out = TextMap();
        for (const auto& [name, text] : value.items()) {
            if (!text.is_string()) fail(key, value, "an object of texts");
            out.set(name, text.get<std::string>());
        }
    }
    void read(const std::string& key, const Json& value, std::optional<RenameMap>& out) const {
        out.emplace();
        read(key, value, *out);
    }
    void read(const std::string& key, const Json& value,
              std::optional<TrackExclusions>& out) const {
        if (!value.is_object()) fail(key, value, "an object of crate names and track lists");
        TrackExclusions map;
        for (const auto& [crate, tracks] : value.items()) {
            read(key, tracks, map[crate]);
        }
        out = std::move(map);
    }
    template <typename T>
    void read(const std::string& key, const Json& value, SharedValue<T>& out) const {
        T read_value;
        read(key, value, read_value);
        out = std::move(read_value);
    }

  private:
    [[noreturn]] void fail(const std::string& key, const Json& value, const char* expected) const {
        // The replacing error handler puts a substitute character where the text isn't valid
        // UTF-8. The default handler would throw there, and the message about the real problem
        // would be lost.
        std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        // Lengths are in bytes: 80 are shown whole, while 81 or more become the first 77 and three
        // dots, 80 again.
        if (shown.size() > 80) shown = shown.substr(0, 77) + "...";
        throw ConfigError(source_ + ": \"" + key + "\" must be " + expected + ", not " + shown);
    }

    const std::string& source_;
};

void write_value(JsonText& out, bool value) {
    out.value(value);
}
void write_value(JsonText& out, std::int64_t value) {
    out.value(value);
}
void write_value(JsonText& out, const std::string& value) {
    out.value(value);
}
void write_value(JsonText& out, const std::vector<std::string>& value) {
    out.begin_array();
    // A list of crate names is long and its texts lie apart in memory: asking for the one a few
    // ahead spares waiting for each in turn.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i + kAhead < value.size()) __builtin_prefetch(value[i + kAhead].data());
        out.value(value[i]);
    }
    out.end_array();
}
void write_value(JsonText& out, const std::vector<RootEntry>& value) {
    out.begin_array();
    for (const RootEntry& root : value) {
        out.begin_object();
        out.key("path");
        out.value(root.path);
        out.key("as_crate");
        out.value(root.as_crate);
        out.end_object();
    }
    out.end_array();
}
template <typename Value>
void write_value(JsonText& out, const OrderedMap<std::string, Value>& value) {
    out.begin_object();
    for (const auto& [key, item] : value) {
        out.key(key);
        write_value(out, item);
    }
    out.end_object();
}
template <typename T>
void write_value(JsonText& out, const SharedValue<T>& value) {
    write_value(out, *value);
}
void write_value(JsonText& out, const std::vector<SnapshotEntry>& value) {
    out.begin_array();
    for (const SnapshotEntry& entry : value) {
        out.begin_object();
        out.key("build");
        out.value(entry.build);
        out.key("stamp");
        out.value(entry.stamp);
        out.key("path");
        out.value(entry.path);
        if (entry.manifest) {
            out.key("manifest");
            write_value(out, *entry.manifest);
        }
        if (entry.exclusions) {
            out.key("exclusions");
            write_value(out, *entry.exclusions);
        }
        if (entry.owned_in_record) {
            out.key("owned_in_record");
            out.value(true);
        }
        out.end_object();
    }
    out.end_array();
}
// Unknown keys, written back after the known ones as they were read.
void write_extras(JsonText& out, const Json& extras) {
    for (const auto& [key, value] : extras.items()) {
        out.key(key);
        out.document(value);
    }
}

[[noreturn]] void refuse_value(const std::string& source, const std::string& key,
                               const std::string& value, const std::string& problem) {
    std::string shown = Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    if (shown.size() > 80) shown = shown.substr(0, 77) + "...";
    // An empty source stands for settings that didn't come from a file, and the prefix is then
    // left out. With a source the result reads like: config.json: "roots" must be an absolute
    // path: "music".
    throw ConfigError((source.empty() ? "" : source + ": ") + "\"" + key + "\" " + problem + ": " +
                      shown);
}

// A folder in the settings is absolute: a relative one would mean whatever folder the program
// happened to start in. Empty stands for "not set".
void require_absolute(const std::string& source, const std::string& key, const std::string& path) {
    // Tested first because the system takes a path as ending at its first NUL: the folder opened
    // would be another one than the text names.
    if (path.find('\0') != std::string::npos)
        refuse_value(source, key, path, "holds a NUL character");
    if (!path.empty() && !is_absolute_path(path)) {
        refuse_value(source, key, path, "must be an absolute path");
    }
}

void check_config_paths(const Config& cfg, const std::string& source) {
    for (const RootEntry& root : cfg.roots) {
        // require_absolute lets an empty text through as "not set", which makes no sense for an
        // entry of a list, so an empty root is refused here.
        if (root.path.empty()) refuse_value(source, "roots", root.path, "must be an absolute path");
        require_absolute(source, "roots", root.path);
    }
    require_absolute(source, "serato_subcrates", cfg.serato_subcrates);
    require_absolute(source, "snapshots_dir", cfg.snapshots_dir());
}

// Names that the state gives to crate files must each be one name inside Subcrates, so a
// hand-edited file can never make a sync write or delete anywhere else.
void require_plain_name(const std::string& source, const std::string& key,
                        const std::string& name) {
    if (const auto problem = plain_name_problem(name)) {
        refuse_value(source, key, name, "must hold plain file names; this one " + *problem);
    }
}

void check_state_names(const AppState& state, const std::string& source) {
    for (const std::string& fname : *state.manifest) require_plain_name(source, "manifest", fname);
    if (state.rename_map) {
        for (const auto& [old_name, new_name] : *state.rename_map) {
            require_plain_name(source, "rename_map", new_name);
        }
    }
}

// The readers walk the value by its keys, which only an object has; a file holding [] or a bare
// text is refused here. The *_from_json functions repeat the test because they can be given a
// value that didn't come through read_json_file.
void require_object(const Json& value, const std::string& source) {
    if (!value.is_object()) throw ConfigError(source + ": must hold one JSON object");
}

// Far above anything the program writes, far below what the parser's recursion could bear.
constexpr std::size_t kMaxJsonNesting = 512;
// A settings file is a few kilobytes; anything near this is not one.
constexpr std::uintmax_t kMaxSettingsBytes = 16u << 20;
// The state names every crate (and, in older files, with each snapshot the crates owned then):
// tens of megabytes for a library of a million tracks.
constexpr std::uintmax_t kMaxStateBytes = 256u << 20;

// The deepest nesting of arrays and objects in a JSON text, counted outside strings.
std::size_t json_nesting(std::string_view text) {
    // Counts without checking that brackets match, which is left to the parser. For {"a": [1,
    // "]"]} the depth goes 1, 2, the bracket inside the string is passed over, and the answer is
    // 2.
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Steps over the escaped character, so \" doesn't end the string. A backslash at the
            // very end of the text moves the index past the end, and the loop stops.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth is unsigned, so a stray closing bracket at depth 0 must not be subtracted:
            // it would wrap to a huge number and the next opening bracket would spoil the count.
            --depth;
        }
    }
    return deepest;
}

// The record's bytes. Only a regular file (or a link to one) is read, so a FIFO or a device
// in its place can neither block the program nor fill its memory.
std::string read_record_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    const std::string source = path_text(path);
    const std::string too_large = source + ": is far too large to be one of Tarvel's records";
    std::error_code error;
    // Links are followed, so the kind and size are those of the file a link leads to. load_config
    // and load_state come here only when the name itself is taken, which is why a missing file is
    // reported as a dangling link.
    const platform::PathStatus status =
        platform::path_status(path, platform::Links::followed, &error);
    switch (status.kind) {
        case platform::PathKind::file: break;
        case platform::PathKind::missing:
            throw ConfigError(source + ": is a symbolic link to a file that does not exist");
        case platform::PathKind::unknown:
            throw ConfigError(source + ": cannot be read: " + error.message());
        case platform::PathKind::folder:
            throw ConfigError(source + ": is not a regular file but a folder");
        default: throw ConfigError(source + ": is not a regular file but a special file");
    }
    if (status.size > max_bytes) throw ConfigError(too_large);
    try {
        // The limit is passed on as well because the file can grow between the size check above
        // and this read. Both cases give the same message.
        return platform::read_file(path, max_bytes);
    } catch (const std::filesystem::filesystem_error& failure) {
        if (failure.code() == std::errc::file_too_large) throw ConfigError(too_large);
        throw ConfigError(source + ": cannot be read: " + failure.code().message());
    }
}

// Builds the value of a JSON text as Json::parse does, but finds the keys already in an object
// through an index: the insertion-ordered objects look a key up by comparing it with every key
// before it, so reading an object of n keys costs n² comparisons, and the state has objects
// with a key for every crate.
class JsonBuilder {
  public:
    // Moves the finished value out, so it is called once, after the parse has ended.
    Json take() { return std::move(root_); }

    // The parser calls these as it meets each value. The true they return tells it to go on;
    // errors leave through parse_error instead.
    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(Json::number_integer_t value) { return place(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return place(value); }
    bool string(Json::string_t& value) { return place(std::move(value)); }
    bool binary(Json::binary_t& value) { return place(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // A repeated key takes the later value, as with Json::parse.
    bool key(Json::string_t& name) {
        Open& top = open_.back();
        // The insertion-ordered object is a vector of pairs underneath. Working on that base
        // appends without the search through all members that the object's own insertion does.
        auto& members =
            static_cast<Json::object_t::Container&>(top.value->get_ref<Json::object_t&>());
        // The position given is the one the member will have if the key is new; for a repeated key
        // emplace changes nothing and gives the earlier position. In {"a": 1, "b": 2, "a": 3}, a
        // gets 0, b gets 1 and the second a finds 0, so the result is a = 3, b = 2. The index
        // copies the name here, before the next line moves it away.
        const auto [found, added] = top.keys.emplace(name, members.size());
        if (added) members.emplace_back(std::move(name), nullptr);
        // Points into the vector, which may move its members when it grows. That does no harm
        // because the next value uses the slot before another key is added to this object.
        slot_ = &members[found->second].second;
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        // Throwing ends the parse at once and carries the library's own exception, with its
        // concrete type, to the handler in read_json_file.
        throw error;
    }

  private:
    // `value` points at the container where it sits inside its parent. The parent gets no new
    // members until this one is closed, so the pointer holds for as long as the entry is on the
    // stack.
    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> keys;  // an object's keys, by position
    };

    // Puts a value where the text has it: the whole text, the next element of an array or the
    // value of the key just read. Gives where it went.
    Json* put(Json value) {
        // Nothing is open, so this is the outermost value of the text.
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *open_.back().value;
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool place(Json value) {
        put(std::move(value));
        return true;
    }
    bool open(Json value) {
        // The empty container is put into its parent first, while the parent is still on top of
        // the stack, and only then becomes the top itself. Its members are then built in their
        // final place, so closing it has nothing to copy.
        open_.push_back({put(std::move(value)), {}});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    // The open containers point into this value, directly or through their parents, so the builder
    // must stay where it is during a parse.
    Json root_;
    std::vector<Open> open_;
    Json* slot_ = nullptr;
};

// Whether the record's name is taken at all, also by a link that leads nowhere (which must be
// reported, not replaced by a fresh file).
bool record_present(const std::filesystem::path& path) {
    return platform::path_taken(path);
}

}  // namespace

Json read_json_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    const std::string source = path_text(path);
    const std::string text = read_record_file(path, max_bytes);
    // Measured on the raw text before any value is built: 512 levels pass, 513 are refused.
    if (json_nesting(text) > kMaxJsonNesting) {
        throw ConfigError(source + ": not valid JSON: nested deeper than " +
                          std::to_string(kMaxJsonNesting) + " levels");
    }
    try {
        JsonBuilder builder;
        // The result isn't needed: the builder's callbacks always return true, and a syntax error
        // throws. Text after the end of the first value counts as a syntax error too.
        Json::sax_parse(text, &builder);
        Json value = builder.take();
        require_object(value, source);
        return value;
    } catch (const Json::exception& error) {  // a syntax error, or a number out of range
        std::string what = error.what();
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        if (auto end = what.find("] "); what.starts_with("[json.") && end != std::string::npos) {
            what = what.substr(end + 2);
        }
        throw ConfigError(source + ": not valid JSON: " + what);
    }
}

std::string Config::snapshots_dir() const {
    // This setting has no row in the settings table and lives among the extras. One that is absent
    // or not a text reads as empty, which the path check takes as "not set".
    const auto found = extras.find("snapshots_dir");
    return found != extras.end() && found->is_string() ? found->get<std::string>() : "";
}

Config default_config() {
    return Config{};
}

bool needs_setup(const Config& cfg) {
    return cfg.serato_subcrates.empty() || cfg.roots.empty();
}

std::string config_text(const Config& cfg) {
    JsonText out;
    out.begin_object();
    for (const Setting& row : settings_table()) {
        out.key(row.key);
        // Each row holds a pointer to a member of Config in a variant. The visit brings back its
        // type, and with it the matching write_value. Defaults are written out like other values,
        // so the file shows every setting in the table.
        std::visit([&](auto member) { write_value(out, cfg.*member); }, row.member);
    }
    write_extras(out, cfg.extras);
    out.end_object();
    return out.take();
}

std::string state_text(const AppState& state) {
    JsonText out;
    out.begin_object();
    for_each_state_field(state, [&](const char* key, const auto& member) {
        // Tells optional fields from plain ones at compile time. An unset optional leaves its key
        // out of the file, so it is unset again after loading, while a plain field is written even
        // when empty.
        if constexpr (requires { member.has_value(); }) {
            if (!member) return;
            out.key(key);
            write_value(out, *member);
        } else {
            out.key(key);
            write_value(out, member);
        }
    });
    write_extras(out, state.extras);
    out.end_object();
    return out.take();
}

// Stops at the first problem, those of the table's rows before those of the paths. With an empty
// source the problem stands alone, without file name and key.
void validate_config(const Config& cfg, const std::string& source) {
    for (const Setting& row : settings_table()) {
        const auto problem = setting_problem(cfg, row);
        if (!problem) continue;
        if (source.empty()) throw ConfigError(*problem);
        throw ConfigError(source + ": \"" + std::string(row.key) + "\": " + *problem);
    }
    check_config_paths(cfg, source);
}

Config config_from_json(const Json& object, const std::string& source) {
    require_object(object, source);
    // Starts from the defaults, so a key that the file lacks keeps its default value.
    Config cfg = default_config();
    const FieldReader reader(source);
    for (const auto& item : object.items()) {
        // Plain names rather than structured bindings: lambdas below capture them.
        const std::string& key = item.key();
        const Json& value = item.value();
        const auto& table = settings_table();
        const auto row = std::find_if(table.begin(), table.end(), [&](const Setting& candidate) {
            return candidate.key == key;
        });
        if (row != table.end()) {
            std::visit([&](auto member) { reader.read(key, value, cfg.*member); }, row->member);
            continue;
        }
        // Has to be refused here, because Config::snapshots_dir would take a value such as 5 for
        // "not set" and hide the mistake.
        if (key == "snapshots_dir" && !value.is_string()) {
            throw ConfigError(source + ": \"snapshots_dir\" must be a text");
        }
        if (key == "ui" && !value.is_object()) {
            throw ConfigError(source + ": \"ui\" must be an object");
        }
        cfg.extras[key] = value;
    }
    validate_config(cfg, source);
    return cfg;
}

AppState state_from_json(const Json& object, const std::string& source) {
    require_object(object, source);
    AppState state;
    const FieldReader reader(source);
    for (const auto& item : object.items()) {
        // Plain names rather than structured bindings: lambdas below capture them.
        const std::string& key = item.key();
        const Json& value = item.value();
        bool known = false;
        // Goes through all fields for each key. The lambda is compiled once for each field type,
        // so the one whose name matches is read by the overload for its own type.
        for_each_state_field(state, [&](const char* name, auto& member) {
            if (key == name) {
                reader.read(key, value, member);
                known = true;
            }
        });
        if (!known) state.extras[key] = value;
    }
    // Comes after the whole object is read, so a state with a refused name is never handed to the
    // caller.
    check_state_names(state, source);
    return state;
}

// Gives the shape that exclusions_from_json reads: an object with a list of tracks under each
// crate name.
Json exclusions_to_json(const TrackExclusions& exclusions) {
    // Added as they are: the keys of a map are distinct already, and adding by key would
    // compare each with all before it.
    Json object = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    members.reserve(exclusions.size());
    for (const auto& [crate, tracks] : exclusions) members.emplace_back(crate, Json(tracks));
    return object;
}

TrackExclusions exclusions_from_json(const Json& value, const std::string& source) {
    std::optional<TrackExclusions> exclusions;
    FieldReader(source).read("exclusions", value, exclusions);
    // The read either sets the optional or throws, so there is a value to move out here, if only
    // an empty map.
    return std::move(*exclusions);
}


std::filesystem::path app_dir() {
    // Windows sets APPDATA for each user. Where it is empty or not set, the folder goes directly
    // into the home folder.
    std::string base = platform::env_var("APPDATA");
    if (base.empty()) base = platform::home_dir();
    const std::filesystem::path dir = to_fs_path(base) / kAppFolderName;
    // Done on each call, so the paths built from app_dir below have their folder by the time a
    // file is written there. Even asking for a path can therefore touch the disk.
    platform::create_folders(dir);
    return dir;
}

std::filesystem::path config_path() {
    return app_dir() / "config.json";
}
std::filesystem::path state_path() {
    return app_dir() / "state.json";
}
std::filesystem::path log_path() {
    return app_dir() / "tarvel.log";
}

Config load_config() {
    const std::filesystem::path path = config_path();
    // On a first start the defaults are saved and then read back like any other file, so they pass
    // through the same checks. A link that leads nowhere counts as present and is reported by the
    // read.
    if (!record_present(path)) save_config(default_config());
    return config_from_json(read_json_file(path, kMaxSettingsBytes), path_text(path));
}

void save_config(const Config& cfg) {
    // The text is complete before the writer is called, so a failure while building it leaves the
    // file on disk as it was.
    write_file_atomically(config_path(), config_text(cfg));
}

AppState load_state() {
    const std::filesystem::path path = state_path();
    // Unlike the settings, a missing state isn't written at once: the caller gets an empty one,
    // and the file appears with the first save_state.
    if (!record_present(path)) return AppState{};
    return state_from_json(read_json_file(path, kMaxStateBytes), path_text(path));
}

void save_state(const AppState& state) {
    write_file_atomically(state_path(), state_text(state));
}

}  // namespace tarvel
