// Writes the application's picture (ui/app_icon) as a Windows icon file with 16, 24, 32, 48 and
// 64 pixel images, each stored as PNG: tarvel write_icon FILE. Run by make-icon.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <cstdio>
#include <vector>

#include "ui/app_icon.hpp"

namespace {

void append_le16(QByteArray& out, quint16 value) {
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

void append_le32(QByteArray& out, quint32 value) {
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_icon FILE.ico\n");
        return 2;
    }
    const QImage picture = tarvel::make_icon();
    std::vector<QByteArray> images;
    for (const int size : {16, 24, 32, 48, 64}) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .save(&buffer, "PNG");
        images.push_back(png);
    }
    // The icon directory: a header, one 16-byte entry per image, then the images.
    QByteArray icon;
    append_le16(icon, 0);
    append_le16(icon, 1);
    append_le16(icon, static_cast<quint16>(images.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (const QByteArray& png : images) {
        const QImage image = QImage::fromData(png);
        icon.append(static_cast<char>(image.width() % 256));
        icon.append(static_cast<char>(image.height() % 256));
        icon.append('\0');  // no palette
        icon.append('\0');
        append_le16(icon, 1);   // colour planes
        append_le16(icon, 32);  // bits per pixel
        append_le32(icon, static_cast<quint32>(png.size()));
        append_le32(icon, offset);
        offset += static_cast<quint32>(png.size());
    }
    for (const QByteArray& png : images) icon.append(png);
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(icon) != icon.size()) {
        std::fprintf(stderr, "write_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
