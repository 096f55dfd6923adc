// tavimo-icon-render: draws the program's SVG icon at the sizes a desktop's icon theme wants, at
// build time, so the pictures never differ from the SVG in the source tree.
//   tavimo-icon-render SVG OUTDIR SIZE...         writes OUTDIR/SIZExSIZE/apps/tavimo.png for each SIZE
//   tavimo-icon-render --raw SVG OUTDIR SIZE...   writes OUTDIR/SIZE.argb32 for each SIZE: the pixels
//                                                 as they lie in memory in premultiplied ARGB32, for
//                                                 the program to show without decoding anything
#include <cstdio>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

int main(int argc, char* argv[])
{
    // No display at build time.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool raw = !args.isEmpty() && args.first() == QLatin1String("--raw");
    if (raw)
        args.removeFirst();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: tavimo-icon-render [--raw] SVG OUTDIR SIZE...\n");
        return 2;
    }
    QSvgRenderer svg(args.at(0));
    if (!svg.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args.at(0)));
        return 1;
    }
    for (const QString& sizeText : args.mid(2)) {
        bool ok = false;
        const int size = sizeText.toInt(&ok);
        if (!ok || size < 1 || size > 4096) {
            std::fprintf(stderr, "bad size %s\n", qPrintable(sizeText));
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            svg.render(&painter);
        }
        bool written = false;
        if (raw) {
            QFile file(QStringLiteral("%1/%2.argb32").arg(args.at(1)).arg(size));
            const auto bytes = qsizetype(image.sizeInBytes());
            written = QDir().mkpath(args.at(1)) && file.open(QIODevice::WriteOnly) &&
                      image.bytesPerLine() == size * 4 &&
                      file.write(reinterpret_cast<const char*>(image.constBits()), bytes) == bytes;
        } else {
            const QString dir = QStringLiteral("%1/%2x%2/apps").arg(args.at(1)).arg(size);
            written = QDir().mkpath(dir) && image.save(dir + QStringLiteral("/tavimo.png"));
        }
        if (!written) {
            std::fprintf(stderr, "cannot write the %d-pixel picture in %s\n", size, qPrintable(args.at(1)));
            return 1;
        }
    }
    return 0;
}
