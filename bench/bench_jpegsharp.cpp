// How sharp JPEG thumbnails are: for every JPEG, the thumbnail decode for the 66 x 66 box
// against one smooth reduction of the same file's natural-size picture (Qt's smooth scale of the
// decoded picture to the thumbnail's size), as the mean difference per channel in levels; beside
// it, what Qt's reader asked for the reduced size gives (libjpeg's scale of M/8 just above the
// target, then Qt's smooth scale: the decode before). The medians are grouped by how many times
// the picture is reduced.
//
// Where a picture is reduced 8 to 16 times the thumbnail decode takes libjpeg's 1/8 scale; the
// bench also gives what a 1/4 decode and one smooth reduction would give there, and the median
// time of each (one thread, the file in memory).
//
//   bench_jpegsharp [folder ...] [--runs n]
//
// Without folders, or besides them, a set of generated JPEGs (photograph-like pictures and
// pixel-art sprites, baseline and progressive, of sizes reduced 1.2 to 20 times); every *.jpg
// and *.jpeg below the folders is measured too (for instance /usr/share), their medians also
// apart ("found").

#include "benchstats.h"
#include "picture/decode.h"
#include "picture/picture.h"
#include "support/pictures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const QSize kBox(66, 66);

struct Sample
{
    QString name;
    QByteArray bytes;
    bool generated = true;
};

// Pixel art: blocks of a few flat colours with dark outlines.
QImage sprite(QSize size, quint32 seed)
{
    QRandomGenerator random(seed);
    static const QRgb colours[] = {qRgb(200, 40, 40),  qRgb(240, 200, 60),  qRgb(40, 120, 200),
                                   qRgb(60, 170, 80),  qRgb(250, 250, 240), qRgb(120, 70, 30),
                                   qRgb(170, 90, 200), qRgb(90, 90, 100)};
    QImage image(size, QImage::Format_RGB32);
    const int cell = std::max(2, size.width() / 16);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const quint32 h = quint32(x / cell) * 73856093u ^ quint32(y / cell) * 19349663u ^ seed;
            line[x] = (x % cell == 0 || y % cell == 0) ? qRgb(20, 20, 30) : colours[h % 8];
        }
    }
    Q_UNUSED(random);
    return image;
}

QByteArray jpeg(const QImage &image, bool progressive, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

std::vector<Sample> generated()
{
    std::vector<Sample> out;
    const QSize sizes[] = {{80, 71},   {99, 69},    {150, 112}, {200, 150}, {257, 193},
                           {330, 250}, {431, 287},  {480, 360}, {570, 427}, {640, 480},
                           {800, 600}, {1016, 762}, {1320, 990}};
    quint32 seed = 1;
    for (const QSize s : sizes) {
        for (bool progressive : {false, true}) {
            for (int picture = 0; picture < 2; ++picture) {
                const QImage image =
                    picture == 0 ? tavrin::fixtures::tiledPhoto(s, seed) : sprite(s, seed);
                out.push_back({QStringLiteral("generated %1 %2x%3%4")
                                   .arg(picture == 0 ? "photo" : "sprite")
                                   .arg(s.width())
                                   .arg(s.height())
                                   .arg(progressive ? " progressive" : ""),
                               jpeg(image, progressive, 90)});
                ++seed;
            }
        }
    }
    return out;
}

// Qt's reader asked for the thumbnail's size, turned by the orientation tag.
QImage qtScaled(const QByteArray &bytes, QSize target)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    reader.setScaledSize(turned ? target.transposed() : target);
    return reader.read();
}

using tavrin::bench::median;

// Mean difference per colour channel, premultiplied.
double colourDifference(const QImage &a, const QImage &b)
{
    return tavrin::fixtures::difference(a, b).colourMean;
}

template<typename F> double medianMs(int runs, F f)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        t.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(t);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    int runs = 5;
    QStringList folders;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else
            folders.append(args[i]);
    }

    std::vector<Sample> samples = generated();
    for (const QString &folder : folders) {
        QDirIterator it(folder, {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                samples.push_back({path, f.readAll(), false});
        }
    }

    struct Group
    {
        const char *name;
        double from, to;
        std::vector<double> ours, before, quarter;
        std::vector<double> filesOurs, filesBefore; // the files found in the folders alone
        std::vector<double> oursMs, quarterMs;
    };
    Group groups[] = {{"1-2x", 1, 2, {}, {}, {}, {}, {}, {}, {}},
                      {"2-8x", 2, 8, {}, {}, {}, {}, {}, {}, {}},
                      {"8-16x", 8, 16, {}, {}, {}, {}, {}, {}, {}},
                      {"16x+", 16, 1e9, {}, {}, {}, {}, {}, {}, {}}};

    std::printf("%-64s %11s %7s %7s %7s %9s\n", "file", "size", "reduced", "ours", "before",
                "1/4+scale");
    for (const Sample &s : samples) {
        tavrin::Picture natural, thumb;
        try {
            natural = tavrin::decodePicture(s.bytes, QStringLiteral("x.jpg"), QSize());
            thumb = tavrin::decodePicture(s.bytes, QStringLiteral("x.jpg"), kBox);
        } catch (const std::exception &e) {
            std::printf("%-64s cannot be read: %s\n", qPrintable(s.name.right(64)), e.what());
            continue;
        }
        const QSize target = thumb.image().size();
        if (natural.isNull() || target == natural.size())
            continue; // not reduced
        const double f = std::min(double(natural.width()) / target.width(),
                                  double(natural.height()) / target.height());
        const QImage ideal = natural.image()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                 .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double ours = colourDifference(thumb.image(), ideal);
        const double before = colourDifference(qtScaled(s.bytes, target), ideal);
        Group *g = nullptr;
        for (Group &candidate : groups)
            if (f >= candidate.from && f < candidate.to)
                g = &candidate;
        if (!g)
            continue;
        g->ours.push_back(ours);
        g->before.push_back(before);
        if (!s.generated) {
            g->filesOurs.push_back(ours);
            g->filesBefore.push_back(before);
        }
        double quarter = NAN;
        if (g == &groups[2]) {
            // The alternative: libjpeg at 1/4 and one smooth reduction (stored orientation;
            // the generated files have no orientation tag).
            auto quarterDecode = [&] {
                return tavrin::decode::jpegDecodeReduced(s.bytes, 4)
                    .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            };
            const QImage q = quarterDecode();
            if (!q.isNull() && q.size() == target) {
                quarter = colourDifference(q, ideal);
                g->quarter.push_back(quarter);
                g->quarterMs.push_back(medianMs(runs, quarterDecode));
                g->oursMs.push_back(medianMs(runs, [&] {
                    return tavrin::decodePicture(s.bytes, QStringLiteral("x.jpg"), kBox);
                }));
            }
        }
        std::printf("%-64s %5dx%-5d %7.2f %7.2f %7.2f %9.2f\n", qPrintable(s.name.right(64)),
                    natural.width(), natural.height(), f, ours, before, quarter);
    }

    std::printf("\nmedian mean difference per channel (levels) to one smooth reduction of the "
                "natural picture\n");
    std::printf("%-8s %6s %7s %7s %10s %10s %10s %7s %9s %9s\n", "reduced", "all", "ours", "before",
                "1/4+scale", "ours ms", "1/4 ms", "found", "ours", "before");
    for (const Group &g : groups)
        std::printf("%-8s %6zu %7.2f %7.2f %10.2f %10.3f %10.3f %7zu %9.2f %9.2f\n", g.name,
                    g.ours.size(), median(g.ours), median(g.before), median(g.quarter),
                    median(g.oursMs), median(g.quarterMs), g.filesOurs.size(), median(g.filesOurs),
                    median(g.filesBefore));
    return 0;
}
