/*
 * Keeps a tree of crates built from their file names and serves it to Qt's views as an item model,
 * with a proxy that sorts and filters it. Each level of a name becomes a node the first time it is
 * needed, and a level without a crate of its own stays a group row. A full replacement runs inside
 * a model reset, while an update announces each inserted row and then the changed ranges. Model
 * indexes carry raw pointers to nodes, so a node must keep its address and row until the next
 * reset.
 */
#include "ui/crate_tree_model.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <QHash>
#include <QStringList>

#include "ui/display.hpp"

namespace tarvel {

namespace {

constexpr std::array<const char*, CrateTreeModel::COLUMN_COUNT> HEADINGS{"Name", "Tracks", "Status",
                                                                         "Note"};

// The crate's names from the top down, as shown: "House%%Deep.crate" is {"House", "Deep"}.
QStringList name_parts(const std::string& fname) {
    // The suffix goes before the split, or it would stay on the last name. A name without "%%"
    // gives a single part, so the list is not empty.
    QString name = shown_text(fname);
    if (name.endsWith(QStringLiteral(".crate"))) name.chop(6);
    return name.split(QStringLiteral("%%"));
}

}  // namespace

// One row of the tree; the root is a node without a parent that is not shown. Nodes are held by
// unique_ptr, so a growing `children` moves the pointers but not the nodes that indexes,
// `children_by_name` and `crates_` point to.
struct CrateTreeModel::Node {
    Node* parent = nullptr;
    int row = 0;               // among the parent's children, which are only ever added
    QString name;              // this level's part of the crate name
    QString path;              // every level, "House ▸ Deep"
    std::optional<Row> crate;  // none for a group row
    std::vector<std::unique_ptr<Node>> children;
    QHash<QString, Node*> children_by_name;
};

CrateTreeModel::CrateTreeModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {}

// Defaulted here, where Node is complete, because deleting the root needs its full type.
CrateTreeModel::~CrateTreeModel() = default;

void CrateTreeModel::set_crates(std::vector<std::pair<std::string, Row>> crates) {
    beginResetModel();
    // Keeps child_named() from announcing insertions, which must not be nested in a reset.
    resetting_ = true;
    forget_crates();
    for (auto& [fname, row] : crates) node_for(fname).crate = std::move(row);
    resetting_ = false;
    endResetModel();
}

// Adds or overwrites the crates given and leaves the others as they are. Changes are gathered into
// one range per group: rows 2, 5 and 3 of a group give a single signal for 2 to 5, unchanged row 4
// included.
void CrateTreeModel::update_crates(std::vector<std::pair<std::string, Row>> crates) {
    // The first and last row changed below each group, the groups in the order first met.
    std::vector<const Node*> groups;
    std::unordered_map<const Node*, std::pair<int, int>> changed;
    for (auto& [fname, row] : crates) {
        Node& node = node_for(fname);
        node.crate = std::move(row);
        // An entry already there is left alone by try_emplace, so `added` tells a new group from
        // one whose range has to widen.
        const auto [range, added] = changed.try_emplace(node.parent, node.row, node.row);
        if (added) {
            groups.push_back(node.parent);
        } else {
            range->second = {std::min(range->second.first, node.row),
                             std::max(range->second.second, node.row)};
        }
    }
    for (const Node* group : groups) {
        const auto [first, last] = changed.at(group);
        emit dataChanged(index_of(*group->children[static_cast<std::size_t>(first)], NAME),
                         index_of(*group->children[static_cast<std::size_t>(last)], NOTE));
    }
}

// Finds a known file name directly, else walks down from the root, making the levels that are
// missing. "House%%Deep.crate" makes "House" as a group, which gets a row of its own only if
// "House.crate" comes too.
CrateTreeModel::Node& CrateTreeModel::node_for(const std::string& fname) {
    if (const auto found = crates_.find(fname); found != crates_.end()) return *found->second;
    Node* node = root_.get();
    for (const QString& part : name_parts(fname)) node = &child_named(*node, part);
    crates_[fname] = node;
    return *node;
}

CrateTreeModel::Node& CrateTreeModel::child_named(Node& parent, const QString& name) {
    if (Node* child = parent.children_by_name.value(name)) return *child;
    const int row = static_cast<int>(parent.children.size());
    if (!resetting_) {
        // Must come before the child is stored, with endInsertRows() after it, so that views see
        // the old row count until then. The root is announced as the invalid index.
        beginInsertRows(&parent == root_.get() ? QModelIndex() : index_of(parent, NAME), row, row);
    }
    auto child = std::make_unique<Node>();
    child->parent = &parent;
    child->row = row;
    child->name = name;
    child->path = parent.path.isEmpty() ? name : parent.path + QStringLiteral(" ▸ ") + name;
    parent.children_by_name.insert(name, child.get());
    parent.children.push_back(std::move(child));
    if (!resetting_) endInsertRows();
    return *parent.children.back();
}

// The maps hold plain pointers into `children`, so all three are emptied together. Callers wrap
// this in a model reset, since existing indexes would otherwise point to deleted nodes.
void CrateTreeModel::forget_crates() {
    root_->children.clear();
    root_->children_by_name.clear();
    crates_.clear();
}

void CrateTreeModel::clear() {
    beginResetModel();
    forget_crates();
    endResetModel();
}

// The invalid index stands for the root, so top-level rows need no special case in index() and
// rowCount().
CrateTreeModel::Node* CrateTreeModel::node_of(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex CrateTreeModel::index_of(const Node& node, int column) const {
    return createIndex(node.row, column, const_cast<Node*>(&node));
}

QModelIndex CrateTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* node = node_of(parent);
    if (row < 0 || column < 0 || column >= COLUMN_COUNT ||
        row >= static_cast<int>(node->children.size())) {
        return {};
    }
    return createIndex(row, column, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex CrateTreeModel::parent(const QModelIndex& child) const {
    const Node* node = node_of(child);
    // Validity is tested first: an invalid index gives the root, whose own parent is null and must
    // not be dereferenced below.
    if (!child.isValid() || node->parent == root_.get()) return {};
    return index_of(*node->parent, NAME);
}

int CrateTreeModel::rowCount(const QModelIndex& parent) const {
    // Only the first column has children, matching the parent indexes handed out by parent().
    if (parent.isValid() && parent.column() != NAME) return 0;
    return static_cast<int>(node_of(parent)->children.size());
}

int CrateTreeModel::columnCount(const QModelIndex&) const {
    return COLUMN_COUNT;
}

QVariant CrateTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node& node = *node_of(index);
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            if (column == NAME) return node.name;
            if (!node.crate) return {};
            if (column == TRACKS) return QString::number(node.crate->tracks);
            return column == STATUS ? node.crate->status : node.crate->note;
        case Qt::ToolTipRole:
            if (column == NAME) return plain_tooltip(node.path);
            return column == NOTE && node.crate ? plain_tooltip(node.crate->note) : QVariant();
        case Qt::TextAlignmentRole:
            return column == TRACKS ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        case Qt::ForegroundRole:
            return node.crate && node.crate->colour ? QVariant(*node.crate->colour) : QVariant();
        case SORT_ROLE:
            if (column == TRACKS) {
                // Group rows sort as -1, which sets them apart from crates with 0 tracks.
                return static_cast<qlonglong>(node.crate ? node.crate->tracks : -1);
            }
            return data(index, Qt::DisplayRole).toString().toLower();
        default:
            return {};
    }
}

QVariant CrateTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT) return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(HEADINGS[static_cast<std::size_t>(section)]);
    if (role == Qt::TextAlignmentRole && section == TRACKS) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

CrateSortFilter::CrateSortFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(CrateTreeModel::SORT_ROLE);
    // With -1 the filter looks at every column.
    setFilterKeyColumn(-1);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    // A match keeps the groups above it visible, and the next setting keeps everything below it,
    // so a search for a group's name shows its crates too.
    setRecursiveFilteringEnabled(true);
    setAutoAcceptChildRows(true);
}

bool CrateSortFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(CrateTreeModel::SORT_ROLE);
    const QVariant b = right.data(CrateTreeModel::SORT_ROLE);
    // Track counts are compared as numbers; as text, "10" would come before "9". Equal values in
    // any column fall through to the names, which gives such rows a defined order.
    if (left.column() == CrateTreeModel::TRACKS) {
        if (a.toLongLong() != b.toLongLong()) return a.toLongLong() < b.toLongLong();
    } else if (const int order = a.toString().compare(b.toString()); order != 0) {
        return order < 0;
    }
    return left.siblingAtColumn(CrateTreeModel::NAME).data(CrateTreeModel::SORT_ROLE).toString() <
           right.siblingAtColumn(CrateTreeModel::NAME).data(CrateTreeModel::SORT_ROLE).toString();
}

}  // namespace tarvel
