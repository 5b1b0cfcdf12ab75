// Where a folder's thumbnail decodes spend their time, kind by kind: every picture of the
// folder decoded for a 66 x 66 box (LoadPictureForBox, as the browser's workers do), one after
// another on one thread, grouped by file name extension and JPEG kind (baseline, progressive).
//
//   bench_kinds <folder> [--rounds <n>]
//
// Each file is decoded n times (default 1) after one warm-up round; the table gives, per
// kind, the number of files, their mean size, the median decode and the share of the whole.

#include "picture/picture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

bool progressiveJpeg(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(1 << 16);
    // A start-of-frame marker for a progressive picture (SOF2) before the first scan.
    for (int i = 0; i + 1 < head.size(); ++i) {
        if (uchar(head[i]) != 0xFF)
            continue;
        const uchar m = uchar(head[i + 1]);
        if (m == 0xC2)
            return true;
        if (m == 0xC0 || m == 0xC1 || m == 0xDA)
            return false;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args[0].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: %s <folder> [--rounds <n>]\n", argv[0]);
        return 64;
    }
    const int rounds =
        args.size() >= 3 && args[1] == QLatin1String("--rounds") ? qMax(1, args[2].toInt()) : 1;
    const QFileInfoList files = QDir(args[0]).entryInfoList(QDir::Files, QDir::Name);

    struct Kind
    {
        std::vector<double> ms;
        qint64 bytes = 0;
    };
    std::map<QString, Kind> kinds;
    double total = 0;
    for (const QFileInfo &file : files) {
        QString kind = file.suffix().toLower();
        if (kind.startsWith(QLatin1String("jp")) || kind == QLatin1String("jfif"))
            kind = progressiveJpeg(file.filePath()) ? QStringLiteral("jpeg progressive")
                                                    : QStringLiteral("jpeg baseline");
        try {
            (void)tavrin::LoadPictureForBox(file.filePath(), QSize(66, 66));
        } catch (...) {
            kind += QStringLiteral(" (fails)");
        }
        QElapsedTimer t;
        t.start();
        for (int r = 0; r < rounds; ++r) {
            try {
                (void)tavrin::LoadPictureForBox(file.filePath(), QSize(66, 66));
            } catch (...) { }
        }
        const double ms = double(t.nsecsElapsed()) / 1e6 / rounds;
        Kind &k = kinds[kind];
        k.ms.push_back(ms);
        k.bytes += file.size();
        total += ms;
    }
    std::printf("%s: %d files, %.0f ms of thumbnail decoding on one thread\n",
                qPrintable(QDir(args[0]).absolutePath()), int(files.size()), total);
    std::printf("  %-22s %6s %10s %10s %7s\n", "kind", "files", "mean size", "median", "share");
    for (auto &[name, k] : kinds) {
        std::vector<double> v = k.ms;
        std::sort(v.begin(), v.end());
        double sum = 0;
        for (double x : v)
            sum += x;
        std::printf("  %-22s %6d %8.2f MB %7.1f ms %6.1f%%\n", qPrintable(name), int(v.size()),
                    double(k.bytes) / double(v.size()) / 1e6, v[v.size() / 2], 100.0 * sum / total);
    }
    return 0;
}
