/*
 * Checks the drawn icons by reading single pixels: the plain icon's shape and colours, the font
 * its letter is drawn in, and the variant for each activity state. The letter's exact shape
 * depends on the installed fonts, so the tests share a check of its place and rough size instead
 * of comparing with a stored picture. The plain icon is in turn the reference for the idle state.
 * The font tests read the application's default font, so a QGuiApplication has to exist before
 * they run.
 */
#include "ui/app_icon.hpp"

#include <QColor>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

namespace tarvel {
namespace {

// Compared exactly, alpha included: a pixel blended at a smoothed edge equals neither colour.
const QColor kPurple(124, 45, 214, 255);
const QColor kWhite(255, 255, 255, 255);

QColor at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// The letter's opaque white pixels, all of which must lie right of x 14 and below y 10.
void expect_letter_in_place(const QImage& image) {
    int white = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Smoothed edge pixels of the letter are skipped here, so they count neither towards
            // its size nor against its place.
            if (at(image, x, y) != kWhite) continue;
            ++white;
            EXPECT_GE(x, 14) << "white at " << x << "," << y;
            EXPECT_GE(y, 10) << "white at " << x << "," << y;
        }
    }
    EXPECT_GT(white, 80);  // a bar and a stem, not a stray dot
}

TEST(MakeIcon, IsAWhiteLetterOnAPurpleRoundedSquare) {
    const QImage icon = make_icon();
    // Stops the test on a wrong size, since the reads below use fixed coordinates up to 63.
    ASSERT_EQ(icon.size(), QSize(64, 64));
    EXPECT_EQ(icon.format(), QImage::Format_ARGB32);

    // Outside the square from (4, 4) to (60, 60), and in its rounded corners: transparent.
    for (int i = 0; i < 64; ++i) {
        // The rows and columns directly beside the square, along their full length, so an edge one
        // pixel too wide or smoothed outwards shows up.
        for (const QPoint p : {QPoint(i, 3), QPoint(i, 61), QPoint(3, i), QPoint(61, i)}) {
            EXPECT_EQ(at(icon, p.x(), p.y()).alpha(), 0) << p.x() << "," << p.y();
        }
    }
    // (5, 5) and (59, 59) lie within the square's bounds but are cut off by the rounding; with
    // sharp corners they would be purple.
    for (const QPoint p : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63), QPoint(5, 5),
                           QPoint(59, 59)}) {
        EXPECT_EQ(at(icon, p.x(), p.y()).alpha(), 0) << p.x() << "," << p.y();
    }
    // Its edges, inclusive at both ends, and the space beside and below the letter: purple.
    for (const QPoint p : {QPoint(4, 32), QPoint(60, 32), QPoint(32, 4), QPoint(32, 60),
                           QPoint(8, 40), QPoint(32, 56), QPoint(54, 54)}) {
        EXPECT_EQ(at(icon, p.x(), p.y()), kPurple) << p.x() << "," << p.y();
    }
    expect_letter_in_place(icon);
}

TEST(MakeIcon, DrawsTheLetterInTheDefaultBoldFontWhenTheFamilyIsMissing) {
    const QFont font = icon_font(QStringLiteral("No Such Font Family 7f3a"));
    // QFontInfo tells the family really used, while the QFont itself still names the one asked
    // for.
    EXPECT_EQ(QFontInfo(font).family(), QFontInfo(QGuiApplication::font()).family());
    EXPECT_TRUE(font.bold());
    EXPECT_EQ(font.pixelSize(), 40);

    const QImage icon = draw_icon(font);
    EXPECT_EQ(at(icon, 8, 40), kPurple);
    expect_letter_in_place(icon);
}

TEST(MakeIcon, KeepsAFamilyTheSystemHas) {
    const QString fallback = QFontInfo(QGuiApplication::font()).family();
    for (const QString& family : QFontDatabase::families()) {
        // Passes over the default family, which a wrong fallback would give as well, and names
        // that the system resolves to another family.
        if (family == fallback || QFontInfo(QFont(family)).family() != family) continue;
        EXPECT_EQ(QFontInfo(icon_font(family)).family(), family);
        return;
    }
    GTEST_SKIP() << "the system has no font family besides the default";
}

TEST(MakeStatusIcon, EachStateHasItsOwnPictureAndPausedIsGrey) {
    // The checks below use positions in this list: 1 is syncing, 2 paused, 3 waiting, 4 failed.
    const std::vector<Activity> states{Activity::idle, Activity::syncing, Activity::paused,
                                       Activity::waiting_for_serato, Activity::failed};
    std::vector<QImage> pictures;
    for (const Activity state : states) pictures.push_back(make_status_icon(state));
    EXPECT_EQ(pictures[0], make_icon());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].size(), QSize(64, 64));
        // Starting after `i` compares each pair once: 10 pairs for the 5 states.
        for (std::size_t j = i + 1; j < pictures.size(); ++j) {
            EXPECT_NE(pictures[i], pictures[j]) << i << " and " << j;
        }
    }
    // The badge's own colour, just inside its ring, tells the states apart at a glance.
    const auto badge = [](const QImage& picture) { return picture.pixelColor(40, 41); };
    EXPECT_GT(badge(pictures[1]).blue(), 200);
    EXPECT_GT(badge(pictures[3]).red(), 200);
    EXPECT_LT(badge(pictures[3]).blue(), 60);
    EXPECT_GT(badge(pictures[4]).red(), 200);
    EXPECT_LT(badge(pictures[4]).green(), 60);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const QColor colour = pictures[2].pixelColor(x, y);
            // Fully transparent pixels are exempt because their colour can't be seen. The
            // assertion stops at the first coloured pixel instead of reporting up to 4096.
            ASSERT_TRUE(colour.alpha() == 0 ||
                        (colour.red() == colour.green() && colour.green() == colour.blue()))
                << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace tarvel
