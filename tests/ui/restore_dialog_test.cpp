/*
 * Checks the dialog that lists earlier snapshots and hands the chosen one to a callback.
 * restore_line is tested alone for the text of a row; the fixture then opens a dialog with two
 * entries and records how often the callback ran and with what. Restore and a double click pass an
 * entry, Cancel and Escape pass nothing, and closing the window does not call back. A closed
 * dialog deletes itself later, so the fixture follows it with a guarded pointer.
 */
#include "ui/restore_dialog.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tarvel {
namespace {

// Everything but the counts is derived from the build number, so two calls with the same arguments
// compare equal and can serve as the expected result.
SnapshotVersion entry(std::int64_t build, std::optional<SnapshotCounts> counts = std::nullopt) {
    return {{build, "2024-05-01 10:00:00", "/b/" + std::to_string(build) + "/Subcrates.zip"},
            counts};
}

// The build is padded to four digits and longer numbers are kept whole. Only a count of exactly 1
// takes the singular, so 0 reads "0 crates".
TEST(RestoreDialog, LinesShowBuildStampAndCountsWhenKnown) {
    const struct {
        SnapshotVersion entry;
        const char* line;
    } cases[] = {
        {entry(12, SnapshotCounts{1, 1}), "build 0012  2024-05-01 10:00:00   1 crate, 1 track"},
        {entry(3, SnapshotCounts{4, 250}),
         "build 0003  2024-05-01 10:00:00   4 crates, 250 tracks"},
        {entry(7, SnapshotCounts{0, 5}), "build 0007  2024-05-01 10:00:00   0 crates, 5 tracks"},
        {entry(7), "build 0007  2024-05-01 10:00:00"},
        {entry(12345), "build 12345  2024-05-01 10:00:00"},
    };
    for (const auto& [given, line] : cases) EXPECT_EQ(restore_line(given), line);
}

// The stamp is read from the state file, which may have been edited by hand.
TEST(RestoreDialog, AStampShowsOnOneLine) {
    SnapshotVersion edited = entry(4);
    // U+202E reverses the direction of the text after it, so it is shown as an escape just like
    // the line break.
    edited.snapshot.stamp = "2024-05-01\n\u202Ebuild 0099";
    EXPECT_EQ(restore_line(edited), "build 0004  2024-05-01\\n\\u202Ebuild 0099");
}

class RestoreDialogTest : public ::testing::Test {
  protected:
    // Points dialog at the new one; calls and result carry over, so counts add up across several
    // opens in a test.
    RestoreDialog* open(QWidget* parent = nullptr) {
        dialog = new RestoreDialog(parent, {entry(12, SnapshotCounts{1, 1}), entry(3)},
                                   [this](std::optional<SnapshotVersion> chosen) {
                                       ++calls;
                                       result = std::move(chosen);
                                   });
        return dialog;
    }
    void TearDown() override {
        // The pointer is null if the dialog has already deleted itself, which prevents a second
        // delete.
        if (dialog) delete dialog.data();
    }
    QPushButton* button(const QString& label) {
        for (auto* found : dialog->findChildren<QPushButton*>()) {
            if (found->text() == label) return found;
        }
        return nullptr;
    }

    QPointer<RestoreDialog> dialog;
    int calls = 0;
    std::optional<SnapshotVersion> result;
};

TEST_F(RestoreDialogTest, OpensModalWithTheFirstLineSelected) {
    open();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Restore previous version");
    ASSERT_EQ(dialog->list()->count(), 2);
    EXPECT_EQ(dialog->list()->item(1)->text(), "build 0003  2024-05-01 10:00:00");
    EXPECT_TRUE(dialog->list()->item(0)->isSelected());
}

TEST_F(RestoreDialogTest, RestoreAndDoubleClickHandBackTheSelectedEntry) {
    open();
    dialog->list()->setCurrentRow(1);
    button("Restore")->click();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, entry(3));
    EXPECT_FALSE(dialog->isVisible());

    open();
    // The signal is emitted directly, so no mouse position has to be worked out.
    emit dialog->list()->itemDoubleClicked(dialog->list()->item(0));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(result, entry(12, SnapshotCounts{1, 1}));
}

TEST_F(RestoreDialogTest, RestoreWithoutASelectionKeepsTheDialogOpen) {
    open();
    // The current row survives clearSelection, so Restore has to go by the selection.
    dialog->list()->clearSelection();
    button("Restore")->click();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(RestoreDialogTest, CancelAndEscapeCallBackWithNothingTheCloseBoxNotAtAll) {
    open();
    button("Cancel")->click();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result.has_value());

    open();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog, &escape);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(dialog->isVisible());

    open();
    dialog->close();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(dialog->isVisible());
    // No event loop runs here, so the pending deletion has to be carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());  // closed dialogs delete themselves
}

TEST_F(RestoreDialogTest, SitsCentredOverItsParentAndNeverOffScreen) {
    QWidget parent;
    parent.setGeometry(100, 100, 1200, 900);
    open(&parent);
    const QRect frame = parent.frameGeometry();
    EXPECT_EQ(dialog->x(), frame.x() + (frame.width() - dialog->width()) / 2);
    // A third of the spare height goes above the dialog, so it sits higher than the middle.
    EXPECT_EQ(dialog->y(), frame.y() + (frame.height() - dialog->height()) / 3);
    // Deleted before its parent goes out of use and before open() points elsewhere.
    delete dialog.data();

    QWidget small;
    // Centring over a 50 pixel parent would give negative coordinates, which are held at 0.
    small.setGeometry(0, 0, 50, 50);
    open(&small);
    EXPECT_EQ(dialog->pos(), QPoint(0, 0));
    delete dialog.data();

    // With no parent to go by, the dialog takes a fixed position.
    open();
    EXPECT_EQ(dialog->pos(), QPoint(200, 200));
}

}  // namespace
}  // namespace tarvel
