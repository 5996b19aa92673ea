/*
 * Checks that a dialog without a parent is centred on the main window while that is shown, and on
 * the screen otherwise.
 */
#include "ui/placement.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>

#include <gtest/gtest.h>

#include "widget_helpers.hpp"

namespace tarvel {
namespace {

using testing::process_until;

// The centre of a box shown without a parent, once the placer has seen it.
QPoint centre_of_box_shown() {
    QMessageBox box(QMessageBox::Question, "Tarvel", "Delete the stale crates?",
                    QMessageBox::Yes | QMessageBox::No);
    box.show();
    // The position is read only once the box is visible, as it is settled on showing.
    process_until([&] { return box.isVisible(); });
    const QPoint centre = box.frameGeometry().center();
    box.hide();
    return centre;
}

TEST(DialogPlacer, CentresEveryDialogOnTheShownWindowElseOnTheScreen) {
    DialogPlacer placer;
    QMainWindow window;
    window.setGeometry(300, 200, 720, 460);
    // Already registered but still hidden, so the first box must fall back to the screen.
    placer.set_main_window(&window);

    const QPoint screen_centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Two pixels of slack cover the rounding when odd sizes are halved.
    EXPECT_LE((centre_of_box_shown() - screen_centre).manhattanLength(), 2);

    window.show();
    process_until([&] { return window.isVisible(); });
    EXPECT_LE((centre_of_box_shown() - window.frameGeometry().center()).manhattanLength(), 2);
}

}  // namespace
}  // namespace tarvel
