/*
 * Holds the groups of a scan with one keep choice each, and serves them to a view as a tree.
 * groups_ and keep_ run in parallel, entry i of one belonging to entry i of the other, so both are
 * replaced together inside a model reset. A choice names its member by crate and stored path
 * rather than by position, so it still holds when other members are left out. The shown Status and
 * the removal map both ask kept(), so what the user sees marked is what gets collected.
 */
#include "ui/duplicates_model.hpp"

#include <algorithm>
#include <array>

#include <QColor>
#include <QStringList>

#include "ui/display.hpp"

namespace tarvel {

namespace {

// The order follows the Column enum, since headerData() looks a heading up by its section number.
constexpr std::array<const char*, DuplicatesModel::COLUMN_COUNT> HEADINGS{"Status", "Track",
                                                                          "Crate"};

// A member row's internal id is its group's index plus one; heading rows have 0.
constexpr quintptr HEADING = 0;

}  // namespace

// An unmeasured member never replaces the best, and any measured one replaces an unmeasured best.
// Sizes of none, 5, 9 and 9 give index 2: 5 beats none, 9 beats 5, and the second 9 is not
// greater. An empty group also gives 0, which is no member there, so callers must have checked for
// one.
std::size_t largest_track(const DuplicateGroup& group) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < group.tracks.size(); ++i) {
        const auto size = group.tracks.file_size(i);
        const auto best_size = group.tracks.file_size(best);
        if (size && (!best_size || *size > *best_size)) best = i;
    }
    return best;
}

DuplicatesModel::DuplicatesModel(QObject* parent) : QAbstractItemModel(parent) {}

void DuplicatesModel::set_groups(std::vector<DuplicateGroup> groups,
                                 std::map<std::string, std::string> files) {
    beginResetModel();
    groups_ = std::move(groups);
    files_ = std::move(files);
    keep_.clear();
    for (const DuplicateGroup& group : groups_) {
        if (group.tracks.empty() || !removal_suggested(group)) {
            // A group without a choice still gets an entry, or the later choices would belong to
            // the wrong groups. The empty check comes first because the lines below read a member.
            keep_.emplace_back();
            continue;
        }
        const TrackRef largest = group.tracks[largest_track(group)];
        keep_.emplace_back(Member(largest.crate, largest.path));
    }
    endResetModel();
}

// In a group kept whole, the first toggle keeps the chosen member alone and so marks the others.
// With A the largest and B kept alone, toggling B goes back to A, while toggling A when it is kept
// alone picks A again and changes nothing.
void DuplicatesModel::toggle_keep(const QModelIndex& index) {
    if (!index.isValid() || index.internalId() == HEADING) return;
    const std::size_t i = index.internalId() - 1;
    const DuplicateGroup& group = groups_.at(i);
    const TrackRef member = group.tracks[static_cast<std::size_t>(index.row())];
    const bool kept_alone = keep_[i] && Member(member.crate, member.path) == *keep_[i];
    const TrackRef chosen = kept_alone ? group.tracks[largest_track(group)] : member;
    keep_[i] = Member(chosen.crate, chosen.path);
    const QModelIndex heading = this->index(static_cast<int>(i), 0);
    // The whole group's range is announced, because one new choice can change the Status and
    // colour of other members too.
    emit dataChanged(this->index(0, 0, heading),
                     this->index(rowCount(heading) - 1, COLUMN_COUNT - 1, heading));
}

RemovalMap DuplicatesModel::removal_map() const {
    RemovalMap removals;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        for (const TrackRef& track : groups_[i].tracks) {
            if (!kept(i, track)) removals[track.crate].push_back(track.path);
        }
    }
    return removals;
}

// The new lists are built aside and swapped in only if a member went. An unneeded reset would cost
// the views their selection and expanded rows.
void DuplicatesModel::leave_out(const TrackExclusions& removed) {
    const auto is_removed = [&](const TrackRef& track) {
        const std::vector<std::string>* paths = removed.find(track.crate);
        return paths && std::find(paths->begin(), paths->end(), track.path) != paths->end();
    };
    std::vector<DuplicateGroup> groups;
    std::vector<std::optional<Member>> keep;
    bool changed = false;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        DuplicateGroup group{groups_[i].matchers, {}};
        bool keep_stays = false;
        for (const TrackRef& track : groups_[i].tracks) {
            if (is_removed(track)) {
                changed = true;
                continue;
            }
            group.tracks.add(track.crate, track.path, track.size);
            keep_stays = keep_stays || (keep_[i] && Member(track.crate, track.path) == *keep_[i]);
        }
        if (group.tracks.size() < 2) continue;
        groups.push_back(std::move(group));
        // If the kept member itself went, the group goes back to being kept whole. With A, B and C
        // keeping A, removing B leaves A chosen over C, but removing A leaves B and C both kept,
        // with nothing marked until the user picks again.
        keep.push_back(keep_stays ? keep_[i] : std::nullopt);
    }
    if (!changed) return;
    beginResetModel();
    groups_ = std::move(groups);
    keep_ = std::move(keep);
    endResetModel();
}

bool DuplicatesModel::kept(std::size_t group, const TrackRef& track) const {
    return !keep_[group] || Member(track.crate, track.path) == *keep_[group];
}

QString DuplicatesModel::file_of(const TrackRef& track) const {
    const auto found = files_.find(track.path);
    return shown_text(found == files_.end() ? track.path : found->second);
}

QModelIndex DuplicatesModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= COLUMN_COUNT) return {};
    if (!parent.isValid()) {
        return row < static_cast<int>(groups_.size()) ? createIndex(row, column, HEADING)
                                                      : QModelIndex();
    }
    // Only a heading's first column has children, which rowCount() must answer in the same way.
    if (parent.internalId() != HEADING || parent.column() != 0) return {};
    const DuplicateGroup& group = groups_.at(static_cast<std::size_t>(parent.row()));
    if (row >= static_cast<int>(group.tracks.size())) return {};
    // The id carries the group to parent(): a member of group 4 gets 5, and parent() takes one off
    // to find heading row 4. The added one keeps group 0's members apart from HEADING.
    return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex DuplicatesModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == HEADING) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, HEADING);
}

int DuplicatesModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(groups_.size());
    if (parent.internalId() != HEADING || parent.column() != 0) return 0;
    return static_cast<int>(groups_.at(static_cast<std::size_t>(parent.row())).tracks.size());
}

int DuplicatesModel::columnCount(const QModelIndex&) const {
    return COLUMN_COUNT;
}

QVariant DuplicatesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (index.internalId() == HEADING) {
        // A heading has text in its first column only and no colour of its own.
        if (role != Qt::DisplayRole || index.column() != 0) return {};
        return duplicate_group_heading(groups_.at(static_cast<std::size_t>(index.row())));
    }
    const std::size_t i = index.internalId() - 1;
    const TrackRef track = groups_.at(i).tracks[static_cast<std::size_t>(index.row())];
    const bool keep = kept(i, track);
    switch (role) {
        case Qt::DisplayRole:
            if (index.column() == STATUS) return keep_text(keep);
            if (index.column() == TRACK) return file_of(track);
            return crate_title(track.crate);
        case Qt::ToolTipRole:
            return index.column() == TRACK ? file_of(track) : QVariant();
        case Qt::ForegroundRole:
            return QColor(keep ? colours::DONE : colours::PENDING);
        default:
            return {};
    }
}

QVariant DuplicatesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= COLUMN_COUNT) {
        return {};
    }
    return QString::fromLatin1(HEADINGS[static_cast<std::size_t>(section)]);
}

}  // namespace tarvel
