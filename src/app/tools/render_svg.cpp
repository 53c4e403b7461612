// Build-time helper: renders an SVG drawing to a PNG of a given size.
// Usage: kestrune-render-svg INPUT.svg OUTPUT.png WIDTH HEIGHT

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s INPUT.svg OUTPUT.png WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    // Text in the drawings needs fonts, which need a GUI application object; no
    // display is used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int app_argc = 1;
    QGuiApplication app(app_argc, argv);

    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    bool width_ok = false;
    bool height_ok = false;
    const int width = QString::fromLocal8Bit(argv[3]).toInt(&width_ok);
    const int height = QString::fromLocal8Bit(argv[4]).toInt(&height_ok);
    if (!width_ok || !height_ok || width <= 0 || height <= 0) {
        std::fprintf(stderr, "bad size %s x %s\n", argv[3], argv[4]);
        return 2;
    }

    QSvgRenderer renderer(input);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        renderer.render(&painter);
    }
    QDir().mkpath(QFileInfo(output).absolutePath());
    if (!image.save(output, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
