// Draws the window icon: a film strip on a teal tile, cut through by an orange gap.
// Written as Trimora.ico for the window and as a PNG for desktop menus.

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

static QImage draw_icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 64.0, size / 64.0);

    QLinearGradient tile(0, 0, 0, 64);
    tile.setColorAt(0, QColor(0x1f, 0x7a, 0x8c));
    tile.setColorAt(1, QColor(0x0d, 0x3b, 0x4f));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

    // The strip, left and right of the cut.
    painter.setBrush(QColor(0xf4, 0xf7, 0xf8));
    painter.drawRoundedRect(QRectF(6, 20, 22, 24), 2, 2);
    painter.drawRoundedRect(QRectF(36, 20, 22, 24), 2, 2);
    painter.setBrush(QColor(0x0d, 0x3b, 0x4f));
    for (double x : {8.5, 15.0, 21.5, 38.5, 45.0, 51.5}) {
        painter.drawRect(QRectF(x, 22, 3.5, 3));
        painter.drawRect(QRectF(x, 39, 3.5, 3));
    }
    painter.setBrush(QColor(0x4d, 0xb6, 0xc4));
    painter.drawRect(QRectF(9, 27.5, 17, 9));
    painter.drawRect(QRectF(38, 27.5, 17, 9));

    // The cut.
    QPainterPath cut;
    cut.moveTo(29, 12);
    cut.lineTo(35, 12);
    cut.lineTo(33.5, 52);
    cut.lineTo(30.5, 52);
    cut.closeSubpath();
    painter.setBrush(QColor(0xff, 0x8a, 0x1f));
    painter.drawPath(cut);
    painter.end();
    return image;
}

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ICO PNG\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a runtime folder Qt makes one in the temporary folder and leaves it there;
    // this one goes when the drawing is done.
    std::optional<QTemporaryDir> runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime.emplace();
        if (runtime->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    QGuiApplication app(argc, argv);
    QImageWriter ico(QString::fromLocal8Bit(argv[1]), "ico");
    if (!ico.write(draw_icon(128))) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], qPrintable(ico.errorString()));
        return 1;
    }
    QImageWriter png(QString::fromLocal8Bit(argv[2]), "png");
    if (!png.write(draw_icon(256))) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], qPrintable(png.errorString()));
        return 1;
    }
    return 0;
}
