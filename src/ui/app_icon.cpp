#include "ui/app_icon.hpp"

#include <QColor>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QRectF>

namespace tarvel {

namespace {

constexpr int kSize = 64;
constexpr int kLetterPixelSize = 40;

QFont bold_at_letter_size(QFont font) {
    font.setBold(true);
    font.setPixelSize(kLetterPixelSize);
    return font;
}

}  // namespace

QFont icon_font(const QString& family) {
    const QFont wanted = bold_at_letter_size(QFont(family));
    // The font system quietly substitutes a missing family; only the real one will do.
    if (QFontInfo(wanted).family().compare(family, Qt::CaseInsensitive) == 0) return wanted;
    return bold_at_letter_size(QGuiApplication::font());
}

QImage draw_icon(const QFont& font) {
    QImage image(kSize, kSize, QImage::Format_ARGB32);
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

}  // namespace tarvel
