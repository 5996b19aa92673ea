#include "engine/sync/library_cache.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "engine/crates.hpp"
#include "engine/paths.hpp"

namespace tarvel {

namespace {

// The folders to read again below one root, by their paths as the kept tree spells them.
struct Marks {
    std::set<std::string> rewalk;  // read with their whole sub-tree
    std::set<std::string> relist;  // listed again; their kept sub-folders stay as they are
    std::set<std::string> on_way;  // hold a marked folder somewhere below
};

std::vector<std::string> segments_of(std::string_view relative) {
    const std::string_view separators = host_path_style() == PathStyle::windows ? "/\\" : "/";
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end =
            std::min(relative.find_first_of(separators, start), relative.size());
        if (end > start) segments.emplace_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

// Marks what a change of the entry at `relative` below the tree's root asks to read: a kept
// folder is read whole and its parent listed again (it may be gone); any other entry has the
// deepest kept folder on its way listed again, which reads a folder new to it whole. Names
// match as the system's rule for names has it: Windows may name a change inside a folder
// renamed by case under the folder's old spelling. False when the change names a place that
// neither the tree nor the disk holds: a watch may name a change inside a folder moved away
// under the folder's old path, so where it happened is unknown.
bool mark_change(const FolderNode& root, const std::vector<std::string>& relative, Marks& marks) {
    std::vector<const FolderNode*> chain{&root};
    for (const std::string& segment : relative) {
        const auto& children = chain.back()->children;
        const auto child = std::find_if(
            children.begin(), children.end(),
            [&](const FolderNode& node) { return same_path(leaf_name(node.abs_path), segment); });
        if (child == children.end()) break;
        chain.push_back(&*child);
    }
    const bool in_unknown_folder = chain.size() < relative.size();
    if (in_unknown_folder) {
        const std::string unknown = join_path(chain.back()->abs_path, relative[chain.size() - 1]);
        std::error_code error;
        if (!std::filesystem::is_directory(to_fs_path(unknown), error)) return false;
    }
    if (chain.size() == relative.size() + 1) {
        marks.rewalk.insert(chain.back()->abs_path);
        chain.pop_back();
    }
    marks.relist.insert(chain.back()->abs_path);
    for (const FolderNode* node : chain) marks.on_way.insert(node->abs_path);
    return true;
}

FolderNode reread(FolderNode node, const Marks& marks, std::int64_t min_size,
                  RootReading& reading) {
    if (marks.rewalk.count(node.abs_path)) {
        return walk_folders(node.abs_path, min_size, &reading.unreadable, &reading.not_utf8);
    }
    if (marks.relist.count(node.abs_path)) {
        std::unordered_map<std::string, FolderNode*> kept;
        for (FolderNode& child : node.children) kept.emplace(child.abs_path, &child);
        ChildReader read_child = [&](const std::string& path) {
            const auto found = kept.find(path);
            if (found != kept.end())
                return reread(std::move(*found->second), marks, min_size, reading);
            return walk_folders(path, min_size, &reading.unreadable, &reading.not_utf8);
        };
        return read_folder(node.abs_path, min_size, read_child, &reading.unreadable,
                           &reading.not_utf8);
    }
    if (marks.on_way.count(node.abs_path)) {
        for (FolderNode& child : node.children) {
            child = reread(std::move(child), marks, min_size, reading);
        }
    }
    return node;
}

// The part of `path` below the music folder `root`, as the settings name it; nothing when the
// path lies elsewhere, an empty text for the root itself.
std::optional<std::string> below_root(const std::string& path, const std::string& root) {
    const std::string normal_path = normalize_path(path);
    const std::string normal_root = normalize_path(root);
    if (same_path(normal_path, normal_root)) return std::string();
    if (const auto below = part_below(normal_path, normal_root)) return std::string(*below);
    const auto relative = relative_path(normal_path, normal_root);
    if (!relative || relative->starts_with("..") || is_absolute_path(*relative))
        return std::nullopt;
    return relative;
}

}  // namespace

// Remembers what each crate file held when read, and knows the digest of one unchanged since.
class LibraryCache::Reuse : public CrateReuse {
  public:
    Reuse(const std::unordered_map<std::string, CrateRecord>& before,
          std::chrono::nanoseconds settle)
        : before_(before), settled_before_(platform::wall_clock_ns() - settle.count()) {}

    std::optional<TracksDigest> known_digest(const std::string& fname,
                                             const platform::FileVersion& version) override {
        const auto record = before_.find(fname);
        if (record == before_.end() || record->second.version != version) return std::nullopt;
        seen_.emplace(fname, record->second);
        return record->second.tracks_digest;
    }

    void was_read(const std::string& fname, const platform::FileVersion& version,
                  const TracksDigest& digest) override {
        if (version.modified_ns >= settled_before_ || version.changed_ns >= settled_before_) return;
        seen_.emplace(fname, CrateRecord{version, digest});
    }

    std::unordered_map<std::string, CrateRecord> take_seen() { return std::move(seen_); }

  private:
    const std::unordered_map<std::string, CrateRecord>& before_;
    const std::int64_t settled_before_;
    std::unordered_map<std::string, CrateRecord> seen_;
};

ExistingCrates LibraryCache::existing(const std::string& subcrates_dir) {
    if (subcrates_dir != subcrates_dir_) {
        crates_.clear();
        subcrates_dir_ = subcrates_dir;
    }
    Reuse reuse(crates_, settle_);
    ExistingCrates crates = existing_crates(subcrates_dir, &reuse);
    crates_ = reuse.take_seen();
    return crates;
}

std::vector<RootReading> LibraryCache::readings(const Config& cfg, const TextMap& volumes,
                                                const FolderChanges* changes) {
    walked_everything_ = !changes || changes->everything || !update(cfg, volumes, *changes);
    if (walked_everything_) walk(cfg, volumes);
    return roots_;
}

void LibraryCache::walk(const Config& cfg, const TextMap& volumes) {
    key_.reset();  // until every root is read again
    const std::vector<std::string> mounts = platform::mount_points();
    roots_.clear();
    for (const RootEntry& root : cfg.roots) {
        roots_.push_back(read_root(root, cfg.min_file_size, &volumes, mounts));
    }
    key_ = Key{cfg.roots, cfg.min_file_size};
}

bool LibraryCache::update(const Config& cfg, const TextMap& volumes, const FolderChanges& changes) {
    if (key_ != Key{cfg.roots, cfg.min_file_size}) return false;
    // Untrusted until every change is read: trees half read, or changes taken but never read
    // because something failed first, are never taken for whole ones.
    const Key key = *std::exchange(key_, std::nullopt);
    const std::vector<std::string> mounts = platform::mount_points();
    std::vector<Marks> marks(roots_.size());
    for (std::size_t i = 0; i < roots_.size(); ++i) {
        const RootReading& reading = roots_[i];
        if (reading.sight.presence != FolderPresence::present || !reading.unreadable.empty() ||
            sight_of_root(reading.root, &volumes, mounts) != reading.sight) {
            return false;
        }
        for (const std::string& path : changes.paths) {
            const auto relative = below_root(path, reading.root.path);
            if (!relative) continue;
            if (relative->empty() || !mark_change(reading.tree, segments_of(*relative), marks[i]))
                return false;
        }
    }
    for (std::size_t i = 0; i < roots_.size(); ++i) {
        RootReading& reading = roots_[i];
        reading.not_utf8.clear();
        reading.tree = reread(std::move(reading.tree), marks[i], cfg.min_file_size, reading);
        if (!reading.unreadable.empty()) return false;
    }
    key_ = key;
    return true;
}

}  // namespace tarvel
