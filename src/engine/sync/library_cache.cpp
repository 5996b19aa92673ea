#include "engine/sync/library_cache.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "engine/crates.hpp"
#include "engine/paths.hpp"
#include "engine/platform/files.hpp"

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
        if (!platform::is_folder(to_fs_path(unknown))) return false;
    }
    if (chain.size() == relative.size() + 1) {
        marks.rewalk.insert(chain.back()->abs_path);
        chain.pop_back();
    }
    marks.relist.insert(chain.back()->abs_path);
    for (const FolderNode* node : chain) marks.on_way.insert(node->abs_path);
    return true;
}

std::vector<std::string> child_paths(const FolderNode& node) {
    std::vector<std::string> paths;
    paths.reserve(node.children.size());
    for (const FolderNode& child : node.children) paths.push_back(child.abs_path);
    return paths;
}

}  // namespace

// What reading the marked folders again changed.
struct LibraryCache::Rereading {
    struct Files {
        std::string folder;
        std::vector<std::string> before;  // the names of its audio files
        std::vector<std::string> now;
    };
    bool folders_changed = false;      // a folder came, went or was read whole again
    std::vector<Files> files_changed;  // folders whose own audio files changed
};

namespace {

FolderNode reread(FolderNode node, const Marks& marks, std::int64_t min_size, RootReading& reading,
                  LibraryCache::Rereading& rereading);

FolderNode relist(FolderNode node, const Marks& marks, std::int64_t min_size, RootReading& reading,
                  LibraryCache::Rereading& rereading) {
    const std::vector<std::string> children_before = child_paths(node);
    std::unordered_map<std::string, FolderNode*> kept;
    for (FolderNode& child : node.children) kept.emplace(child.abs_path, &child);
    ChildReader read_child = [&](const std::string& path) {
        const auto found = kept.find(path);
        if (found != kept.end())
            return reread(std::move(*found->second), marks, min_size, reading, rereading);
        return walk_folders(path, min_size, &reading.unreadable, &reading.not_utf8);
    };
    FolderNode listed =
        read_folder(node.abs_path, min_size, read_child, &reading.unreadable, &reading.not_utf8);
    if (child_paths(listed) != children_before) rereading.folders_changed = true;
    if (listed.direct != node.direct) {
        rereading.files_changed.push_back({node.abs_path, std::move(node.direct), listed.direct});
    }
    return listed;
}

FolderNode reread(FolderNode node, const Marks& marks, std::int64_t min_size, RootReading& reading,
                  LibraryCache::Rereading& rereading) {
    if (marks.rewalk.count(node.abs_path)) {
        rereading.folders_changed = true;
        return walk_folders(node.abs_path, min_size, &reading.unreadable, &reading.not_utf8);
    }
    if (marks.relist.count(node.abs_path)) {
        return relist(std::move(node), marks, min_size, reading, rereading);
    }
    if (marks.on_way.count(node.abs_path)) {
        for (FolderNode& child : node.children) {
            child = reread(std::move(child), marks, min_size, reading, rereading);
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
// The records are kept in place, each marked with the last reading that saw its file.
class LibraryCache::Reuse : public CrateReuse {
  public:
    Reuse(std::unordered_map<std::string, CrateRecord>& records, std::uint64_t reading,
          std::chrono::nanoseconds settle)
        : records_(records),
          reading_(reading),
          settled_before_(platform::wall_clock_ns() - settle.count()) {}

    std::optional<TracksDigest> known_digest(const std::string& fname,
                                             const platform::FileVersion& version) override {
        const auto record = records_.find(fname);
        if (record == records_.end() || record->second.version != version) return std::nullopt;
        record->second.seen_in = reading_;
        return record->second.tracks_digest;
    }

    void was_read(const std::string& fname, const platform::FileVersion& version,
                  const TracksDigest& digest) override {
        if (version.modified_ns >= settled_before_ || version.changed_ns >= settled_before_) return;
        records_.insert_or_assign(fname, CrateRecord{version, digest, reading_});
    }

  private:
    std::unordered_map<std::string, CrateRecord>& records_;
    const std::uint64_t reading_;
    const std::int64_t settled_before_;
};

namespace {

// The entry named `name` in `folder` as it is now, as list_folder() gives it; nothing when
// there is none or its kind can't be read.
std::optional<platform::FolderEntry> entry_now(const std::string& folder, const std::string& name) {
    const std::filesystem::path path = to_fs_path(folder) / to_fs_path(name);
    if (auto version = platform::file_version(path_text(path)))
        return platform::FolderEntry{name, platform::EntryKind::file, version};
    switch (platform::path_status(path, platform::Links::kept).kind) {
        case platform::PathKind::missing:
        case platform::PathKind::unknown:
            return std::nullopt;
        case platform::PathKind::folder:
            return platform::FolderEntry{name, platform::EntryKind::folder, std::nullopt};
        default:
            return platform::FolderEntry{name, platform::EntryKind::other, std::nullopt};
    }
}

// `listing` of `folder` brought up to now where the entries named in `changed` changed; gives
// those that are there now.
std::vector<platform::FolderEntry> look_again(SubcratesListing& listing, const std::string& folder,
                                              const std::set<std::string>& changed) {
    listing.taken_ns = platform::wall_clock_ns();
    std::vector<platform::FolderEntry> now;
    for (const std::string& name : changed) {
        if (auto entry = entry_now(folder, name)) now.push_back(std::move(*entry));
    }
    std::erase_if(listing.entries, [&](const platform::FolderEntry& entry) {
        return changed.count(entry.name) != 0;
    });
    listing.entries.insert(listing.entries.end(), now.begin(), now.end());
    return now;
}

}  // namespace

void LibraryCache::take_crate_changes(const FolderChanges* changes) {
    if (changes && changes->crate_files) {
        changed_since_listing_.insert(changes->crate_files->begin(), changes->crate_files->end());
    } else {
        listing_.reset();
        existing_.reset();
        changed_since_listing_.clear();
    }
}

void LibraryCache::expect_writes(const PlanReport& report) {
    if (!listing_) return;
    for (const ReportEntry& entry : report.create) changed_since_listing_.insert(entry.fname);
    for (const ReportEntry& entry : report.update) changed_since_listing_.insert(entry.fname);
    changed_since_listing_.insert(report.delete_.begin(), report.delete_.end());
}

LibraryCache::SubcratesReading LibraryCache::read_subcrates(const std::string& subcrates_dir) {
    // Untrusted until the reading is whole.
    std::shared_ptr<SubcratesListing> listing = std::exchange(listing_, nullptr);
    std::shared_ptr<ExistingCrates> crates = std::exchange(existing_, nullptr);
    const std::set<std::string> changed = std::exchange(changed_since_listing_, {});
    if (subcrates_dir != subcrates_dir_) {
        crates_.clear();
        listing.reset();
        crates.reset();
        subcrates_dir_ = subcrates_dir;
    }
    const std::uint64_t reading = ++crate_readings_;
    Reuse reuse(crates_, reading, settle_);
    listed_subcrates_ = !listing || !crates || ignore_case_;
    if (listed_subcrates_) {
        known_holdings_.reset();
    } else if (known_holdings_) {
        known_holdings_->files_looked_at.insert(changed.begin(), changed.end());
    }
    if (!listed_subcrates_) {
        // Still shared with a sync that is over only when it kept its copy.
        if (listing.use_count() > 1) listing = std::make_shared<SubcratesListing>(*listing);
        if (crates.use_count() > 1) crates = std::make_shared<ExistingCrates>(*crates);
        for (const std::string& name : changed) {
            crates->erase(name);
            crates_.erase(name);
        }
        const std::vector<platform::FolderEntry> now = look_again(*listing, subcrates_dir, changed);
        for (const auto& [fname, digest] : existing_crates(subcrates_dir, now, &reuse))
            crates->set(fname, digest);
    } else {
        std::optional<SubcratesListing> made = list_subcrates(subcrates_dir);
        listing = made ? std::make_shared<SubcratesListing>(std::move(*made)) : nullptr;
        const std::vector<platform::FolderEntry> none;
        crates = std::make_shared<ExistingCrates>(
            existing_crates(subcrates_dir, listing ? listing->entries : none, &reuse));
        // Files this reading did not find as recorded are gone or changed.
        std::erase_if(crates_,
                      [&](const auto& record) { return record.second.seen_in != reading; });
    }
    ignore_case_ = subcrates_ignore_case(subcrates_dir, *crates);
    listing_ = listing;
    existing_ = crates;
    return {std::move(listing), std::move(crates), ignore_case_};
}

SharedPlan LibraryCache::plan(const Config& cfg, const TextMap& volumes,
                              const FolderChanges* changes, BaseDecider* decider,
                              std::vector<std::string>* warnings, RenameMap* rename_map,
                              CollisionKeeps* collision_keeps) {
    take_crate_changes(changes);
    Rereading rereading;
    walked_everything_ =
        !changes || changes->everything || !update(cfg, volumes, *changes, rereading);
    if (walked_everything_) walk(cfg, volumes);
    changed_in_place_ =
        !walked_everything_ && change_in_place(cfg, rereading, rename_map, collision_keeps);
    if (changed_in_place_) {
        if (warnings) {
            for (const RootReading& reading : roots_) {
                for (const std::string& path : reading.not_utf8)
                    warnings->push_back(not_utf8_warning(path));
            }
            const std::vector<std::string>& settled = last_plan_->result.settled;
            warnings->insert(warnings->end(), settled.begin(), settled.end());
        }
    } else {
        last_plan_.reset();  // until the plan is made again
        forget_the_plans_crates();
        PlanResult made =
            plan_from_readings(cfg, roots_, decider, warnings, rename_map, collision_keeps);
        auto plan = std::make_shared<CratePlan>(std::move(made.plan));
        auto sources = std::make_shared<const PlanSources>(std::move(made.sources));
        last_plan_ = LastPlan{std::move(plan),
                              std::move(sources),
                              std::move(made),
                              cfg.serato_subcrates,
                              cfg.merge_sets_on_name_match,
                              rename_map ? std::optional(*rename_map) : std::nullopt,
                              collision_keeps ? std::optional(*collision_keeps) : std::nullopt};
    }
    return {last_plan_->plan, last_plan_->sources};
}

// Only the files of folders whose sub-folders stayed as they were changed, none of those folders
// gained or lost its crate, and each alone made its crate (no other folder or Sets crate fed
// it, no other crate's name differed from its by case only): the plan's names are then the ones
// before, and each such crate holds its folder's files.
bool LibraryCache::change_in_place(const Config& cfg, const Rereading& rereading,
                                   const RenameMap* rename_map,
                                   const CollisionKeeps* collision_keeps) {
    if (!last_plan_ || rereading.folders_changed) return false;
    LastPlan& last = *last_plan_;
    const auto same = [](const auto& kept, const auto* now) {
        return now ? kept == *now : !kept.has_value();
    };
    if (last.subcrates_dir != cfg.serato_subcrates ||
        last.merge_sets_on_name_match != cfg.merge_sets_on_name_match ||
        !same(last.rename_map, rename_map) || !same(last.collision_keeps, collision_keeps) ||
        last.result.music_root != serato_music_root(cfg.serato_subcrates)) {
        return false;
    }
    if (last.plan.use_count() > 1) {  // a sync still holds it
        last.plan = std::make_shared<CratePlan>(*last.plan);
        forget_the_plans_crates();  // they are kept by the tracks of the plan held
    }
    const std::string root = normalize_path(last.result.music_root);
    std::vector<std::pair<std::vector<std::string>*, std::vector<std::string>>> changed;
    for (const Rereading::Files& files : rereading.files_changed) {
        const std::string* crate = last.result.folders.find(normalize_path(files.folder));
        std::vector<std::string>* tracks = crate ? last.plan->find(*crate) : nullptr;
        if (!tracks || last.result.case_collisions.count(*crate) || files.before.empty() ||
            files.now.empty() ||
            *tracks != crate_tracks_of(paths_in(files.folder, files.before), root)) {
            return false;
        }
        changed.emplace_back(tracks, crate_tracks_of(paths_in(files.folder, files.now), root));
    }
    for (auto& [tracks, now] : changed) {
        digests_.erase(tracks);
        if (known_holdings_) known_holdings_->tracks_changed.insert(tracks);
        *tracks = std::move(now);
    }
    return true;
}

void LibraryCache::forget_the_plans_crates() {
    digests_.clear();
    known_holdings_.reset();
    recorded_roots_.reset();
}

CrateHoldings LibraryCache::holdings(const CratePlan& plan, const ExistingCrates& existing,
                                     const PlanDigests& digests, bool ignore_case) {
    // Names that ignore case match files of other names; a plan of the sync's own (with tracks
    // left out) changes with what is left out.
    if (!last_plan_ || last_plan_->plan.get() != &plan || ignore_case) {
        known_holdings_.reset();
        return crate_holdings(plan, existing, digests, ignore_case);
    }
    if (!known_holdings_ || known_holdings_->holdings.size() != plan.size()) {
        known_holdings_ = KnownHoldings{crate_holdings(plan, existing, digests, false), {}, {}};
        return known_holdings_->holdings;
    }
    KnownHoldings& known = *known_holdings_;
    std::unordered_set<const std::vector<std::string>*> again = known.tracks_changed;
    std::string name;
    for (const std::string& fname : known.files_looked_at) {
        const std::optional<std::string_view> crate = crate_name_of(fname);
        if (!crate) continue;
        if (const std::vector<std::string>* tracks = plan.find(name.assign(*crate)))
            again.insert(tracks);
    }
    crate_holdings_again(known.holdings, plan, existing, digests,
                         [&](const std::vector<std::string>& tracks) {
                             return !again.empty() && again.count(&tracks) != 0;
                         });
    known.tracks_changed.clear();
    known.files_looked_at.clear();
    return known.holdings;
}

KeptFromApplies LibraryCache::kept_from_applies(const CratePlan& plan) {
    const bool last_plan = last_plan_ && last_plan_->plan.get() == &plan;
    return {last_plan ? &recorded_roots_ : nullptr, &owned_record_};
}

PlanDigests LibraryCache::digests(const CratePlan& plan,
                                  const std::optional<TrackExclusions>& exclusions) {
    PlanDigests digests;
    digests.reserve(plan.size());
    // A plan changed in place is the last plan itself, whose crates need no looking up.
    const bool is_last_plan = last_plan_ && last_plan_->plan.get() == &plan;
    for (const auto& [name, tracks] : plan) {
        const bool excluded_from = exclusions && exclusions->contains(name);
        const std::vector<std::string>* kept = nullptr;
        if (last_plan_ && !excluded_from) {
            kept = is_last_plan ? &tracks : last_plan_->plan->find(name);
        }
        if (!kept) {
            digests.push_back(tracks_digest(tracks));
            continue;
        }
        const auto [memo, added] = digests_.try_emplace(kept);
        if (added) memo->second = tracks_digest(tracks);
        digests.push_back(memo->second);
    }
    return digests;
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

bool LibraryCache::update(const Config& cfg, const TextMap& volumes, const FolderChanges& changes,
                          Rereading& rereading) {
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
        reading.tree =
            reread(std::move(reading.tree), marks[i], cfg.min_file_size, reading, rereading);
        if (!reading.unreadable.empty()) return false;
    }
    key_ = key;
    return true;
}

}  // namespace tarvel
