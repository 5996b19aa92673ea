// A non-modal dialog for one question a worker asked: its message, an optional text field and
// one button per option. The window opens one per open question.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include "core/decisions.hpp"

class QCloseEvent;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace tarvel {

// Where a dialog of `size` goes over its parent: centred across, a third of the way down,
// never at a negative coordinate; at (200, 200) without a parent.
QPoint dialog_position(const std::optional<QRect>& parent, QSize size);

// The text asked when the dialog is closed without a choice.
QString dismiss_question(const Decision& decision);

class DecisionDialog : public QDialog {
    Q_OBJECT

  public:
    // The chosen key and the text field's contents ("" without a field).
    using ResultCallback =
        std::function<void(const Decision&, const std::string& key, const std::string& value)>;

    // Shows the dialog at once. The callback runs exactly once, after the dialog has closed
    // itself, unless the owner destroys the dialog first (the question timed out). A dialog
    // closed without a choice answers with the default key, so the asking worker never waits
    // for a question nobody can see any more.
    DecisionDialog(QWidget* parent, std::shared_ptr<const Decision> decision,
                   ResultCallback on_result);

    const Decision& decision() const { return *decision_; }

  protected:
    // Escape and the close box ask whether to apply the default.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void build();
    void choose(const std::string& key, const std::string& value);
    void choose_with_entry(const std::string& key);
    // The text field's problem for each choice: its buttons are off while the text can't go
    // with them, and the field's message says why.
    void check_entry();
    void dismiss();

    std::shared_ptr<const Decision> decision_;
    ResultCallback on_result_;
    QLineEdit* entry_ = nullptr;
    QLabel* entry_problem_ = nullptr;
    std::vector<std::pair<QPushButton*, std::string>> buttons_;  // with their option keys
    QPointer<QMessageBox> dismiss_box_;
    bool answered_ = false;
};

}  // namespace tarvel
