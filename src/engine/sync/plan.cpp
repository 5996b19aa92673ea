/*
 * Turns the configured music folders into a plan of crates, each with the sorted, root-relative
 * tracks it should hold. A root is walked into a tree of folders, the tree is flattened into crate
 * names joined by "%%", and the roots' crates are gathered into one working plan with absolute
 * paths. Sets crates are then merged, renames applied and case collisions settled, in that order,
 * before the paths are converted. Reading roots fresh and replanning from kept readings share this
 * one path, differing in where each reading comes from. What could not be read is recorded beside
 * the plan, so that later steps can tell a crate that is gone from one that is out of sight.
 */
#include "engine/sync/plan.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <numeric>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "engine/case_probe.hpp"
#include "engine/crates.hpp"
#include "engine/folder_presence.hpp"
#include "engine/platform/platform.hpp"
#include "engine/sync/collisions.hpp"
#include "engine/sync/decider.hpp"
#include "engine/text.hpp"

namespace tarvel {

// Entries must be lower case and start with the dot, since is_audio_file() lowers the name's
// ending and compares it byte for byte.
const std::array<std::string_view, 11> AUDIO_EXTENSIONS = {
    ".aac", ".aif", ".aiff", ".alac", ".flac", ".m4a", ".mp3", ".mp4", ".ogg", ".wav", ".wma"};

// Compared after trimming and lowering, so entries must be lower case and have no outer spaces.
// The array size must match the list: a spare slot would be an empty text, which a name trimmed to
// nothing would match. The entries starting with an underscore still matter for a name with a
// space before it, which the plain underscore test in is_ignored_folder() lets through.
const std::array<std::string_view, 10> IGNORE_FOLDER_NAMES = {
    "new folder", "desktop.ini", "$recycle.bin", "recording temp", "system volume information",
    ".",          "tmp",         "temp",         "_serato_",       "_serato_backup"};

namespace {

template <typename Table>
bool table_holds(const Table& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

// Sorts a listing by lower-cased name, keeping the listing's order among equals. The keys
// share one buffer: a string for each would cost an allocation for most file names.
void sort_by_lowered_name(std::vector<platform::FolderEntry>& entries) {
    std::string keys;
    // Where each key ends in the buffer. The ends are recorded rather than derived from the names'
    // lengths because lower-casing can change how many bytes a name takes. For "B.mp3" and "a.mp3"
    // the buffer is "b.mp3a.mp3" and the ends are 5 and 10, so key(1) is the 5 bytes from 5.
    std::vector<std::size_t> key_ends;
    key_ends.reserve(entries.size());
    for (const platform::FolderEntry& entry : entries) {
        append_lower(keys, entry.name);
        key_ends.push_back(keys.size());
    }
    // The views point into `keys`, so they may be taken only once the buffer has stopped growing.
    const auto key = [&](std::size_t i) {
        const std::size_t begin = i == 0 ? 0 : key_ends[i - 1];
        return std::string_view(keys).substr(begin, key_ends[i] - begin);
    };
    // Indexes are sorted instead of the entries, because a key is found by its entry's first
    // position; moving entries during the sort would part them from their keys.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    std::vector<platform::FolderEntry> sorted;
    sorted.reserve(entries.size());
    for (const std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

// `segments` is the crate name of `node`, split; it is given back as it came.
void assign_into(FolderNode& node, std::vector<std::string>& segments, NamedTree& out) {
    // With no segments the node is a root that makes no crate of its own, so files lying loose in
    // it are given up; its sub-folders still get crates. A folder without audio files makes no
    // crate either, but its name stays part of the names below it.
    if (!segments.empty() && !node.direct.empty()) {
        const std::string name = join_crate_name(segments);
        CrateFiles files = paths_in(node.abs_path, node.direct);
        // A folder named "A%%B" beside "A/B" gives the same name: the crate holds both.
        if (CrateFiles* named = out.plan.find(name)) {
            add_files(*named, files);
        } else {
            out.plan.set(name, std::move(files));
        }
        // Keyed by the normalised folder path, which is how LibraryCache::change_in_place looks up
        // a folder's crate. Two folders may lead to the same name.
        out.folders.set(normalize_path(node.abs_path), name);
    }
    // Swapping with an empty vector frees the memory at once, where clear() would keep the
    // capacity until the whole tree goes. The full paths were built above, so the names are no
    // longer needed.
    std::vector<std::string>().swap(node.direct);  // given up, or belonging to no crate
    for (FolderNode& child : node.children) {
        // One vector serves the whole descent: each child's name is pushed before its sub-tree and
        // popped after it, so siblings see the same parent segments.
        segments.push_back(leaf_name(child.abs_path));
        assign_into(child, segments, out);
        segments.pop_back();
    }
}

// to_serato_path for a path its caller gives up and a normalised root: nearly every track lies
// below the root as written and is cut down where it stands.
std::string serato_path_of(std::string path, std::string_view root, PathStyle style) {
    normalize_path_in_place(path, style);
    const auto usable = [style](std::string_view relative) {
        return !relative.starts_with("..") && !is_absolute_path(relative, style);
    };
    if (const auto below = part_below(path, root, style)) {
        // The part below the root is the tail of `path`, so dropping everything before that tail
        // leaves the relative path without a new string. The size is taken before the erase, which
        // changes the text the view points into.
        if (usable(*below)) path.erase(0, path.size() - below->size());
    } else if (const auto relative = relative_path(path, root, style);
               relative && usable(*relative)) {
        // Reached when the plain prefix test fails but a relative path can still be worked out. A
        // path that leads out of the root or has none relative to it stays absolute.
        path = *relative;
    }
    // Done last, after the path functions have worked with the style's own separators; the search
    // goes on behind each replaced character.
    for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
        path[at] = '/';
    return path;
}

// Something must follow the base folder: "/media/usb" counts as a volume, "/media/" alone does
// not.
bool is_under_volume_folder(std::string_view mount_point) {
    for (std::string_view base : {"/media/", "/run/media/", "/mnt/", "/Volumes/"}) {
        if (mount_point.starts_with(base) && mount_point.size() > base.size()) return true;
    }
    return false;
}

// The longest mount point holding `path`, when it is an external volume's.
std::string posix_volume_root(const std::string& path, const std::vector<std::string>& mounts) {
    std::string best;
    for (const std::string& raw : mounts) {
        const std::string mount = normalize_path(raw, PathStyle::posix);
        // The added slash keeps "/media/usb" from claiming "/media/usb2/x". A mount of "/" becomes
        // "//" here and so matches no ordinary path, which leaves `best` empty and the answer "/".
        const bool holds = path == mount || path.starts_with(mount + "/");
        if (holds && mount.size() > best.size()) best = mount;
    }
    return is_under_volume_folder(best) ? best : "/";
}

std::string volume_root(const std::string& path, PathStyle style,
                        const std::vector<std::string>& mounts) {
    // Windows needs no mount table: the drive names the volume, so "D:" gives "D:\" and a path
    // without a drive gives a lone backslash.
    if (style == PathStyle::windows) {
        const auto [drive, rest] = split_drive(path, style);
        return drive.empty() ? std::string("\\") : drive + "\\";
    }
    return posix_volume_root(path, mounts);
}

// The crate name a walked folder below `root` would have had.
std::string crate_name_of_folder(const RootEntry& root, const std::string& folder) {
    // Must build the same name assign_into() would have: for a root "/m/Sets" taken as a crate,
    // the folder "/m/Sets/2020/May" gives "Sets%%2020%%May". PlanSources::may_hide() compares
    // these names with crate files, so a difference would make kept crates look gone.
    std::vector<std::string> segments;
    if (root.as_crate) segments.push_back(leaf_name(root.path));
    std::string relative = relative_path(folder, root.path).value_or("");
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    for (std::size_t start = 0; start < relative.size();) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        if (end > start) segments.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return join_crate_name(segments);
}

// Adds a present root's walked crates to `plan`, later roots replacing same-named crates in
// place.
void add_root(RootReading reading, WorkingPlan& plan, FolderMap* folders, PlanSources& sources,
              std::vector<std::string>* warnings) {
    // The walked spelling replaces the configured one, because the unreadable folders were
    // recorded below the walked path.
    const RootEntry walked{reading.walked_path, reading.root.as_crate};
    for (const std::string& folder : reading.unreadable) {
        sources.unread_crates.push_back(crate_name_of_folder(walked, folder));
        if (warnings)
            warnings->push_back(unreadable_folder_warning(folder) + "; its crates are kept");
    }
    if (warnings) {
        for (const std::string& path : reading.not_utf8)
            warnings->push_back(not_utf8_warning(path));
    }
    NamedTree named = assign_crate_names(std::move(reading.tree), reading.root.as_crate, {});
    // The first root's crates are taken over whole, which spares copying every name.
    if (plan.empty()) {
        plan = std::move(named.plan);
    } else {
        for (auto& [name, files] : named.plan) plan.set(name, std::move(files));
    }
    if (folders && folders->empty()) {
        *folders = std::move(named.folders);
    } else if (folders) {
        for (const auto& [folder, name] : named.folders) folders->set(folder, name);
    }
}

// Each crate's music folder: the longest root holding its first file, found by the spelling it
// was walked under (`walked`, one for each root).
TextMap crate_roots_of(const WorkingPlan& plan, const std::vector<RootEntry>& roots,
                       const std::vector<std::string>& walked) {
    // Indexes run parallel to `roots`, which lets the winner's position in this vector pick its
    // root further down.
    std::vector<std::string> normal_roots;
    for (const std::string& path : walked) normal_roots.push_back(normalize_path(path));
    TextMap crate_roots;
    for (const auto& [name, files] : plan) {
        if (files.empty()) continue;
        const std::string file = normalize_path(files.front());
        const std::string* best = nullptr;
        for (std::size_t i = 0; i < roots.size(); ++i) {
            if (!part_below(file, normal_roots[i])) continue;
            // With roots "/m" and "/m/Sets", the file "/m/Sets/a.mp3" lies below both, and the
            // longer "/m/Sets" wins whatever the order of the settings.
            if (!best || normal_roots[i].size() > best->size()) best = &normal_roots[i];
        }
        // Stored as the settings spell it, not as walked: may_hide() looks for this text among the
        // missing roots, which plan_from() records from the same field.
        if (best) crate_roots.set(name, roots[best - normal_roots.data()].path);
    }
    return crate_roots;
}

// Folds Sets crates into normal crates whose folder has the same leaf name.
WorkingPlan merge_sets(WorkingPlan normal, WorkingPlan sets, const FolderMap& folders,
                       bool merge_on_name_match, BaseDecider* decider,
                       std::vector<std::string>* warnings) {
    // Keyed by the lower-cased last folder name, so one key can hold several crates: "House" and
    // "Genres%%House" both stand under "house", and "Sets%%House" may be merged into each of them.
    std::map<std::string, std::vector<std::string>> crates_by_leaf;
    for (const auto& [folder, name] : folders)
        crates_by_leaf[to_lower(leaf_name(folder))].push_back(name);

    WorkingPlan merged = std::move(normal);
    std::set<std::string> dropped;
    if (merge_on_name_match) {
        for (const auto& [sets_name, files] : sets) {
            const std::vector<std::string> segments = split_crate_name(sets_name);
            if (segments.size() < 2) continue;  // a Sets root's own crate never merges
            const auto targets = crates_by_leaf.find(to_lower(segments.back()));
            if (targets == crates_by_leaf.end()) continue;
            for (const std::string& target : targets->second) {
                if (target == sets_name) continue;
                // Without a decider the merge goes ahead unasked. A refusal concerns this one
                // target; the Sets crate stays a crate of its own only if no target took it.
                if (decider && !decider->confirm_merge_drop(sets_name, target)) continue;
                add_files(merged[target], files);
                dropped.insert(sets_name);
                if (warnings) {
                    warnings->push_back("Sets crate " + sets_name + " merged into " + target +
                                        ".crate as it has the same name");
                }
            }
        }
    }
    // Kept apart from the merging loop because that loop copies a Sets crate's files into possibly
    // several targets; only here may they be moved out.
    for (auto& [sets_name, files] : sets) {
        if (!dropped.count(sets_name)) merged.set(sets_name, std::move(files));
    }
    return merged;
}

// Each rename works on the plan as the ones before it left it. Names the plan lacks are passed
// over, which also meets the precondition of move_crate(), and the folders are pointed at the new
// name so that both maps agree.
void apply_rename_map(const RenameMap& renames, WorkingPlan& plan, FolderMap& folders) {
    for (const auto& [old_name, new_name] : renames) {
        if (!plan.contains(old_name) || new_name.empty() || new_name == old_name) continue;
        move_crate(plan, old_name, new_name);
        for (auto& [folder, name] : folders) {
            if (name == old_name) name = new_name;
        }
    }
}

}  // namespace

bool is_audio_file(std::string_view name) {
    // Leading dots don't start an ending: ".mp3" has its first other character at 1 and its last
    // dot at 0, so it is a hidden file without an ending, while ".a.mp3" passes. An empty name or
    // one of dots alone is refused here.
    const std::size_t first_real = name.find_first_not_of('.');
    if (first_real == std::string_view::npos) return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < first_real) return false;
    return table_holds(AUDIO_EXTENSIONS, to_lower(name.substr(dot)));
}

bool is_ignored_folder(std::string_view name) {
    return name.starts_with('_') ||
           table_holds(IGNORE_FOLDER_NAMES, to_lower(trim_white_space(name)));
}

// Reads one level and leaves sub-folders to `read_child`, which is what lets walk_folders()
// descend into everything while LibraryCache hands back kept sub-trees. A folder that can't be
// listed gives an empty node and an entry in `unreadable`, so callers must look there before
// taking it for empty.
FolderNode read_folder(const std::string& path, std::int64_t min_size,
                       const ChildReader& read_child, std::vector<std::string>* unreadable,
                       std::vector<std::string>* not_utf8) {
    FolderNode node{path, {}, {}};
    auto listing = platform::list_folder(path, is_audio_file);
    if (!listing) {
        if (unreadable) unreadable->push_back(path);
        return node;
    }
    std::vector<platform::FolderEntry>& entries = *listing;
    // Files without a version have to go before the loop below, which reads the size from it.
    std::erase_if(entries, [](const platform::FolderEntry& entry) {
        return entry.kind == platform::EntryKind::other ||
               (entry.kind == platform::EntryKind::file && !entry.version);
    });
    sort_by_lowered_name(entries);

    // The files share the folder's path as prefix, so the order of their names is the order of
    // their lower-cased paths.
    for (platform::FolderEntry& entry : entries) {
        // The size is made signed to match `min_size`; compared as unsigned, a negative minimum
        // would become huge and shut out every file.
        const bool wanted = entry.kind == platform::EntryKind::folder
                                ? !is_ignored_folder(entry.name)
                                : static_cast<std::int64_t>(entry.version->size) >= min_size;
        if (!wanted) continue;
        // Tested after `wanted`, so ignored folders and files too small raise no warning. A folder
        // with such a name is not descended into, which leaves out everything below it.
        if (!is_valid_utf8(entry.name)) {
            if (not_utf8) not_utf8->push_back(join_path(path, entry.name));
        } else if (entry.kind == platform::EntryKind::folder) {
            node.children.push_back(read_child(join_path(path, entry.name)));
        } else {
            node.direct.push_back(std::move(entry.name));
        }
    }
    return node;
}

FolderNode walk_folders(const std::string& root_path, std::int64_t min_size,
                        std::vector<std::string>* unreadable, std::vector<std::string>* not_utf8) {
    // Declared before it is assigned because the lambda calls itself through this variable. It is
    // captured by reference, which holds since the whole walk ends before this function returns.
    ChildReader walk_child;
    walk_child = [&](const std::string& child) {
        return read_folder(child, min_size, walk_child, unreadable, not_utf8);
    };
    return read_folder(root_path, min_size, walk_child, unreadable, not_utf8);
}

NamedTree assign_crate_names(FolderNode tree, bool root_as_crate,
                             const std::vector<std::string>& parent_names) {
    NamedTree out;
    // `parent_names` counts only when the root makes no crate: a folder "2020" in a root "Sets" is
    // named "Sets%%2020" if the root is a crate and "2020" if it isn't and no parents are given.
    std::vector<std::string> segments =
        root_as_crate ? std::vector<std::string>{leaf_name(tree.abs_path)} : parent_names;
    assign_into(tree, segments, out);
    return out;
}

std::string to_serato_path(std::string_view abs_path, std::string_view music_root,
                           PathStyle style) {
    return serato_path_of(std::string(abs_path), normalize_path(music_root, style), style);
}

CrateFiles paths_in(const std::string& folder, const std::vector<std::string>& names) {
    CrateFiles paths;
    paths.reserve(names.size());
    for (const std::string& name : names) paths.push_back(join_path(folder, name));
    return paths;
}

// The root must be normalised already. Sorting follows the conversion, since that changes the
// texts and may make two of them equal, and duplicates are removed only where they stand side by
// side. LibraryCache compares this result with a plan's tracks to see whether a folder alone made
// its crate, so both must come from here.
std::vector<std::string> crate_tracks_of(CrateFiles files, std::string_view normal_root,
                                         PathStyle style) {
    for (std::string& file : files) file = serato_path_of(std::move(file), normal_root, style);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

CratePlan convert_plan(WorkingPlan plan, std::string_view music_root, PathStyle style) {
    const std::string root = normalize_path(music_root, style);
    CratePlan out;
    out.reserve(plan.size());
    for (auto& [name, files] : plan) out.set(name, crate_tracks_of(std::move(files), root, style));
    return out;
}

std::string not_utf8_warning(const std::string& path) {
    return "Name is not valid UTF-8, left out of the crates: " + escaped_for_display(path) +
           "; rename it to include it";
}

std::string unreadable_folder_warning(const std::string& folder) {
    return "Folder cannot be read: " + folder;
}

std::string serato_music_root(std::string_view subcrates_dir, PathStyle style,
                              const std::vector<std::string>& mount_points) {
    if (subcrates_dir.empty()) return "";
    const std::string container = parent_path(normalize_path(subcrates_dir, style), style);
    // A container of any other name is itself the root. For "/media/usb/_Serato_/Subcrates" the
    // container is the Serato folder and the root becomes the volume, "/media/usb"; below a home
    // folder on the system disk it becomes "/".
    if (to_lower(leaf_name(container, style)) != "_serato_") return container;
    return volume_root(container, style, mount_points);
}

std::string serato_music_root(std::string_view subcrates_dir) {
    return serato_music_root(subcrates_dir, host_path_style(), platform::mount_points());
}

// Gives at least one segment, even for an empty name, so callers may use back() without a test.
std::vector<std::string> split_crate_name(std::string_view name) {
    constexpr std::string_view separator = "%%";
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (std::size_t at; (at = name.find(separator, start)) != std::string_view::npos;
         start = at + separator.size()) {
        segments.emplace_back(name.substr(start, at - start));
    }
    segments.emplace_back(name.substr(start));
    return segments;
}

std::string join_crate_name(const std::vector<std::string>& segments) {
    std::string name;
    for (const auto& segment : segments) {
        if (!name.empty()) name.append("%%");
        name.append(segment);
    }
    return name;
}

// The files end up in plain byte order, not the lower-cased order of a folder listing, and a file
// found in both lists is kept once.
void add_files(CrateFiles& files, const CrateFiles& more) {
    files.insert(files.end(), more.begin(), more.end());
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
}

void leave_out_exclusions(CratePlan& plan, AppState& state, const PlanSources& sources) {
    if (!state.exclusions) return;
    // Collected first and erased at the end, because erasing from the exclusions while walking
    // them would upset the loop.
    std::vector<std::string> stale;
    for (auto& [crate, excluded] : *state.exclusions) {
        const std::string fname = crate_file_name(crate);
        // A crate of a folder the plan could not read may hold more than the plan shows.
        const bool known = !sources.may_hide(fname, state.crate_roots->find(fname));
        std::vector<std::string>* tracks = plan.find(crate);
        if (!tracks) {
            if (known) stale.push_back(crate);
            continue;
        }
        const std::unordered_set<std::string> out(excluded.begin(), excluded.end());
        // The excluded tracks that the plan really held. With "a" and "b" excluded and "a" and "c"
        // planned, the crate keeps "c" and the exclusion shrinks to "a", as "b" no longer exists
        // to be left out.
        std::unordered_set<std::string> planned;
        std::erase_if(*tracks, [&](const std::string& track) {
            if (!out.count(track)) return false;
            planned.insert(track);
            return true;
        });
        // A crate whose tracks are all excluded leaves the plan, but its exclusions stay, since
        // those tracks were planned and would otherwise come back next time.
        if (tracks->empty()) plan.erase(crate);
        // While part of the crate may be out of sight, a track not seen is no proof that it is
        // gone, so its exclusion is kept.
        if (!known) continue;
        std::erase_if(excluded, [&](const std::string& track) { return !planned.count(track); });
        if (excluded.empty()) stale.push_back(crate);
    }
    for (const std::string& crate : stale) state.exclusions->erase(crate);
}

void move_crate(WorkingPlan& plan, const std::string& old_name, const std::string& new_name) {
    // The crate must be in the plan, as the lookup is not tested. The files are taken out before
    // the old entry is erased.
    CrateFiles files = std::move(*plan.find(old_name));
    plan.erase(old_name);
    plan.set(new_name, std::move(files));
}

bool PlanSources::may_hide(const std::string& fname, const std::string* root) const {
    for (const std::string& crate : unread_crates) {
        // An unread folder hides its own crate and all those below it: "House" covers its own file
        // and names starting with "House%%", but not "Housewarming".
        if (fname == crate_file_name(crate) || fname.starts_with(crate + "%%")) return true;
    }
    // A crate with no recorded root could belong to any of them, so one missing root is enough to
    // leave its fate open.
    if (!root) return !missing_roots.empty();
    return std::find(missing_roots.begin(), missing_roots.end(), *root) != missing_roots.end();
}

std::vector<std::string> manifest_in_reach(const AppState& state, const PlanSources& sources) {
    std::vector<std::string> in_reach;
    for (const std::string& fname : *state.manifest) {
        if (!sources.may_hide(fname, state.crate_roots->find(fname))) in_reach.push_back(fname);
    }
    return in_reach;
}

namespace {

// Builds the plan from each root in turn as `read` gives it, so that one root's tree is named
// and let go before the next is read.
PlanResult plan_from(const Config& cfg, const std::function<RootReading(std::size_t)>& read,
                     BaseDecider* decider, std::vector<std::string>* warnings,
                     RenameMap* rename_map, CollisionKeeps* collision_keeps) {
    const std::string music_root = serato_music_root(cfg.serato_subcrates);
    PlanSources sources;
    WorkingPlan normal;
    WorkingPlan sets;
    FolderMap folders;
    std::vector<std::string> walked;
    for (std::size_t i = 0; i < cfg.roots.size(); ++i) {
        const RootEntry& root = cfg.roots[i];
        RootReading reading = read(i);
        // Recorded before the presence check, so that missing roots have an entry too and
        // crate_roots_of() can match the list to the roots by index.
        walked.push_back(reading.walked_path);
        const FolderPresence presence = reading.sight.presence;
        if (presence != FolderPresence::present) {
            sources.missing_roots.push_back(root.path);
            const std::string warning = "Music folder not available: " + root.path + " (" +
                                        std::string(presence_text(presence)) +
                                        "); its crates are kept";
            if (warnings) warnings->push_back(warning);
            continue;
        }
        // Set for present roots alone; for a missing one, nothing found now says which volume it
        // belongs to.
        sources.root_volumes.set(root.path, reading.sight.mount);
        add_root(std::move(reading), root.as_crate ? sets : normal,
                 root.as_crate ? nullptr : &folders, sources, warnings);
    }
    // Warnings from merging and collisions are kept apart because they go into the result as well:
    // LibraryCache repeats them when it changes the plan in place and these steps don't run.
    std::vector<std::string> settled;
    WorkingPlan plan = sets.empty() ? std::move(normal)
                                    : merge_sets(std::move(normal), std::move(sets), folders,
                                                 cfg.merge_sets_on_name_match, decider, &settled);
    // Renames come after the merge, which matches by folder names, and before the collisions,
    // which must be sought among the names the crates end up with.
    if (rename_map) apply_rename_map(*rename_map, plan, folders);
    std::set<std::string> collided =
        resolve_case_collisions(plan, folders, decider, &settled, rename_map, collision_keeps);
    if (warnings) warnings->insert(warnings->end(), settled.begin(), settled.end());
    // Needs the final crate names and the absolute paths, so it stands after the last renaming and
    // before convert_plan() cuts the paths down.
    sources.crate_roots = crate_roots_of(plan, cfg.roots, walked);
    return {convert_plan(std::move(plan), music_root),
            music_root,
            std::move(sources),
            std::move(folders),
            std::move(collided),
            std::move(settled)};
}

}  // namespace

FolderSight sight_of_root(const RootEntry& root, const TextMap* volumes,
                          const std::vector<std::string>& mounts) {
    // A root without a recorded volume is looked at with an empty text. LibraryCache::update calls
    // this again and compares the answer with the kept one, so a changed sight makes it walk
    // everything afresh.
    const std::string* recorded = volumes ? volumes->find(root.path) : nullptr;
    return folder_sight(root.path, recorded ? *recorded : "", mounts);
}

RootReading read_root(const RootEntry& root, std::int64_t min_size, const TextMap* volumes,
                      const std::vector<std::string>& mounts) {
    RootReading reading{root, root.path, sight_of_root(root, volumes, mounts), {}, {}, {}};
    if (reading.sight.presence != FolderPresence::present) return reading;
    // Walked as the file system spells it, so that track paths match those Serato keeps
    // whatever case the setting was typed in.
    reading.walked_path = stored_spelling(normalize_path(root.path));
    reading.tree =
        walk_folders(reading.walked_path, min_size, &reading.unreadable, &reading.not_utf8);
    // The root is listed before anything below it, so it can stand first only if its own listing
    // failed. It then counts as a root that isn't present, and its crates are kept as a whole
    // instead of folder by folder.
    if (!reading.unreadable.empty() && reading.unreadable.front() == reading.walked_path) {
        reading.sight.presence = FolderPresence::unreadable;
    }
    return reading;
}

PlanResult build_plan_from_roots(const Config& cfg, BaseDecider* decider,
                                 std::vector<std::string>* warnings, RenameMap* rename_map,
                                 const TextMap* volumes, CollisionKeeps* collision_keeps) {
    // Taken once, so that all roots are judged against the same mounts.
    const std::vector<std::string> mounts = platform::mount_points();
    return plan_from(
        cfg,
        [&](std::size_t i) { return read_root(cfg.roots[i], cfg.min_file_size, volumes, mounts); },
        decider, warnings, rename_map, collision_keeps);
}

// Needs one reading for each root, in the order of `cfg.roots`; with too few, at() throws. The
// readings are taken by value and used up, so a caller that wants to keep its trees, as
// LibraryCache does, passes a copy.
PlanResult plan_from_readings(const Config& cfg, std::vector<RootReading> readings,
                              BaseDecider* decider, std::vector<std::string>* warnings,
                              RenameMap* rename_map, CollisionKeeps* collision_keeps) {
    return plan_from(
        cfg, [&](std::size_t i) { return std::move(readings.at(i)); }, decider, warnings,
        rename_map, collision_keeps);
}

}  // namespace tarvel
