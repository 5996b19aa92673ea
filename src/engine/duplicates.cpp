#include "engine/duplicates.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <utility>

#include "engine/platform/files.hpp"
#include "engine/platform/platform.hpp"
#include "engine/text.hpp"

namespace tarvel {

namespace {

constexpr std::size_t kDigestChunkSize = 65536;

bool is_slash(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_copy_separator(char32_t c) {
    return is_white_space(c) || c == U'_' || c == U'.' || c == U'(' || c == U')' || c == U'-';
}

std::u32string without_extension(const std::u32string& name) {
    const std::size_t leading_dots = name.find_first_not_of(U'.');
    if (leading_dots == std::u32string::npos) return name;
    const std::size_t last_dot = name.rfind(U'.');
    return last_dot == std::u32string::npos || last_dot < leading_dots ? name
                                                                       : name.substr(0, last_dot);
}

// Drops every "(" digits ")" in one left-to-right pass.
std::u32string without_counters(const std::u32string& name) {
    std::u32string out;
    std::size_t i = 0;
    while (i < name.size()) {
        if (name[i] == U'(') {
            std::size_t end = i + 1;
            while (end < name.size() && is_decimal_digit(name[end])) ++end;
            if (end > i + 1 && end < name.size() && name[end] == U')') {
                i = end + 1;
                continue;
            }
        }
        out.push_back(name[i++]);
    }
    return out;
}

// Drops a trailing marker: separators, "copy", separators, digits, at the very end.
std::u32string without_copy_marker(const std::u32string& name) {
    std::size_t end = name.size();
    while (end > 0 && is_decimal_digit(name[end - 1])) --end;
    while (end > 0 && is_copy_separator(name[end - 1])) --end;
    constexpr std::u32string_view kCopy = U"copy";
    if (!std::u32string_view(name).substr(0, end).ends_with(kCopy)) {
        return name;
    }
    std::size_t start = end - kCopy.size();
    if (start == 0 || !is_copy_separator(name[start - 1])) return name;
    while (start > 0 && is_copy_separator(name[start - 1])) --start;
    return name.substr(0, start);
}

std::u32string without_separators(const std::u32string& name) {
    std::u32string out;
    for (char32_t c : name) {
        if (!is_white_space(c) && c != U'_' && c != U'.' && c != U'-') out.push_back(c);
    }
    return out;
}

std::u32string without_trailing_digits(std::u32string name) {
    while (!name.empty() && is_decimal_digit(name.back())) name.pop_back();
    return name;
}

std::optional<std::uintmax_t> file_size_of(const std::string& path) {
    const platform::PathStatus status =
        platform::path_status(to_fs_path(path), platform::Links::followed);
    if (status.kind != platform::PathKind::file) return std::nullopt;
    return status.size;
}

// The SHA-1 of a file's bytes as lower-case hex, or nothing when it can't be read whole.
std::optional<std::string> content_digest(const std::string& path) {
    try {
        platform::InputFile in(to_fs_path(path));
        platform::Sha1 digest;
        std::vector<char> chunk(kDigestChunkSize);
        while (const std::size_t got = in.read(chunk.data(), chunk.size())) {
            digest.update(std::string_view(chunk.data(), got));
        }
        return digest.hex_digest();
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Joining (i, j) puts j's representative under i's, so the set keeps i's representative.
class DisjointSets {
  public:
    explicit DisjointSets(std::size_t count) : parent_(count) {
        for (std::size_t i = 0; i < count; ++i) parent_[i] = i;
    }

    std::size_t find(std::size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }

    void join(std::size_t i, std::size_t j) {
        const std::size_t root_i = find(i);
        const std::size_t root_j = find(j);
        if (root_i != root_j) parent_[root_j] = root_i;
    }

  private:
    std::vector<std::size_t> parent_;
};

// One text per reference in one buffer, or none where the reference takes no part: a million
// short texts held as strings of their own would weigh three times their bytes.
class Texts {
  public:
    explicit Texts(std::size_t count) {
        ends_.reserve(count);
        present_.reserve(count);
    }
    void add(std::optional<std::string_view> text) {
        if (text) bytes_.append(*text);
        ends_.push_back(bytes_.size());
        present_.push_back(text.has_value());
    }
    std::optional<std::string_view> operator[](std::size_t i) const {
        if (!present_[i]) return std::nullopt;
        const std::size_t start = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(start, ends_[i] - start);
    }

  private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
    std::vector<bool> present_;
};

// The size of each reference's file, or none where it was not measured, in half the room of an
// optional apiece.
class FileSizes {
  public:
    explicit FileSizes(std::size_t count) : bytes_(count, 0), measured_(count, false) {}
    void set(std::size_t i, std::uintmax_t bytes) {
        bytes_[i] = bytes;
        measured_[i] = true;
    }
    std::optional<std::uintmax_t> operator[](std::size_t i) const {
        return measured_[i] ? std::optional(bytes_[i]) : std::nullopt;
    }

  private:
    std::vector<std::uintmax_t> bytes_;
    std::vector<bool> measured_;
};

// What a matcher compares of a reference: a size where it links only files of one size (none
// for a file that was not measured, which matches no size), and a text.
using MatchKey = std::pair<std::optional<std::uintmax_t>, std::string>;

std::size_t hash_of(const MatchKey& key) {
    const std::size_t text = std::hash<std::string_view>{}(key.second);
    return key.first ? text ^ (std::hash<std::uintmax_t>{}(*key.first) * 0x9e3779b97f4a7c15ULL)
                     : text;
}

// Members of every bucket of two or more, buckets in order of their keys' first occurrence,
// members in index order. `key_of(i)` makes the key of reference i, or nothing where it takes
// no part. Lists are made only for shared keys: most keys are unique. The keys are found by
// open addressing over the first reference of each, one number per slot instead of a node per
// key, and are not kept: a key is made again only where its hash equals another's.
template <typename KeyOf>
std::vector<std::vector<std::size_t>> shared_buckets(std::size_t count, const KeyOf& key_of) {
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    struct Bucket {
        std::size_t hash;
        std::size_t size;
    };
    std::size_t slots = 2;
    while (slots < 2 * count) slots *= 2;
    std::vector<std::size_t> first_in_slot(slots, kNone);
    std::vector<std::size_t> bucket_of(count, kNone);
    std::vector<Bucket> found;
    found.reserve(count);  // so that growing never holds two copies
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<MatchKey> key = key_of(i);
        if (!key) continue;
        const std::size_t hash = hash_of(*key);
        std::size_t slot = hash & (slots - 1);
        const auto holds_key = [&](std::size_t first) {
            return found[bucket_of[first]].hash == hash && *key_of(first) == *key;
        };
        while (first_in_slot[slot] != kNone && !holds_key(first_in_slot[slot])) {
            slot = (slot + 1) & (slots - 1);
        }
        if (first_in_slot[slot] == kNone) {
            first_in_slot[slot] = i;
            bucket_of[i] = found.size();
            found.push_back({hash, 1});
        } else {
            bucket_of[i] = bucket_of[first_in_slot[slot]];
            ++found[bucket_of[i]].size;
        }
    }
    first_in_slot = {};
    std::vector<std::size_t> shared_index(found.size(), kNone);
    std::vector<std::vector<std::size_t>> buckets;
    for (std::size_t bucket = 0; bucket < found.size(); ++bucket) {
        if (found[bucket].size < 2) continue;
        shared_index[bucket] = buckets.size();
        buckets.emplace_back().reserve(found[bucket].size);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (bucket_of[i] != kNone && shared_index[bucket_of[i]] != kNone) {
            buckets[shared_index[bucket_of[i]]].push_back(i);
        }
    }
    return buckets;
}

// The matchers in the order they link references.
std::vector<std::string> matcher_names(bool with_resolver, bool deep) {
    std::vector<std::string> names{"filename"};
    if (with_resolver) {
        names.emplace_back("filename_size");
        if (deep) names.emplace_back("content");
    }
    names.emplace_back("normalized");
    return names;
}

// The digest of each reference's file, or none where it can't be read: unlike the names, these
// are read once and kept while the content matcher links.
Texts content_digests(const TrackRefs& refs, const Resolver& resolve) {
    Texts digests(refs.size());
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const std::optional<std::string> file = resolve(std::string(refs.path(i)));
        digests.add(file ? content_digest(*file) : std::nullopt);
    }
    return digests;
}

std::string_view crate_name_of(std::string_view file_name) {
    constexpr std::string_view kSuffix = ".crate";
    if (file_name.size() >= kSuffix.size() &&
        to_lower(file_name.substr(file_name.size() - kSuffix.size())) == kSuffix) {
        return file_name.substr(0, file_name.size() - kSuffix.size());
    }
    return file_name;
}

}  // namespace

std::string_view track_file_name(std::string_view stored_path) {
    const std::size_t last_slash = stored_path.find_last_of("/\\");
    if (last_slash != std::string_view::npos) return stored_path.substr(last_slash + 1);
    if (stored_path.size() >= 2 && is_ascii_letter(stored_path[0]) && stored_path[1] == ':') {
        return stored_path.substr(2);
    }
    return stored_path;
}

std::string normalize_name(std::string_view file_name) {
    std::u32string name = without_extension(decode_utf8(file_name));
    name = decode_utf8(to_lower(encode_utf8(name)));
    name = without_counters(name);
    name = without_copy_marker(name);
    name = without_separators(name);
    return encode_utf8(without_trailing_digits(std::move(name)));
}

Resolver make_resolve(std::string music_root, PathStyle style) {
    return [music_root = std::move(music_root),
            style](const std::string& stored) -> std::optional<std::string> {
        const bool absolute = (!stored.empty() && is_slash(stored[0])) ||
                              (stored.size() >= 3 && stored[1] == ':' && is_slash(stored[2]));
        if (absolute) return stored;
        if (music_root.empty()) return std::nullopt;
        std::string relative = stored;
        for (char& c : relative) {
            if (is_slash(c)) c = path_separator(style);
        }
        // join_path, so a root of "/" gives "/Music/a.mp3" and not "//Music/a.mp3".
        return normalize_path(join_path(music_root, relative, style), style);
    };
}

std::vector<DuplicateGroup> scan(const TrackRefs& refs, const Resolver& resolve, bool deep) {
    const std::size_t count = refs.size();

    // The resolved paths are not kept: a million of them would outweigh the references.
    FileSizes sizes(count);
    if (resolve) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::optional<std::string> file = resolve(std::string(refs.path(i)));
            if (const std::optional<std::uintmax_t> size =
                    file ? file_size_of(*file) : std::nullopt) {
                sizes.set(i, *size);
            }
        }
    }

    // Linking each member to its bucket's first member gives the same sets, representatives
    // and matchers as linking every pair, in linear time.
    DisjointSets sets(count);
    const std::vector<std::string> names = matcher_names(static_cast<bool>(resolve), deep);
    std::vector<std::vector<std::size_t>> firsts_by_matcher;
    for (const std::string& name : names) {
        auto& firsts = firsts_by_matcher.emplace_back();
        const bool by_content = name == "content";
        const bool by_normalized_name = name == "normalized";
        // A loose name match links only files of one size, or files that were not measured:
        // "Track 01" and "Track 02" of different sizes are different songs.
        const bool by_size = name == "filename_size" || by_normalized_name;
        const bool measured_only = name == "filename_size";
        const Texts digests = by_content ? content_digests(refs, resolve) : Texts(0);
        const auto key_of = [&](std::size_t i) -> std::optional<MatchKey> {
            if (measured_only && !sizes[i]) return std::nullopt;
            const std::optional<std::uintmax_t> size = by_size ? sizes[i] : std::nullopt;
            if (by_content) {
                const std::optional<std::string_view> digest = digests[i];
                if (!digest) return std::nullopt;
                return MatchKey{size, std::string(*digest)};
            }
            const std::string_view file_name = track_file_name(refs.path(i));
            return MatchKey{size,
                            by_normalized_name ? normalize_name(file_name) : to_lower(file_name)};
        };
        for (const auto& members : shared_buckets(count, key_of)) {
            for (std::size_t k = 1; k < members.size(); ++k) sets.join(members[0], members[k]);
            firsts.push_back(members[0]);
        }
    }

    // Groups in order of their representative, the one index of the set that is its own root.
    // The roots of groups are few, so a sorted list of them numbers the groups.
    std::vector<std::size_t> group_roots;
    {
        std::vector<std::size_t> set_sizes(count, 0);
        for (std::size_t i = 0; i < count; ++i) ++set_sizes[sets.find(i)];
        for (std::size_t root = 0; root < count; ++root) {
            if (set_sizes[root] >= 2) group_roots.push_back(root);
        }
    }
    const auto group_of = [&](std::size_t i) -> std::optional<std::size_t> {
        const std::size_t root = sets.find(i);
        const auto found = std::lower_bound(group_roots.begin(), group_roots.end(), root);
        if (found == group_roots.end() || *found != root) return std::nullopt;
        return static_cast<std::size_t>(found - group_roots.begin());
    };
    std::vector<DuplicateGroup> groups(group_roots.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (const std::optional<std::size_t> group = group_of(i)) {
            groups[*group].tracks.add(refs.crate(i), refs.path(i), sizes[i]);
        }
    }
    // A bucket's first member is never alone, so each matcher that linked it names its group.
    std::vector<std::set<std::string>> matchers_of_group(groups.size());
    for (std::size_t m = 0; m < names.size(); ++m) {
        for (std::size_t first : firsts_by_matcher[m]) {
            matchers_of_group[*group_of(first)].insert(names[m]);
        }
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        groups[g].matchers.assign(matchers_of_group[g].begin(), matchers_of_group[g].end());
    }
    return groups;
}

bool removal_suggested(const DuplicateGroup& group) {
    const bool loose_only = std::all_of(group.matchers.begin(), group.matchers.end(),
                                        [](const std::string& m) { return m == "normalized"; });
    if (!loose_only) return true;
    const TrackRefs& tracks = group.tracks;
    if (tracks.empty() || !tracks.file_size(0)) return false;
    for (std::size_t i = 1; i < tracks.size(); ++i) {
        if (tracks.file_size(i) != tracks.file_size(0)) return false;
    }
    return true;
}

TrackRefs track_refs_of_crates(OrderedMap<std::string, std::vector<std::string>> crates) {
    TrackRefs refs;
    for (auto& [file_name, paths] : crates) {
        const std::string_view crate = crate_name_of(file_name);
        for (const std::string& path : paths) refs.add(crate, path);
        paths = {};
    }
    return refs;
}

std::vector<DuplicateGroup> scan_crates(OrderedMap<std::string, std::vector<std::string>> crates,
                                        const std::string& music_root, bool deep) {
    return scan(track_refs_of_crates(std::move(crates)), make_resolve(music_root), deep);
}

}  // namespace tarvel
