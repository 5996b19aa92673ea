// From music folders to the crate plan: which crates exist, their names and their tracks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config.hpp"
#include "engine/folder_presence.hpp"
#include "engine/ordered_map.hpp"
#include "engine/paths.hpp"

namespace tarvel {

class BaseDecider;

// The full paths of a crate's audio files, without duplicates (kept by add_files).
using CrateFiles = std::vector<std::string>;
// Crate name -> its audio files.
using WorkingPlan = OrderedMap<std::string, CrateFiles>;
// Normalised folder path -> the crate made from it.
using FolderMap = OrderedMap<std::string, std::string>;
// Crate name -> its tracks in Serato path form, sorted by character code, no duplicates.
using CratePlan = OrderedMap<std::string, std::vector<std::string>>;

extern const std::array<std::string_view, 11> AUDIO_EXTENSIONS;
extern const std::array<std::string_view, 10> IGNORE_FOLDER_NAMES;

struct FolderNode {
    std::string abs_path;
    // The names of the audio files directly inside, by lower-cased name: a tree kept between
    // syncs holds each file's name once, not its path.
    std::vector<std::string> direct;
    std::vector<FolderNode> children;  // walked sub-folders, by lower-cased name
};

// The paths of files of the folder `folder`, given by their names.
CrateFiles paths_in(const std::string& folder, const std::vector<std::string>& names);

// One music folder as a sync read it: how it was found, the spelling it was walked under and
// its folder tree.
struct RootReading {
    RootEntry root;           // as the settings name it
    std::string walked_path;  // as the file system spells it, when present
    FolderSight sight;
    FolderNode tree;
    std::vector<std::string> unreadable;  // sub-folders that could not be listed
    std::vector<std::string> not_utf8;    // entries left out for their names
};

struct NamedTree {
    WorkingPlan plan;
    FolderMap folders;
};

// Where a plan's crates came from, and which folders it could not read: the owned crates of
// those folders are neither stale nor deleted, since the plan can't tell what they hold.
struct PlanSources {
    TextMap crate_roots;                     // crate name -> the music folder it was made from
    TextMap root_volumes;                    // music folder read -> the mount point that held it
    std::vector<std::string> missing_roots;  // music folders that could not be read
    std::vector<std::string> unread_crates;  // crate names of sub-folders that could not be read

    // Whether an owned crate file may come from a folder the plan could not read. `root` is
    // the music folder recorded for it, nothing for a crate owned before roots were recorded:
    // those are kept whenever any music folder is missing.
    bool may_hide(const std::string& fname, const std::string* root) const;
    // Whether it may hide any: some folder could not be read.
    bool hides_any() const { return !missing_roots.empty() || !unread_crates.empty(); }
};

struct PlanResult {
    CratePlan plan;
    std::string music_root;
    PlanSources sources;
    FolderMap folders;  // each folder of the normal music folders -> the crate it ended up in
    // The crate names that differed only by case: which of them is kept, and what the warnings
    // say of those left out, depend on their sizes.
    std::set<std::string> case_collisions;
    // The warnings of what the plan settled alone (Sets merges, case collisions).
    std::vector<std::string> settled;
};

// The owned crate files the plan can speak for: the manifest without those of folders it
// could not read.
std::vector<std::string> manifest_in_reach(const AppState& state, const PlanSources& sources);

bool is_audio_file(std::string_view name);
bool is_ignored_folder(std::string_view name);

// Symbolic links are neither followed nor listed; what can't be examined is skipped, and the
// paths of sub-folders that could not be listed are added to `unreadable`. Audio files and
// folders whose names are not valid UTF-8 are left out, as no crate can hold them faithfully,
// and their paths added to `not_utf8`.
FolderNode walk_folders(const std::string& root_path, std::int64_t min_size,
                        std::vector<std::string>* unreadable = nullptr,
                        std::vector<std::string>* not_utf8 = nullptr);

// Lists one folder by the walk's rules, leaving each wanted sub-folder to `read_child`; nothing
// but the path when the folder can't be listed, which is then added to `unreadable`.
using ChildReader = std::function<FolderNode(const std::string& path)>;
FolderNode read_folder(const std::string& path, std::int64_t min_size,
                       const ChildReader& read_child, std::vector<std::string>* unreadable,
                       std::vector<std::string>* not_utf8);

// Finds a music folder (`volumes` is the state's record of where each was mounted) and,
// when it is present, walks it; one that can't be listed at all counts as unreadable.
FolderSight sight_of_root(const RootEntry& root, const TextMap* volumes,
                          const std::vector<std::string>& mounts);
RootReading read_root(const RootEntry& root, std::int64_t min_size, const TextMap* volumes,
                      const std::vector<std::string>& mounts);

// Takes the tree by value: a walked tree handed over whole gives its paths up, so a large
// library is never held twice.
NamedTree assign_crate_names(FolderNode tree, bool root_as_crate,
                             const std::vector<std::string>& parent_names);

std::string to_serato_path(std::string_view abs_path, std::string_view music_root,
                           PathStyle style = host_path_style());
// Takes the plan by value and lets go of each crate's paths once converted.
CratePlan convert_plan(WorkingPlan plan, std::string_view music_root,
                       PathStyle style = host_path_style());
// One crate's files as its tracks: in Serato path form below `music_root` (normalised), sorted
// by character code, without duplicates.
std::vector<std::string> crate_tracks_of(CrateFiles files, std::string_view normal_root,
                                         PathStyle style = host_path_style());

// The warning for an audio file or folder left out for its name.
std::string not_utf8_warning(const std::string& path);

// The start of the warning for a folder whose contents could not be listed.
std::string unreadable_folder_warning(const std::string& folder);

// The root of the volume that holds the library, which Serato resolves track paths against:
// the drive or share root on Windows; on POSIX the mount point of an external volume
// (under /media, /run/media, /mnt or /Volumes), else "/". A Subcrates folder outside a
// "_Serato_" folder has its parent as music root.
std::string serato_music_root(std::string_view subcrates_dir, PathStyle style,
                              const std::vector<std::string>& mount_points);
std::string serato_music_root(std::string_view subcrates_dir);

// `decider`, `warnings`, `rename_map`, `volumes` and `collision_keeps` are optional. Without a
// decider Sets merges happen without asking and case collisions keep the larger crate, with a
// warning. A music folder that is missing, unreadable or on a drive no longer mounted where
// `volumes` (the state's record) saw it is skipped with a warning, and so is an unreadable
// sub-folder.
PlanResult build_plan_from_roots(const Config& cfg, BaseDecider* decider = nullptr,
                                 std::vector<std::string>* warnings = nullptr,
                                 RenameMap* rename_map = nullptr, const TextMap* volumes = nullptr,
                                 CollisionKeeps* collision_keeps = nullptr);
// The same from music folders read before, one reading for each of `cfg.roots`, in order.
PlanResult plan_from_readings(const Config& cfg, std::vector<RootReading> readings,
                              BaseDecider* decider, std::vector<std::string>* warnings,
                              RenameMap* rename_map, CollisionKeeps* collision_keeps);

// Takes the state's excluded tracks out of their crates; a crate left without tracks leaves
// the plan. Exclusions the plan shows to be stale are dropped from the state: those of a crate
// it no longer makes, and tracks no longer in their crate's folder; those of a crate that may
// come from a folder the plan could not read stay as they are.
void leave_out_exclusions(CratePlan& plan, AppState& state, const PlanSources& sources);

// Crate names join folder names with "%%" (House%%Deep).
std::vector<std::string> split_crate_name(std::string_view name);
std::string join_crate_name(const std::vector<std::string>& segments);

// Adds files to a crate's files, leaving out those it has already.
void add_files(CrateFiles& files, const CrateFiles& more);

// Moves a crate's files to another name: a crate of that name is replaced in place,
// else the files are added at the end.
void move_crate(WorkingPlan& plan, const std::string& old_name, const std::string& new_name);

}  // namespace tarvel
