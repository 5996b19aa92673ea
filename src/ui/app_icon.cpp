/*
 * Paints the application's icon in code and derives the tray's pictures from it. make_icon chooses
 * a font through icon_font and hands it to draw_icon; make_status_icon starts from that picture,
 * greys it when paused, then paints a badge and a symbol over the lower right corner. Nothing is
 * cached, so each call paints afresh. Font lookup and text painting need a QGuiApplication to
 * exist first.
 */
#include "ui/app_icon.hpp"

#include <QColor>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QRectF>

namespace tarvel {

namespace {

constexpr int kSize = 64;
constexpr int kLetterPixelSize = 40;

// A size in pixels rather than points keeps the letter equally tall at any screen resolution, as
// the fixed 64-pixel image needs.
QFont bold_at_letter_size(QFont font) {
    font.setBold(true);
    font.setPixelSize(kLetterPixelSize);
    return font;
}

}  // namespace

QFont icon_font(const QString& family) {
    // QFont only repeats the family it was asked for, while QFontInfo names the one actually
    // matched, so the comparison is made with the latter.
    const QFont wanted = bold_at_letter_size(QFont(family));
    // The font system quietly substitutes a missing family; only the real one will do.
    if (QFontInfo(wanted).family().compare(family, Qt::CaseInsensitive) == 0) return wanted;
    return bold_at_letter_size(QGuiApplication::font());
}

QImage draw_icon(const QFont& font) {
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    // A new QImage starts with undefined pixels; the fill is what makes the area around the
    // rounded square transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(124, 45, 214));
    // Corners (4, 4) and (60, 60) both belong to the square, so it covers 57 pixels a side.
    painter.drawRoundedRect(QRectF(4, 4, 57, 57), 14, 14);
    painter.setPen(Qt::white);
    painter.setFont(font);
    // Left edge at x 14, top of the line (the ascent above the baseline) at y 10.
    painter.drawText(QPointF(14, 10 + QFontMetricsF(font).ascent()), QStringLiteral("T"));
    return image;
}

QImage make_icon() {
    return draw_icon(icon_font(QStringLiteral("Arial")));
}

QImage make_status_icon(Activity activity) {
    QImage image = make_icon();
    if (activity == Activity::idle) return image;
    if (activity == Activity::paused) {
        // Grey, so a paused Tarvel reads as switched off even at tray size.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor colour = image.pixelColor(x, y);
                // qGray weighs red, green and blue by 11, 16 and 5 out of 32, so the purple (124,
                // 45, 214) becomes 98 and white stays 255. Alpha is carried over so the smoothed
                // corners stay smooth.
                const int grey = qGray(colour.rgb());
                image.setPixelColor(x, y, QColor(grey, grey, grey, colour.alpha()));
            }
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Idle has already returned, so red is left for the failed state.
    const QColor badge = activity == Activity::syncing              ? QColor(22, 120, 230)
                         : activity == Activity::paused             ? QColor(70, 70, 70)
                         : activity == Activity::waiting_for_serato ? QColor(235, 150, 0)
                                                                    : QColor(215, 30, 30);
    // The centre is (48.5, 48.5), and the symbols below are placed relative to it.
    const QRectF circle(34, 34, 29, 29);
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(badge);
    painter.drawEllipse(circle);
    const QPointF centre = circle.center();
    painter.setBrush(Qt::white);
    switch (activity) {
        case Activity::syncing: {
            painter.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
            painter.setBrush(Qt::NoBrush);
            const QRectF ring(centre.x() - 8, centre.y() - 8, 16, 16);
            // Angles are in sixteenths of a degree, anticlockwise from three o'clock. The arcs
            // cover 30 to 180 and 210 to 360 degrees; the heads at three and nine o'clock point
            // down and up, so the arrows turn clockwise.
            painter.drawArc(ring, 30 * 16, 150 * 16);
            painter.drawArc(ring, 210 * 16, 150 * 16);
            // The heads are filled without a pen, as the 3.5-pixel outline would thicken them.
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawPolygon(QPolygonF{{centre.x() + 4, centre.y() - 2},
                                          {centre.x() + 12, centre.y() - 2},
                                          {centre.x() + 8, centre.y() + 4}});
            painter.drawPolygon(QPolygonF{{centre.x() - 4, centre.y() + 2},
                                          {centre.x() - 12, centre.y() + 2},
                                          {centre.x() - 8, centre.y() - 4}});
            break;
        }
        case Activity::paused:
            painter.setPen(Qt::NoPen);
            painter.drawRect(QRectF(centre.x() - 7, centre.y() - 8, 5, 16));
            painter.drawRect(QRectF(centre.x() + 2, centre.y() - 8, 5, 16));
            break;
        case Activity::waiting_for_serato:
            painter.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
            // The hands share the centre: 9 pixels up and 7 to the right, which reads as three
            // o'clock.
            painter.drawLine(centre, centre + QPointF(0, -9));
            painter.drawLine(centre, centre + QPointF(7, 0));
            break;
        case Activity::failed:
            painter.setPen(Qt::NoPen);
            painter.drawRoundedRect(QRectF(centre.x() - 2.5, centre.y() - 10, 5, 13), 2, 2);
            painter.drawEllipse(QRectF(centre.x() - 3, centre.y() + 5, 6, 6));
            break;
        case Activity::idle:
            break;
    }
    return image;
}

}  // namespace tarvel
