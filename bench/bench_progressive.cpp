// What a progressive JPEG's thumbnail costs three ways: Qt's reader over the whole file; Qt's
// reader over only the scans that the 1/8 scaled decode uses (decode::jpegScansForEighth, what
// the thumbnail decode falls back to); and the thumbnail decode itself, which for a picture
// reduced by 8 or more reads the DC scans alone (decode::jpegEighthFromDc) and never lets
// libjpeg allocate its whole-picture coefficient buffer.
//
// The DC reading gives libjpeg's 1/8 pixels exactly where every component is stored at full
// resolution (grey, 4:4:4); the colour of a 4:2:0 or 4:2:2 picture comes from each block's
// mean instead of libjpeg's 2 x 2 inverse DCT or upsampling, so those thumbnails differ by a
// few levels. The bench prints the largest and the mean difference per channel.
//
//   bench_progressive <folder> ... [--rounds <n>]
//
// For every progressive JPEG in the folders (and a few made here with cjpeg: 4:4:4, 4:2:2,
// grey, restart intervals, odd sizes) the thumbnail by each way, the bytes the scan selection
// keeps, and the median times.

#include "benchstats.h"
#include "picture/decode.h"
#include "picture/picture.h"
#include "support/jpegfixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int u16(const QByteArray &d, qsizetype i)
{
    return (uchar(d[i]) << 8) | uchar(d[i + 1]);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool isProgressive(const QByteArray &d)
{
    for (qsizetype i = 2; i + 3 < d.size();) {
        if (uchar(d[i]) != 0xFF)
            return false;
        const uchar m = uchar(d[i + 1]);
        if (m == 0xC2)
            return true;
        if (m == 0xDA || (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC))
            return false;
        i += 2 + u16(d, i + 2);
    }
    return false;
}

using tavrin::bench::median;

// A few progressive pictures of the shapes real files come in, made with cjpeg.
QStringList makeVariants(const QString &dir)
{
    struct Variant
    {
        const char *name;
        int w, h;
        QStringList options;
    };
    const Variant variants[] = {
        {"v420.jpg", 4000, 3000, {}},
        {"v444.jpg", 3000, 2000, {QStringLiteral("-sample"), QStringLiteral("1x1")}},
        {"v422.jpg", 2400, 1600, {QStringLiteral("-sample"), QStringLiteral("2x1")}},
        {"vgrey.jpg", 2000, 1500, {QStringLiteral("-grayscale")}},
        {"vrestart.jpg", 2000, 1500, {QStringLiteral("-restart"), QStringLiteral("3")}},
        {"vodd.jpg", 4001, 2999, {}},
        {"vsmall.jpg", 300, 200, {}}, // not reduced by 8: decoded whole
    };
    QStringList made;
    for (const Variant &v : variants) {
        QImage image(v.w, v.h, QImage::Format_RGB32);
        for (int y = 0; y < v.h; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < v.w; ++x)
                line[x] = qRgb((x * 255 / v.w + (x * y) % 7) & 255, (y * 255 / v.h) & 255,
                               ((x ^ y) & 63) + 96);
        }
        QByteArray ppm;
        QBuffer buffer(&ppm);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PPM");
        QProcess cjpeg;
        QStringList args = {QStringLiteral("-quality"), QStringLiteral("90"),
                            QStringLiteral("-progressive")};
        args += v.options;
        args += {QStringLiteral("-outfile"), dir + QLatin1Char('/') + QLatin1String(v.name)};
        cjpeg.start(QStringLiteral("cjpeg"), args);
        cjpeg.write(ppm);
        cjpeg.closeWriteChannel();
        if (cjpeg.waitForFinished(60000) && cjpeg.exitCode() == 0)
            made.append(dir + QLatin1Char('/') + QLatin1String(v.name));
    }
    return made;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    QStringList folders;
    int rounds = 3;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = qMax(1, args[++i].toInt());
        else
            folders.append(args[i]);
    }
    QTemporaryDir scratch;
    QStringList files = makeVariants(scratch.path());
    for (const QString &folder : std::as_const(folders)) {
        const QFileInfoList list = QDir(folder).entryInfoList(
            {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}, QDir::Files, QDir::Name);
        for (const QFileInfo &f : list)
            files.append(f.filePath());
    }

    const QSize box(66, 66);
    std::vector<double> whole;
    std::vector<double> kept;
    std::vector<double> production;
    qint64 bytesWhole = 0;
    qint64 bytesKept = 0;
    int tested = 0;
    int identical = 0;
    int largestDifference = 0;
    for (const QString &path : std::as_const(files)) {
        const QByteArray data = readAll(path);
        if (!isProgressive(data))
            continue;
        ++tested;
        const tavrin::Picture thumb = tavrin::LoadPictureForBox(path, box);
        const QImage reference = tavrin::fixtures::qtJpegThumbnail(data, box);
        const QImage ours = thumb.image().convertToFormat(reference.format());
        const bool same = ours == reference;
        identical += same ? 1 : 0;
        int largest = 0;
        qint64 sum = 0;
        if (ours.size() == reference.size()) {
            const QImage a = ours.convertToFormat(QImage::Format_RGB32);
            const QImage b = reference.convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < a.height(); ++y) {
                const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
                const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
                for (int x = 0; x < a.width(); ++x)
                    for (int shift : {0, 8, 16}) {
                        const int d =
                            std::abs(int((p[x] >> shift) & 255) - int((q[x] >> shift) & 255));
                        largest = std::max(largest, d);
                        sum += d;
                    }
            }
        } else {
            largest = 255;
        }
        largestDifference = std::max(largestDifference, largest);
        const QSize stored = thumb.size();
        const bool eighth =
            stored.width() >= 8 * reference.width() && stored.height() >= 8 * reference.height();
        const QByteArray scans = eighth ? tavrin::decode::jpegScansForEighth(data) : QByteArray();
        const bool fromDc = eighth && !tavrin::decode::jpegEighthFromDc(data).isNull();
        const qint64 given = scans.isEmpty() ? data.size() : scans.size();
        if (!same || tested <= 8)
            std::printf("  %-28s %s; scan selection %5.1f%% of the bytes; against the whole "
                        "file: %s (largest %d, mean %.2f)\n",
                        qPrintable(QFileInfo(path).fileName()), fromDc ? "DC scans" : "libjpeg",
                        100.0 * double(given) / double(data.size()), same ? "identical" : "differs",
                        largest, double(sum) / std::max(1.0, 3.0 * ours.width() * ours.height()));
        std::vector<double> a;
        std::vector<double> b;
        std::vector<double> c;
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            t.start();
            (void)tavrin::fixtures::qtJpegThumbnail(data, box);
            a.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            (void)tavrin::fixtures::qtJpegThumbnail(tavrin::decode::jpegScansForEighth(data), box);
            b.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            (void)tavrin::decodePicture(data, path, box);
            c.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        whole.push_back(median(a));
        if (!scans.isEmpty())
            kept.push_back(median(b));
        production.push_back(median(c));
        bytesWhole += data.size();
        bytesKept += given;
    }
    if (tested == 0) {
        std::printf("no progressive JPEG found\n");
        return 1;
    }
    std::printf("%d progressive JPEGs, %d thumbnails identical to the whole file's, largest "
                "difference of a channel %d\n",
                tested, identical, largestDifference);
    std::printf("  bytes of the scan selection: %.1f%% of the files\n",
                100.0 * double(bytesKept) / double(bytesWhole));
    std::printf("  median per file: Qt's reader, whole file %.1f ms; Qt's reader, selected scans "
                "%.1f ms; the thumbnail decode %.1f ms\n",
                median(whole), median(kept), median(production));
    return 0;
}
