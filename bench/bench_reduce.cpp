// Where a thumbnail of a picture that is decoded whole (PNG, BMP, GIF) spends its time, and
// what the reduction in steps of two saves: for generated pictures of each variant, interleaved
// round by round,
//   before  Qt's reader asked for the reduced size (a whole decode, then Qt's smooth scale from
//           full size, which keeps an indexed picture indexed and point-samples it);
//   after   the program's thumbnail decode (decodePicture for a 66 x 66 box);
// and the parts: the whole decode alone, its conversion to 32 bits, Qt's smooth scale of the
// 32-bit picture from full size, and the program's reduction (reduceForBox) of the decoded one.
// Last, how far the thumbnails are from the smooth reduction of the 32-bit picture at full size
// (maximum and mean level difference, premultiplied channels).
//
//   bench_reduce [--rounds <n>] [--width <w>] [--height <h>] [--one-thread] [--ab]
//
// Medians over n rounds (default 9) after one warm-up round. Qt's smooth scale of a large
// picture spreads over Qt's global thread pool; --one-thread limits that pool to one thread,
// which is what each decode gets while the browser's workers keep every core busy. --ab runs
// only the two whole paths, before and after, in turn (the parts are left out of the table).

#include "benchstats.h"
#include "picture/decode.h"
#include "picture/picture.h"
#include "support/pictures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QImageWriter>
#include <QThreadPool>

#ifdef TPV_BENCH_LIBPNG
#include <png.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

const QSize kBox(66, 66);

using tavrin::fixtures::Difference;
using tavrin::fixtures::difference;
using tavrin::fixtures::photoLike;

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("cannot encode: %s", qPrintable(writer.errorString()));
    return bytes;
}

QImage readWhole(const QByteArray &data, const char *format, QSize scaled = QSize())
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAllocationLimit(1024);
    if (scaled.isValid())
        reader.setScaledSize(scaled);
    return reader.read();
}

#ifdef TPV_BENCH_LIBPNG
// libpng's own decode from memory, row by row into one row's buffer, with the transformations
// Qt asks for (8 bits a channel, 32-bit pixels): the floor for any PNG decode.
void libpngDecode(const QByteArray &data)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.constData(), size_t(data.size())))
        qFatal("libpng: %s", image.message);
    image.format = PNG_FORMAT_BGRA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        qFatal("libpng: %s", image.message);
}
#endif

using tavrin::bench::median;

struct Case
{
    const char *name;
    std::function<void()> run;
    std::vector<double> ms;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    int rounds = 9;
    bool abOnly = false;
    QSize size(4000, 3000);
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--ab")) {
            abOnly = true;
            continue;
        }
        if (args[i] == QLatin1String("--one-thread")) {
            QThreadPool::globalInstance()->setMaxThreadCount(1);
            continue;
        }
        if (i + 1 >= args.size())
            break;
        if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--width"))
            size.setWidth(std::max(1, args[i + 1].toInt()));
        else if (args[i] == QLatin1String("--height"))
            size.setHeight(std::max(1, args[i + 1].toInt()));
        ++i;
    }

    struct Picture
    {
        const char *name;
        const char *format;
        QImage image;
    };
    const QImage photo = photoLike(size, false);
    std::vector<Picture> pictures = {
        {"png 24-bit", "png", photo},
        {"png 32-bit alpha", "png", photoLike(size, true)},
        {"png 8-bit palette", "png",
         photo.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither)},
        {"bmp 24-bit", "bmp", photo.convertToFormat(QImage::Format_RGB888)},
        {"bmp 8-bit palette", "bmp",
         photo.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither)},
    };
    std::printf("%d x %d pictures for a %d x %d box, %d rounds, medians in ms, Qt's pool %d "
                "thread(s)\n\n",
                size.width(), size.height(), kBox.width(), kBox.height(), rounds,
                QThreadPool::globalInstance()->maxThreadCount());
    std::printf("%-18s %8s %8s %6s | %8s %8s %8s %8s | %-14s %-14s\n", "picture", "before", "after",
                "ratio", "decode", "to32", "qtsmooth", "reduce", "before vs ref", "after vs ref");
    for (const Picture &p : pictures) {
        const QByteArray data = encode(p.image, p.format);
        const QString name = QStringLiteral("x.") + QLatin1String(p.format);
        const QSize target = tavrin::decode::reducedSize(p.image.size(), kBox);
        const QImage decoded = readWhole(data, p.format);
        const QImage::Format f32 =
            decoded.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
        const QImage full32 = decoded.convertToFormat(f32);
        QImage before, after;
        std::vector<Case> cases = {
            {"before", [&] { before = readWhole(data, p.format, target); }, {}},
            {"after", [&] { after = tavrin::decodePicture(data, name, kBox).image(); }, {}},
            {"decode", [&] { (void)readWhole(data, p.format); }, {}},
            {"to32", [&] { (void)decoded.convertToFormat(f32); }, {}},
            {"qtsmooth",
             [&] { (void)full32.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); },
             {}},
            {"reduce", [&] { (void)tavrin::decode::reduceForBox(decoded, target); }, {}},
        };
#ifdef TPV_BENCH_LIBPNG
        if (std::strcmp(p.format, "png") == 0)
            cases.push_back({"libpng", [&] { libpngDecode(data); }, {}});
#endif
        if (abOnly)
            cases.resize(2);
        for (int r = -1; r < rounds; ++r) {
            for (Case &c : cases) {
                QElapsedTimer t;
                t.start();
                c.run();
                if (r >= 0)
                    c.ms.push_back(t.nsecsElapsed() / 1e6);
            }
        }
        const QImage reference =
            full32.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const Difference db = difference(before, reference);
        const Difference da = difference(after, reference);
        const double b = median(cases[0].ms), a = median(cases[1].ms);
        auto part = [&](size_t i) {
            return i < cases.size() ? median(cases[i].ms) : 0.0;
        };
        if (cases.size() > 6)
            std::printf("%-18s libpng's own decode (simplified API, 32-bit rows): %.1f ms\n", "",
                        part(6));
        std::printf("%-18s %8.1f %8.1f %6.2f | %8.1f %8.1f %8.1f %8.1f | max %3d mean %5.2f "
                    "max %3d mean %5.2f\n",
                    p.name, b, a, a / b, part(2), part(3), part(4), part(5), db.max, db.mean,
                    da.max, da.mean);
    }
    return 0;
}
