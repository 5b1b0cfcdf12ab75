// Our own TGA and PCX readers against GraphicsMagick's, which the program used before, and a
// bitmap of the same picture through Qt's reader as the peer: each file decoded for a 66 x 66
// thumbnail box and at natural size, round by round with the readers interleaved, medians.
//
//   bench_readers [--rounds N] [--width W --height H]
//
// The pictures are generated with GraphicsMagick's gm program (its plasma fractal: colour noise
// that run-length encoding cannot shrink, and a smooth gradient that it can). GraphicsMagick's
// decode is the one the program made: the header read, the whole picture read, exported as 8-bit
// RGBA into a QImage, reduced smoothly for a box.

#include "benchstats.h"
#include "picture/decode.h"
#include "picture/picture.h"

#include <Magick++.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tavrin;

namespace {

const QSize kBox(66, 66);
volatile int g_sink = 0;

QSize reduced(QSize natural, QSize fit)
{
    const double s =
        std::min(double(fit.width()) / natural.width(), double(fit.height()) / natural.height());
    return QSize(int(std::ceil(natural.width() * s)), int(std::ceil(natural.height() * s)));
}

QImage magickDecode(const QByteArray &data, const char *format, QSize fit)
{
    const Magick::Blob blob(data.constData(), size_t(data.size()));
    Magick::Image header;
    header.magick(format);
    header.ping(blob);
    Magick::Image image;
    image.magick(format);
    image.read(blob);
    QImage out(int(image.columns()), int(image.rows()), QImage::Format_RGBA8888);
    image.write(0, 0, unsigned(out.width()), unsigned(out.height()), "RGBA", Magick::CharPixel,
                out.bits());
    if (!image.matte())
        out.reinterpretAsFormat(QImage::Format_RGBX8888);
    if (!fit.isEmpty())
        out = out.scaled(reduced(out.size(), fit), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

using tavrin::bench::median;

struct Case
{
    QString name;
    QString path;
    const char *magick; // null for the peer
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initPictureServices(argv[0]);
    decode::startMagick(); // GraphicsMagick is called here directly too
    const QStringList args = QCoreApplication::arguments();
    int rounds = 9, width = 1860, height = 1450;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--width"))
            width = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--height"))
            height = args[i + 1].toInt();
    }
    QTemporaryDir dir;
    const QString geometry = QStringLiteral("%1x%2").arg(width).arg(height);
    std::vector<Case> cases;
    const auto make = [&](const QString &name, const QString &source, const char *magick,
                          const QStringList &options) {
        const QString path = dir.filePath(name);
        QProcess gm;
        gm.start(QStringLiteral("gm"),
                 QStringList {QStringLiteral("convert"), QStringLiteral("-size"), geometry, source}
                     + options + QStringList {path});
        if (!gm.waitForFinished(120000) || gm.exitCode() != 0 || !QFile::exists(path)) {
            std::fprintf(stderr, "gm convert cannot make %s (Debian package graphicsmagick)\n",
                         qPrintable(name));
            std::exit(1);
        }
        cases.push_back({name, path, magick});
    };
    const QString noise = QStringLiteral("plasma:fractal");
    const QString smooth = QStringLiteral("gradient:navy-orange");
    const QStringList palette = {QStringLiteral("-colors"), QStringLiteral("256"),
                                 QStringLiteral("-type"), QStringLiteral("Palette")};
    // Its writers overrun their buffers for pictures of few colours unless told true colour.
    const QStringList colour = {QStringLiteral("-type"), QStringLiteral("TrueColor")};
    const QStringList alpha = colour + QStringList {QStringLiteral("-matte")};
    const QStringList rle = {QStringLiteral("-compress"), QStringLiteral("RLE")};
    make("noise-32bit.tga", noise, "TGA", alpha);
    make("noise-24bit.tga", noise, "TGA", colour);
    make("smooth-32bit-rle.tga", smooth, "TGA", alpha + rle);
    make("noise-palette.tga", noise, "TGA", palette);
    make("noise-24bit.pcx", noise, "PCX", colour);
    make("smooth-24bit.pcx", smooth, "PCX", colour);
    make("noise-palette.pcx", noise, "PCX", palette);
    make("noise-24bit.bmp", noise, nullptr, colour);

    std::printf("%d x %d pictures, %d rounds (one warm-up), one thread; median ms\n", width, height,
                rounds);
    std::printf("  %-22s %9s %9s %7s %9s %9s %7s\n", "file", "box ours", "box GM", "ratio",
                "full ours", "full GM", "ratio");
    std::vector<std::vector<double>> t(cases.size() * 4);
    for (int r = 0; r <= rounds; ++r) {
        for (size_t c = 0; c < cases.size(); ++c) {
            for (int full = 0; full < 2; ++full) {
                const QSize fit = full ? QSize() : kBox;
                QElapsedTimer timer;
                timer.start();
                const Picture p =
                    full ? LoadPicture(cases[c].path) : LoadPictureForBox(cases[c].path, fit);
                const double ours = double(timer.nsecsElapsed()) / 1e6;
                g_sink = g_sink + p.image().width();
                double theirs = 0;
                if (cases[c].magick) {
                    timer.restart();
                    const QImage q = magickDecode(readAll(cases[c].path), cases[c].magick, fit);
                    theirs = double(timer.nsecsElapsed()) / 1e6;
                    g_sink = g_sink + q.width();
                }
                if (r > 0) {
                    t[4 * c + 2 * full].push_back(ours);
                    t[4 * c + 2 * full + 1].push_back(theirs);
                }
            }
        }
    }
    for (size_t c = 0; c < cases.size(); ++c) {
        const double bo = median(t[4 * c]), bg = median(t[4 * c + 1]);
        const double fo = median(t[4 * c + 2]), fg = median(t[4 * c + 3]);
        if (cases[c].magick)
            std::printf("  %-22s %9.1f %9.1f %7.2f %9.1f %9.1f %7.2f\n", qPrintable(cases[c].name),
                        bo, bg, bo / bg, fo, fg, fo / fg);
        else
            std::printf("  %-22s %9.1f %9s %7s %9.1f %9s %7s   (the peer: Qt's bitmap reader)\n",
                        qPrintable(cases[c].name), bo, "", "", fo, "", "");
    }
    return 0;
}
