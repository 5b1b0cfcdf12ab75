// A load's worker, for files whose thumbnails are all in the disk cache: per file the file's
// identity (its stat), the entry read, checked and scaled to the box, the thumbnail drawn in
// its box, as ThumbPipeline's workers do it, on one thread of its own, every file of the
// folder in turn. The thumbnails a round makes are kept until its end, as the window keeps
// them, and the cache's kept thumbnails are forgotten before each round, so that every round
// reads every entry from the disk.
//
//   bench_cachehits <folder> [--rounds 9]
//
// The cache home is a temporary folder, filled by a first pass (not timed). Prints every
// round's wall and thread processor time a file, then their medians.

#include "benchstats.h"
#include "picture/picture.h"
#include "platform/fs.h"
#include "thumbnails/thumbcache.h"
#include "thumbnails/thumbdrawing.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args[0].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: %s <folder> [--rounds 9]\n", argv[0]);
        return 64;
    }
    const QString folder = QFileInfo(args.takeFirst()).absoluteFilePath();
    int rounds = 9;
    if (args.size() >= 2 && args[0] == QLatin1String("--rounds"))
        rounds = qMax(1, args[1].toInt());

    QStringList files;
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name))
        files.append(folder + QLatin1Char('/') + name);
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tpv-cachehits-XXXXXX"));
    if (!home.isValid() || files.isEmpty())
        return 1;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()));
    qputenv(tavrin::ThumbCache::kSwitchVariable, "on");
    auto &cache = tavrin::ThumbCache::instance();
    const QSize fit(66, 66);
    const tavrin::ThumbLook look {QColor(240, 240, 240), QColor(255, 255, 255), 1.0};
    cache.reset();
    for (const QString &f : files) {
        try {
            cache.loadForBox(f, fit);
        } catch (...) { }
    }

    std::vector<double> walls, cpus;
    for (int round = 0; round < rounds; ++round) {
        cache.reset();
        double wall = 0, cpu = 0;
        int made = 0;
        std::thread worker([&] {
            std::vector<tavrin::Picture> kept;
            kept.reserve(size_t(files.size()));
            QElapsedTimer t;
            t.start();
            const double c0 = threadCpuMs();
            for (const QString &f : files) {
                const tavrin::FileIdentity id = tavrin::FileIdentity::of(f);
                try {
                    kept.push_back(tavrin::createThumbPic(cache.loadForBox(f, fit, id), look));
                } catch (...) { }
            }
            cpu = threadCpuMs() - c0;
            wall = double(t.nsecsElapsed()) / 1e6;
            made = int(kept.size());
        });
        worker.join();
        const int hits = cache.counts().diskHits;
        const int boxHits = cache.counts().boxHits;
        const double n = double(files.size());
        std::printf("round %d: %d thumbnails, %d from the disk (%d from the box's pixels); a "
                    "file: wall %.1f us, processor %.1f us\n",
                    round + 1, made, hits, boxHits, wall * 1e3 / n, cpu * 1e3 / n);
        walls.push_back(wall * 1e3 / n);
        cpus.push_back(cpu * 1e3 / n);
    }
    std::printf("median a file: wall %.1f us, processor %.1f us (%lld files)\n",
                tavrin::bench::median(walls), tavrin::bench::median(cpus), qlonglong(files.size()));
    return 0;
}
