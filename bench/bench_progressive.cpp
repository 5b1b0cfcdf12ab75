// What a progressive JPEG's thumbnail costs from the whole file, and what it costs from only
// the scans that the 1/8 scaled decode uses (decode::jpegScansForEighth, which the thumbnail
// decode uses for a progressive JPEG reduced by 8 or more).
//
// At 1/8 scale libjpeg computes each full-resolution component (the luminance of a 4:2:0
// picture) from the DC coefficient of its blocks alone; its AC scans, most of a progressive
// file, are decoded into the coefficient buffer and never used. Components stored at less than
// full resolution are scaled by a larger inverse DCT that uses some AC coefficients, so all of
// their scans are kept. One detail keeps the result exact: libjpeg's block smoothing, on by
// default for progressive pictures, also interpolates the DC values of a component that has no
// AC data at all. Each dropped component therefore gets one tiny scan of all its AC
// coefficients, all zero (a few run-of-zero-blocks codes): libjpeg then holds every
// coefficient as known, uses the DC values as they are and skips the smoothing pass. The
// output is bit for bit the thumbnail of the whole file.
//
//   bench_progressive <folder> ... [--rounds <n>]
//
// For every progressive JPEG in the folders (and a few made here: 4:4:4, 4:2:2, grey, restart
// intervals, odd sizes): the thumbnail that Qt's reader makes from the whole file with the
// settings of the thumbnail decode, and the one LoadPictureForBox makes; whether the two are
// identical, the bytes the scan selection keeps, and the median times.

#include "platform/decode.h"
#include "platform/picture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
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

// What Qt's reader makes of the whole file with the settings of the thumbnail decode.
QImage wholeFileThumbnail(const QByteArray &bytes, QSize box)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize natural = turned ? stored.transposed() : stored;
    const QSize target = tavrin::decode::reducedSize(natural, box);
    if (target != natural)
        reader.setScaledSize(turned ? target.transposed() : target);
    return reader.read();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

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
    qint64 bytesWhole = 0;
    qint64 bytesKept = 0;
    int tested = 0;
    int identical = 0;
    for (const QString &path : std::as_const(files)) {
        const QByteArray data = readAll(path);
        if (!isProgressive(data))
            continue;
        ++tested;
        const tavrin::Picture production = tavrin::LoadPictureForBox(path, box);
        const QImage reference = wholeFileThumbnail(data, box);
        const bool same = production.image() == reference;
        identical += same ? 1 : 0;
        // What the decode is given: the kept scans when the picture is reduced by 8 or more.
        const QSize stored = production.size();
        const bool eighth =
            stored.width() >= 8 * reference.width() && stored.height() >= 8 * reference.height();
        const QByteArray scans = eighth ? tavrin::decode::jpegScansForEighth(data) : QByteArray();
        const qint64 given = scans.isEmpty() ? data.size() : scans.size();
        if (!same || tested <= 8)
            std::printf("  %-40s %5.1f%% of the bytes decoded, %s\n",
                        qPrintable(QFileInfo(path).fileName()),
                        100.0 * double(given) / double(data.size()),
                        same ? "identical" : "DIFFERENT");
        std::vector<double> a;
        std::vector<double> b;
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            t.start();
            (void)wholeFileThumbnail(data, box);
            a.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            (void)tavrin::decodePicture(data, path, box);
            b.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        whole.push_back(median(a));
        kept.push_back(median(b));
        bytesWhole += data.size();
        bytesKept += given;
    }
    if (tested == 0) {
        std::printf("no progressive JPEG found\n");
        return 1;
    }
    std::printf("%d progressive JPEGs, %d thumbnails identical to the whole file's\n", tested,
                identical);
    std::printf("  bytes decoded: %.1f%% of the files\n",
                100.0 * double(bytesKept) / double(bytesWhole));
    std::printf("  thumbnail by Qt's reader from the whole file: median %.1f ms; by the thumbnail "
                "decode (scan selection and its checks included): median %.1f ms\n",
                median(whole), median(kept));
    return identical == tested ? 0 : 1;
}
