// Build-time tool: renders one SVG drawing into a PNG of the given size.
//   svg_to_png INPUT.svg OUTPUT.png WIDTH [HEIGHT]
// The drawing's view box is scaled to fill the whole image; what the drawing
// leaves uncovered stays transparent.
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 4 && args.size() != 5) {
        err << "usage: svg_to_png INPUT.svg OUTPUT.png WIDTH [HEIGHT]\n";
        return 2;
    }
    bool ok_w = false;
    bool ok_h = true;
    const int width = args.at(3).toInt(&ok_w);
    const int height = args.size() == 5 ? args.at(4).toInt(&ok_h) : width;
    if (!ok_w || !ok_h || width <= 0 || height <= 0) {
        err << "svg_to_png: bad size\n";
        return 2;
    }

    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid()) {
        err << "svg_to_png: cannot read " << args.at(1) << "\n";
        return 1;
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, width, height));
    painter.end();
    if (!image.save(args.at(2), "PNG")) {
        err << "svg_to_png: cannot write " << args.at(2) << "\n";
        return 1;
    }
    return 0;
}
