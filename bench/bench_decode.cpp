// How much the thumbnail decode saves: a large baseline JPEG decoded at natural size (what
// the viewer does) against the reduced decode for a 66 x 66 thumbnail (what the browser
// does), with a few reference paths beside them, and the peak memory of each decode.
//
//   bench_decode [--runs N] [--width W --height H] [--quality Q] [picture.jpg]

#include "picture/picture.h"
#include "platform/fs.h"
#include "support/pictures.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#ifdef TPV_BENCH_LIBJPEG
#include <jpeglib.h>
#endif

using namespace tavrin;

namespace {

// Passed to each reduced decode in this bench. The pixel size that comes out is read back from a
// decoded picture, not assumed to be 66 x 66.
const QSize kThumbFit(66, 66);

// Every case leaves a trace here, so no decode can be left out as unused.
volatile int g_sink = 0;

// One case's times in milliseconds.
struct Stats
{
    double median = 0, min = 0, max = 0;
};

// Times each run by itself, so that a stray slow run shows in max without shifting the median
// much. Needs runs of at least 1: with no samples, front() and back() would read an empty vector.
// main clamps the option for this.
Stats measure(int runs, const std::function<void()> &run)
{
    run(); // warm-up: plugins loaded, caches filled
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    // An odd count has a middle sample, an even one averages the two around the middle: 15 runs
    // take ms[7], 4 runs take the mean of ms[1] and ms[2].
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    return {median, ms.front(), ms.back()};
}

// The writer fills bytes through the buffer. A failed encode ends the program in qFatal, so
// callers get no error to check.
QByteArray encodeJpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality); // baseline, not progressive or optimised
    if (!writer.write(image))
        qFatal("cannot encode the JPEG: %s", qPrintable(writer.errorString()));
    return bytes;
}

// Kilobytes of a field of /proc/self/status (VmRSS, VmHWM).
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // With the colon the whole field name has to match. A line such as "VmHWM:   51200 kB" then
    // loses its key and padding, and the part before the space gives 51200.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The rise of the resident set's high-water mark over one run, in MiB; -1 where the kernel
// does not let us reset the mark.
double peakMiB(const std::function<void()> &run)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    // QFile buffers what it is given, so closing makes sure the reset reaches the kernel before
    // the run and not after it.
    clear.close();
    // The present size is the base, so memory already resident does not count. Freed heap that is
    // still resident is in the base too, and a run that reuses it shows a smaller rise.
    const qint64 before = statusKiB("VmRSS");
    run();
    const qint64 peak = statusKiB("VmHWM");
    return before < 0 || peak < 0 ? -1 : (peak - before) / 1024.0;
}

#ifdef TPV_BENCH_LIBJPEG
// libjpeg's own 1/8-scale decode from memory: the floor for any scaled decode.
void libjpegEighth(const QByteArray &data)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    // The error handler has to be in place before the decoder is created, since creation can
    // already report an error. The standard handler exits the process on a fatal one, so there is
    // no failure path below.
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    // libjpeg reads from this memory without copying it, so data must stay alive until the decode
    // ends.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    // The scale goes between reading the header, which sets the defaults, and starting the decode,
    // which fixes the output size: 4000 x 3000 becomes 500 x 375.
    info.scale_num = 1;
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    std::vector<unsigned char> row(size_t(info.output_width) * size_t(info.output_components));
    JSAMPROW rows[1] = {row.data()};
    // Each call advances output_scanline and overwrites the same row, as only the time matters.
    // All rows must be read, or jpeg_finish_decompress reports an error.
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, rows, 1);
    g_sink = int(info.output_width);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initPictureServices(argv[0]);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Thumbnail (scaled) decode against full decode of a large JPEG."));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Timed runs per case (default 15)."),
                                        QStringLiteral("n"), QStringLiteral("15"));
    const QCommandLineOption widthOption(QStringLiteral("width"),
                                         QStringLiteral("Generated picture width (4000)."),
                                         QStringLiteral("px"), QStringLiteral("4000"));
    const QCommandLineOption heightOption(QStringLiteral("height"),
                                          QStringLiteral("Generated picture height (3000)."),
                                          QStringLiteral("px"), QStringLiteral("3000"));
    const QCommandLineOption qualityOption(QStringLiteral("quality"),
                                           QStringLiteral("Generated JPEG quality (90)."),
                                           QStringLiteral("q"), QStringLiteral("90"));
    parser.addOptions({runsOption, widthOption, heightOption, qualityOption});
    parser.addPositionalArgument(QStringLiteral("picture"),
                                 QStringLiteral("A JPEG to use instead of a generated one."));
    parser.process(app);
    // Text that is not a number converts to 0 and so becomes one run.
    const int runs = std::max(1, parser.value(runsOption).toInt());

    // Declared outside the branch below because its destructor deletes the folder, and the cases
    // that read from path need the generated file until the end.
    QTemporaryDir dir;
    QString path;
    if (!parser.positionalArguments().isEmpty()) {
        path = parser.positionalArguments().constFirst();
    } else {
        const QSize size(parser.value(widthOption).toInt(), parser.value(heightOption).toInt());
        path = dir.filePath(QStringLiteral("bench.jpg"));
        std::printf("Generating a %d x %d baseline JPEG...\n", size.width(), size.height());
        writeFileAtomically(
            path,
            encodeJpeg(tavrin::fixtures::photoLike(size), parser.value(qualityOption).toInt()));
    }
    // Held for all the from-memory cases, whose times therefore leave out reading the file.
    const QByteArray bytes = readFileBytes(path, kMaxFileBytes);

    // Peak memory first, in a process that has decoded nothing large yet (so no freed heap
    // is there to be reused unseen), after a tiny decode has loaded the JPEG plugin.
    QImage tiny(16, 16, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    g_sink = decodePicture(encodeJpeg(tiny, 90), QStringLiteral("tiny.jpg")).width();
    // The thumbnail goes before the full decode, whose freed memory could otherwise hide the
    // smaller rise.
    const double thumbPeak =
        peakMiB([&] { g_sink = decodePicture(bytes, path, kThumbFit).width(); });
    const double fullPeak = peakMiB([&] { g_sink = decodePicture(bytes, path).width(); });

    // Made after both peak measurements, so that its pixels are in neither. Its width() and
    // height() are the picture's own size, while image() holds the reduced pixels.
    const Picture probe = decodePicture(bytes, path, kThumbFit);
    std::printf("Picture: %d x %d, %.2f MiB; thumbnail pixels %d x %d; %d runs per case\n\n",
                probe.width(), probe.height(), bytes.size() / 1048576.0, probe.image().width(),
                probe.image().height(), runs);

    struct Case
    {
        const char *name;
        std::function<void()> run;
    };
    const QSize thumbSize = probe.image().size();
    // Order matters: the summary takes the full decode from index 0, the scaled decode from index
    // 1 and libjpeg's, when built in, from the end.
    std::vector<Case> cases = {
        {"full decode (viewer), from memory",
         [&] {
             g_sink = decodePicture(bytes, path).width();
         }},
        {"thumbnail, scaled decode from memory",
         [&] {
             g_sink = decodePicture(bytes, path, kThumbFit).width();
         }},
        {"thumbnail, read file + scaled decode",
         [&] {
             g_sink = LoadPictureForBox(path, kThumbFit).width();
         }},
        {"thumbnail, Qt reading the file itself",
         [&] {
             QImageReader reader(path, "jpeg");
             // The same output size as the bench's own reduced decode, set before read() so that
             // the reader can reduce while decoding.
             reader.setScaledSize(thumbSize);
             g_sink = reader.read().width();
         }},
        {"thumbnail, full decode then smooth scale",
         [&] {
             g_sink = decodePicture(bytes, path)
                          .image()
                          .scaled(thumbSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .width();
         }},
#ifdef TPV_BENCH_LIBJPEG
        {"reference: libjpeg's own 1/8 decode",
         [&] {
             libjpegEighth(bytes);
         }},
#endif
    };

    std::printf("%-42s %10s %10s %10s %9s\n", "case", "median ms", "min ms", "max ms", "vs full");
    std::vector<Stats> results;
    for (const Case &c : cases) {
        results.push_back(measure(runs, c.run));
        const Stats &s = results.back();
        // The first row compares the full decode with itself and prints 1.000x; below 1 is faster.
        std::printf("%-42s %10.2f %10.2f %10.2f %8.3fx\n", c.name, s.median, s.min, s.max,
                    s.median / results.front().median);
    }

    // The two figures are inverses: medians of 100 ms and 20 ms print 0.200 and 5.0.
    std::printf("\nScaled thumbnail decode / full decode (median): %.3f (%.1f times faster)\n",
                results[1].median / results[0].median, results[0].median / results[1].median);
#ifdef TPV_BENCH_LIBJPEG
    std::printf("Scaled thumbnail decode / libjpeg 1/8 decode (median): %.3f\n",
                results[1].median / results.back().median);
#endif

    // One missing figure drops the whole memory report.
    if (thumbPeak < 0 || fullPeak < 0) {
        std::printf("\nPeak memory: not measurable here (/proc/self/clear_refs)\n");
    } else {
        std::printf("\nPeak resident memory added by one decode:\n");
        std::printf("  thumbnail, scaled decode: %8.1f MiB\n", thumbPeak);
        // Four bytes a pixel: 4000 x 3000 gives 45.8 MiB. The product is taken in double, so a
        // huge picture cannot overflow int.
        std::printf("  full decode:              %8.1f MiB (32-bit pixels: %.1f MiB)\n", fullPeak,
                    probe.width() * double(probe.height()) * 4 / 1048576.0);
    }
    return 0;
}
