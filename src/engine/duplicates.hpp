// Finding track references in the crate library that point to the same song more than once.
// Reads crate contents and audio files; changes nothing on disk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ordered_map.hpp"
#include "engine/paths.hpp"
#include "engine/track_refs.hpp"

namespace tarvel {

struct DuplicateGroup {
    std::vector<std::string> matchers;  // the matchers linking members of the group, sorted
    TrackRefs tracks;                   // two or more, in scan input order, measured where found

    friend bool operator==(const DuplicateGroup&, const DuplicateGroup&) = default;
};

// From a stored track path to the audio file's path, or nothing when it can't be placed.
using Resolver = std::function<std::optional<std::string>(const std::string&)>;

// The last component of a stored track path, which may use "/" or "\"; a view into it.
std::string_view track_file_name(std::string_view stored_path);

// A file name reduced to what copies and numbered variants of a song share: no extension,
// lower case, no "(n)" counters, no trailing copy marker, no separators, no trailing digits.
std::string normalize_name(std::string_view file_name);

// Absolute stored paths resolve to themselves; relative ones are placed under the music root
// (none when it is empty).
Resolver make_resolve(std::string music_root, PathStyle style = host_path_style());

// Groups of references linked by equal lower-cased file names, equal names and sizes (with a
// resolver), equal contents (with a resolver and `deep`) and equal normalised names of files
// that have one size or were not measured.
std::vector<DuplicateGroup> scan(const TrackRefs& crate_tracks, const Resolver& resolve = {},
                                 bool deep = false);

// Whether all members but one should be offered for removal before the user chooses: not for
// a group linked by its normalised names alone unless every member was measured at one size.
bool removal_suggested(const DuplicateGroup& group);

// One reference per stored path of every crate, crates and paths in the given order;
// `crates` maps crate file names to their stored track paths. Each crate's paths are let go
// once listed, so the library is not held twice.
TrackRefs track_refs_of_crates(OrderedMap<std::string, std::vector<std::string>> crates);

// The scan of a crate library as the command line and the window run it: the references of
// every crate, resolved under the library's music root.
std::vector<DuplicateGroup> scan_crates(OrderedMap<std::string, std::vector<std::string>> crates,
                                        const std::string& music_root, bool deep = false);

}  // namespace tarvel
