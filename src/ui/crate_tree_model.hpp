// The Sync tab's crates as a tree: "House%%Deep.crate" is the child "Deep" of "House". A
// parent that is no crate of its own is a bare group row.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractItemModel>
#include <QColor>
#include <QSortFilterProxyModel>
#include <QString>

namespace tarvel {

class CrateTreeModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum Column { NAME, TRACKS, STATUS, NOTE, COLUMN_COUNT };
    // The value a column sorts by: the track count, else the lower-cased text.
    static constexpr int SORT_ROLE = Qt::UserRole;

    // One crate's row as the table shows it.
    struct Row {
        std::int64_t tracks = 0;
        QString status;
        QString note;
        std::optional<QColor> colour;  // none: the view's own text colour
    };

    explicit CrateTreeModel(QObject* parent = nullptr);
    ~CrateTreeModel() override;

    // Shows these crates in place of all shown, in their order: the views are told once, as a
    // reset, rather than of each row, which at a hundred thousand crates takes them minutes.
    void set_crates(std::vector<std::pair<std::string, Row>> crates);
    // Adds each crate's row, and the group rows above it, or replaces its cells. The views hear
    // of the changed rows of each group as one range, not of each row.
    void update_crates(std::vector<std::pair<std::string, Row>> crates);
    void clear();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    struct Node;

    Node* node_of(const QModelIndex& index) const;
    QModelIndex index_of(const Node& node, int column) const;
    // The crate's row, made with the group rows above it where missing.
    Node& node_for(const std::string& fname);
    Node& child_named(Node& parent, const QString& name);
    void forget_crates();

    std::unique_ptr<Node> root_;
    std::map<std::string, Node*> crates_;  // by crate file name
    bool resetting_ = false;  // within set_crates(): rows made then are told of as a reset
};

// Sorts by SORT_ROLE with the name breaking ties, and keeps the rows whose text holds the
// search, with the groups above them and the crates below them.
class CrateSortFilter : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit CrateSortFilter(QObject* parent = nullptr);

  protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

}  // namespace tarvel
