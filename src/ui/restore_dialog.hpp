// The dialog that picks one kept snapshot of the Subcrates folder to restore.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QDialog>
#include <QString>

#include "core/events.hpp"

class QListWidget;

namespace tarvel {

// The list line of an entry: "build 0012  <stamp>", then the counts when known.
QString restore_line(const SnapshotVersion& entry);

// Opens at once, modal, and deletes itself when closed. The callback runs at most once, after
// the dialog has closed: with the chosen entry, or with nothing when the user cancels. The
// close box closes it without calling back.
class RestoreDialog : public QDialog {
    Q_OBJECT
  public:
    using Callback = std::function<void(std::optional<SnapshotVersion>)>;

    RestoreDialog(QWidget* parent, std::vector<SnapshotVersion> entries, Callback callback);

    QListWidget* list() const { return list_; }

    // Restores the selected entry; nothing without a selection.
    void choose();
    // The Cancel button and the Escape key.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void finish(std::optional<SnapshotVersion> chosen);
    void place_over_parent();

    std::vector<SnapshotVersion> entries_;
    Callback callback_;
    QListWidget* list_ = nullptr;
};

}  // namespace tarvel
