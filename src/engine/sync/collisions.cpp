#include "engine/sync/collisions.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "engine/log.hpp"
#include "engine/platform/durable_file.hpp"
#include "engine/platform/files.hpp"
#include "engine/sync/decider.hpp"
#include "engine/text.hpp"

namespace tarvel {

namespace {

std::unordered_map<std::string, std::string> first_folder_of_each_crate(const FolderMap& folders) {
    std::unordered_map<std::string, std::string> first;
    for (const auto& [folder, crate] : folders) first.emplace(crate, folder);
    return first;
}

// Crate names that share their lower-cased form with another, in plan order, the groups in
// character-code order of that form. Nearly every name has a form of its own, so the forms
// share one buffer and only those of two or more names get a list.
std::vector<std::vector<std::string>> case_groups(const WorkingPlan& plan) {
    std::vector<const std::string*> names;
    names.reserve(plan.size());
    std::string forms_text;
    std::vector<std::size_t> form_ends;
    form_ends.reserve(plan.size());
    for (const auto& [name, files] : plan) {
        names.push_back(&name);
        append_lower(forms_text, name);
        form_ends.push_back(forms_text.size());
    }
    const auto form_of = [&](std::size_t i) {
        const std::size_t begin = i == 0 ? 0 : form_ends[i - 1];
        return std::string_view(forms_text).substr(begin, form_ends[i] - begin);
    };
    constexpr std::size_t no_group = static_cast<std::size_t>(-1);
    struct Form {
        std::size_t names = 0;
        std::size_t group = no_group;
    };
    std::unordered_map<std::string_view, Form> forms;
    forms.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) ++forms[form_of(i)].names;

    std::vector<std::pair<std::string_view, std::vector<std::string>>> shared;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Form& form = forms.find(form_of(i))->second;
        if (form.names < 2) continue;
        if (form.group == no_group) {
            form.group = shared.size();
            shared.emplace_back(form_of(i), std::vector<std::string>{});
        }
        shared[form.group].second.push_back(*names[i]);
    }
    std::sort(shared.begin(), shared.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::vector<std::string>> groups;
    groups.reserve(shared.size());
    for (auto& [form, group_names] : shared) groups.push_back(std::move(group_names));
    return groups;
}

CollisionConflict make_conflict(std::vector<std::string> names, const WorkingPlan& plan,
                                const std::unordered_map<std::string, std::string>& folders) {
    auto count = [&](const std::string& name) {
        return static_cast<std::int64_t>(plan.find(name)->size());
    };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return count(a) != count(b) ? count(a) > count(b) : a < b;
    });
    CollisionConflict conflict{names.front(), count(names.front()), {}};
    for (auto name = names.begin() + 1; name != names.end(); ++name) {
        const auto folder = folders.find(*name);
        conflict.losers.push_back(
            {*name, count(*name),
             folder == folders.end() ? std::nullopt : std::optional(folder->second)});
    }
    return conflict;
}

bool drop_losers(WorkingPlan& plan, const CollisionConflict& conflict) {
    bool dropped = false;
    for (const CollisionLoser& loser : conflict.losers) dropped = plan.erase(loser.name) || dropped;
    return dropped;
}

// Applies one answer and tells whether the plan changed; every answer that can't be carried
// out keeps the winner.
bool apply_answer(const CollisionAnswer& answer, const CollisionConflict& conflict,
                  WorkingPlan& plan, FolderMap& folder_map, RenameMap* rename_map) {
    switch (answer.action) {
        case CollisionAction::keep:
            break;
        case CollisionAction::skip:
            if (!answer.crate.empty()) return plan.erase(answer.crate);
            break;
        case CollisionAction::rename_crate:
            if (answer.new_name.empty()) break;
            if (const auto problem = typed_name_problem(answer.new_name)) {
                logger("tarvel")->error("cannot rename crate {}: the new name {}", answer.crate,
                                        *problem);
            } else if (answer.new_name != answer.crate && plan.contains(answer.crate)) {
                move_crate(plan, answer.crate, answer.new_name);
                if (rename_map) rename_map->set(answer.crate, answer.new_name);
                return true;
            }
            break;
        case CollisionAction::rename_disk:
            if (!answer.new_name.empty() &&
                rename_folder_on_disk(plan, folder_map, answer.crate, answer.new_name)) {
                return true;
            }
            break;
    }
    return drop_losers(plan, conflict);
}

// "house (5 tracks, in /Music/Extra/house) is not synced: it differs from House.crate only in
// case" for each crate of a collision group the answer left out of the plan. The kept crate is
// named as its file, so the line shows beside it in the window's crate list.
std::vector<std::string> left_out_lines(
    const std::vector<std::string>& group,
    const std::unordered_map<std::string, std::int64_t>& tracks, const WorkingPlan& plan,
    const std::unordered_map<std::string, std::string>& folders) {
    const auto kept = std::find_if(group.begin(), group.end(),
                                   [&](const std::string& name) { return plan.contains(name); });
    std::vector<std::string> lines;
    for (const std::string& name : group) {
        if (plan.contains(name)) continue;
        const std::int64_t count = tracks.at(name);
        std::string line =
            name + " (" + std::to_string(count) + (count == 1 ? " track" : " tracks");
        if (const auto folder = folders.find(name); folder != folders.end()) {
            line += ", in " + folder->second;
        }
        line += ") is not synced";
        if (kept != group.end()) line += ": it differs from " + *kept + ".crate only in case";
        lines.push_back(line);
    }
    return lines;
}

// Whether `name` is `crate` or one of its sub-crates.
bool is_within_crate(const std::string& name, const std::string& crate) {
    return name == crate || name.starts_with(crate + "%%");
}

// A path inside `old_folder` moved into `new_folder`; others come out as they were.
std::string carried_path(const std::string& path, const std::string& old_folder,
                         const std::string& new_folder) {
    const auto relative = relative_path(path, old_folder);
    return relative ? normalize_path(join_path(new_folder, *relative)) : path;
}

// The names a conflict's winner is kept over, sorted.
std::vector<std::string> loser_names(const CollisionConflict& conflict) {
    std::vector<std::string> names;
    for (const CollisionLoser& loser : conflict.losers) names.push_back(loser.name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool rename_folder_on_disk(WorkingPlan& plan, FolderMap& folder_map, const std::string& crate_name,
                           const std::string& new_leaf) {
    // The answer may name the whole crate ("Music%%house_1"); its last segment is the folder's
    // new name. Anything that is not a plain name could move the folder elsewhere.
    const std::string folder_name = split_crate_name(new_leaf).back();
    const auto log = logger("tarvel");
    if (const auto problem = typed_name_problem(folder_name)) {
        log->error("cannot rename folder for crate {}: the new name {}", crate_name, *problem);
        return false;
    }
    const auto folders = first_folder_of_each_crate(folder_map);
    const auto found = folders.find(crate_name);
    if (found == folders.end() || !platform::is_folder(to_fs_path(found->second))) {
        log->error("cannot rename folder for crate {}: not found", crate_name);
        return false;
    }
    const std::string old_folder = found->second;
    const std::string new_folder = normalize_path(join_path(parent_path(old_folder), folder_name));
    if (same_path(old_folder, new_folder)) return false;
    if (platform::path_taken(to_fs_path(new_folder))) {
        log->error("cannot rename {}: {} already exists", old_folder, new_folder);
        return false;
    }

    const std::size_t segment = split_crate_name(crate_name).size() - 1;
    std::vector<std::pair<std::string, std::string>> renamed;  // old -> new crate name
    for (const auto& [name, files] : plan) {
        if (!is_within_crate(name, crate_name)) continue;
        std::vector<std::string> segments = split_crate_name(name);
        segments[segment] = folder_name;
        renamed.emplace_back(name, join_crate_name(segments));
    }

    platform::replace_file(to_fs_path(old_folder), to_fs_path(new_folder));

    for (const auto& [old_name, new_name] : renamed) {
        CrateFiles carried;
        for (const std::string& file : *plan.find(old_name)) {
            carried.push_back(carried_path(file, old_folder, new_folder));
        }
        CrateFiles files;
        add_files(files, carried);
        plan.erase(old_name);
        plan.set(new_name, std::move(files));
    }
    FolderMap carried;
    for (const auto& [folder, name] : folder_map) {
        const auto renamed_to =
            std::find_if(renamed.begin(), renamed.end(),
                         [&name = name](const auto& pair) { return pair.first == name; });
        if (renamed_to == renamed.end()) {
            carried.set(folder, name);
        } else {
            carried.set(carried_path(folder, old_folder, new_folder), renamed_to->second);
        }
    }
    folder_map = std::move(carried);
    log->info("renamed folder {} -> {}", old_folder, new_folder);
    return true;
}

std::set<std::string> resolve_case_collisions(WorkingPlan& plan, FolderMap& folder_map,
                                              BaseDecider* decider,
                                              std::vector<std::string>* warnings,
                                              RenameMap* rename_map, CollisionKeeps* keeps) {
    std::set<std::string> collided;
    bool changed = true;
    while (changed) {
        changed = false;
        // Made at the pass's first collision, before any answer changes the folders.
        std::optional<std::unordered_map<std::string, std::string>> folders;
        for (const auto& names : case_groups(plan)) {
            // A folder rename earlier in this pass may have renamed a crate of this group;
            // the groups are formed anew in the next pass.
            const bool intact =
                std::all_of(names.begin(), names.end(),
                            [&](const std::string& name) { return plan.contains(name); });
            if (!intact) continue;

            collided.insert(names.begin(), names.end());
            if (!folders) folders = first_folder_of_each_crate(folder_map);
            const CollisionConflict conflict = make_conflict(names, plan, *folders);
            const std::vector<std::string> losers = loser_names(conflict);
            const std::vector<std::string>* kept = keeps ? keeps->find(conflict.winner) : nullptr;
            const bool ask = decider && !(kept && *kept == losers);
            const CollisionAnswer answer =
                ask ? decider->resolve_collision(conflict) : CollisionAnswer{};
            if (keeps && answer.chosen && answer.action == CollisionAction::keep) {
                keeps->set(conflict.winner, losers);
            }
            std::unordered_map<std::string, std::int64_t> tracks;
            for (const std::string& name : names) tracks[name] = plan.find(name)->size();
            const std::size_t crates_before = plan.size();
            changed = apply_answer(answer, conflict, plan, folder_map, rename_map) || changed;
            // A rename keeps every crate under a new name; only a drop makes the plan smaller.
            if (warnings && plan.size() < crates_before) {
                for (const std::string& line : left_out_lines(names, tracks, plan, *folders)) {
                    warnings->push_back(line);
                }
            }
        }
    }
    return collided;
}

}  // namespace tarvel
