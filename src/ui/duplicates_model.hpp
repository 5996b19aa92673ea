// The Duplicates tab's groups as a two-level tree: a heading row per group, a row per member
// with its keep choice. The model holds the choices; the view only shows and selects.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractItemModel>

#include "core/controller.hpp"
#include "core/events.hpp"

namespace tarvel {

// The member a group keeps unless the user picks another: the biggest file among those
// measured, the earliest on a tie, the first member when none was measured.
std::size_t largest_track(const DuplicateGroup& group);

class DuplicatesModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum Column { STATUS, TRACK, CRATE, COLUMN_COUNT };

    explicit DuplicatesModel(QObject* parent = nullptr);

    // A new scan: each group suggested for removal keeps its largest member, the others
    // are kept whole. `files` gives the path on disk of each stored path the scan placed.
    void set_groups(std::vector<DuplicateGroup> groups,
                    std::map<std::string, std::string> files = {});
    bool empty() const { return groups_.empty(); }

    // Keeps the member at `index` alone in its group; for the member already kept alone,
    // goes back to the largest. A heading row changes nothing.
    void toggle_keep(const QModelIndex& index);

    // Every member that is not its group's keep choice, by crate in order of first appearance.
    RemovalMap removal_map() const;

    // Leaves out the members their crates no longer hold (`removed`: the tracks taken out of
    // crates, by crate name), and the groups that leaves with fewer than two members.
    void leave_out(const TrackExclusions& removed);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    using Member = std::pair<std::string, std::string>;  // (crate, stored path)

    bool kept(std::size_t group, const TrackRef& track) const;
    QString file_of(const TrackRef& track) const;

    std::vector<DuplicateGroup> groups_;
    std::map<std::string, std::string> files_;
    // The keep choice of each group; nothing while the whole group is kept.
    std::vector<std::optional<Member>> keep_;
};

}  // namespace tarvel
