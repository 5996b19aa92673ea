// The dialog that picks one kept snapshot of the Subcrates folder to restore.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QDialog>
#include <QString>

#include "engine/config.hpp"
#include "engine/snapshots.hpp"

class QListWidget;

namespace tarvel {

// A snapshot offered for restoring, with what its archive holds when that is known.
struct RestoreEntry {
    SnapshotEntry snapshot;
    std::optional<SnapshotCounts> counts;
    friend bool operator==(const RestoreEntry&, const RestoreEntry&) = default;
};

// The list line of an entry: "build 0012  <stamp>", then the counts when known.
QString restore_line(const RestoreEntry& entry);

// Opens at once, modal, and deletes itself when closed. The callback runs at most once, after
// the dialog has closed: with the chosen entry, or with nothing when the user cancels. The
// close box closes it without calling back.
class RestoreDialog : public QDialog {
    Q_OBJECT
  public:
    using Callback = std::function<void(std::optional<RestoreEntry>)>;

    RestoreDialog(QWidget* parent, std::vector<RestoreEntry> entries, Callback callback);

    QListWidget* list() const { return list_; }

    // Restores the selected entry; nothing without a selection.
    void choose();
    // The Cancel button and the Escape key.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void finish(std::optional<RestoreEntry> chosen);
    void place_over_parent();

    std::vector<RestoreEntry> entries_;
    Callback callback_;
    QListWidget* list_ = nullptr;
};

}  // namespace tarvel
