// What the remembered thumbnails save, through the real browser window, on one folder of
// photographs (the 300 x 12-megapixel set of gen_photos.sh):
//
// 1. the re-list after Delete of one file, against the first load in the same process;
// 2. a second visit in a new process, from the disk cache the first visit wrote, against that
//    first visit; and the first visit against one with the disk cache off;
// 3. a visit whose thumbnails another program of the desktop made (normal and large, written
//    here with Qt's own PNG writer and the standard's fields), against the first visit.
//
//   bench_thumbcache <folder> [--rounds 5] [--cores all,2] [--scratch <dir>]
//
// Every load runs in a process of its own (this program again, offscreen, with the scripted
// seam) with a cache home of its own, so a first visit is a first visit. The runs are
// interleaved round by round, the core sets too (2: the first two of the cores this program
// may use, so that a run under taskset stays on its own cores), and the medians
// printed. Last, how close the thumbnails drawn from the disk cache are to those of a decode
// with the cache off, per channel over the first 30 files.

#include "benchstats.h"
#include "browser/frmthumb.h"
#include "controls/optionbutton.h"
#include "picture/picture.h"
#include "platform/desktop.h"
#include "platform/fileuri.h"
#include "platform/scripteddesktop.h"
#include "thumbnails/thumbcache.h"
#include "thumbnails/thumbpipeline.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kSwitch = tavrin::ThumbCache::kSwitchVariable;

// ---- One load, in this process

// Processor time of the whole process so far (all threads, user and system).
double processCpuMs()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Browses folder through the window; with deleteOne, then deletes the middle file through the
// Delete command and measures the re-list. Prints one line of key=value figures.
int runLoad(const QString &folder, bool deleteOne)
{
    auto &seam = tavrin::installScriptedDesktop();
    seam.folders.enqueue(folder);
    tavrin::frmThumb w;
    w.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    QElapsedTimer clock;
    QList<qint64> dones;
    seam.onBox = [&](const tavrin::ScriptedDesktop::Box &box) {
        if (box.text == QLatin1String("Done!"))
            dones.append(clock.nsecsElapsed());
    };
    double firstMs = -1, relistMs = -1, firstCpuMs = -1;
    int firstCount = 0;
    tavrin::ThumbCache::Counts afterFirst;
    double cpu0 = 0;
    QTimer::singleShot(0, &w, [&] {
        cpu0 = processCpuMs();
        clock.start();
        w.mnuOpen_Click();
        firstMs = dones.isEmpty() ? -1 : double(dones.first()) / 1e6;
        firstCpuMs = processCpuMs() - cpu0;
        firstCount = w.thumbCount();
        afterFirst = tavrin::ThumbCache::instance().counts();
        if (deleteOne && w.thumbCount() > 1) {
            w.optThumb_Click(w.thumbCount() / 2);
            seam.answers.enqueue(tavrin::MsgAnswer::Yes);
            const qint64 start = clock.nsecsElapsed();
            w.findChild<QAction *>(QStringLiteral("mnuDelete"))->trigger();
            if (dones.size() >= 2)
                relistMs = double(dones.at(1) - start) / 1e6;
        }
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    const tavrin::ThumbCache::Counts c = tavrin::ThumbCache::instance().counts();
    std::printf("thumbs=%d workers=%d first_ms=%.1f cpu_ms=%.1f relist_ms=%.1f decodes=%d "
                "disk_hits=%d written=%d relist_decodes=%d relist_memory_hits=%d\n",
                firstCount, tavrin::ThumbPipeline::workerCount(), firstMs, firstCpuMs, relistMs,
                afterFirst.decodes, afterFirst.diskHits, afterFirst.written,
                c.decodes - afterFirst.decodes, c.memoryHits - afterFirst.memoryHits);
    std::fflush(stdout);
    return firstMs >= 0 ? 0 : 1;
}

// ---- The driver

struct Figures
{
    std::map<QString, double> values;
};

using tavrin::bench::median;

// Runs one load in a new process and returns its figures.
Figures child(const QString &cores, const QString &folder, bool deleteOne, const QString &cacheHome,
              bool cacheOn)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
    env.insert(QString::fromLatin1(kSwitch),
               cacheOn ? QStringLiteral("on") : QStringLiteral("off"));
    p.setProcessEnvironment(env);
    QStringList args = {QCoreApplication::applicationFilePath(), QStringLiteral("--load"), folder};
    if (deleteOne)
        args.append(QStringLiteral("--delete"));
    if (cores == QLatin1String("all")) {
        p.start(args.takeFirst(), args);
    } else {
        QStringList cpus;
        cpu_set_t mine;
        CPU_ZERO(&mine);
        if (sched_getaffinity(0, sizeof mine, &mine) == 0) {
            for (int i = 0; i < CPU_SETSIZE && cpus.size() < cores.toInt(); ++i) {
                if (CPU_ISSET(i, &mine))
                    cpus.append(QString::number(i));
            }
        }
        p.start(QStringLiteral("taskset"),
                QStringList {QStringLiteral("-c"), cpus.join(',')} + args);
    }
    p.waitForFinished(-1);
    Figures f;
    const QList<QByteArray> words = p.readAllStandardOutput().trimmed().split(' ');
    for (const QByteArray &word : words) {
        const QList<QByteArray> kv = word.split('=');
        if (kv.size() == 2)
            f.values[QString::fromLatin1(kv[0])] = kv[1].toDouble();
    }
    if (p.exitCode() != 0 || f.values.empty())
        std::fprintf(stderr, "a load failed: %s\n", p.readAllStandardError().constData());
    return f;
}

// A copy of folder made of hard links, for a run that deletes one of them.
QString linkedCopy(const QString &folder, const QString &where)
{
    QDir().mkpath(where);
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files);
    for (const QString &name : names)
        ::link(QFile::encodeName(folder + QLatin1Char('/') + name).constData(),
               QFile::encodeName(where + QLatin1Char('/') + name).constData());
    return where;
}

// The thumbnails another program would have made: normal and large, with the standard's
// fields, written by Qt's PNG writer.
void writeForeignCache(const QString &folder, const QString &cacheHome)
{
    const QString root = cacheHome + QStringLiteral("/thumbnails");
    for (const char *sub : {"", "/normal", "/large"}) {
        QDir().mkpath(root + QLatin1String(sub));
        ::chmod(QFile::encodeName(root + QLatin1String(sub)).constData(), 0700);
    }
    ::chmod(QFile::encodeName(cacheHome).constData(), 0700);
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files);
    QtConcurrent::blockingMap(names, [&](const QString &name) {
        const QString file = folder + QLatin1Char('/') + name;
        const tavrin::Picture p = tavrin::LoadPictureForBox(file, QSize(256, 256));
        const QByteArray uri = tavrin::fileUri(file);
        struct stat st;
        ::stat(QFile::encodeName(file).constData(), &st);
        for (int side : {128, 256}) {
            QImage t = p.image().scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            t.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(uri));
            t.setText(QStringLiteral("Thumb::MTime"), QString::number(qint64(st.st_mtime)));
            t.setText(QStringLiteral("Thumb::Size"), QString::number(qint64(st.st_size)));
            t.setText(QStringLiteral("Thumb::Image::Width"), QString::number(p.width()));
            t.setText(QStringLiteral("Thumb::Image::Height"), QString::number(p.height()));
            const QString entry = root
                + (side == 128 ? QStringLiteral("/normal/") : QStringLiteral("/large/"))
                + tavrin::ThumbCache::entryName(uri);
            QImageWriter(entry, "png").write(t);
            ::chmod(QFile::encodeName(entry).constData(), 0600);
        }
    });
}

// How close the thumbnails from the disk cache written in cacheHome are to a decode with the
// cache off, for the first files of folder.
void closeness(const QString &folder, const QString &cacheHome)
{
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files);
    const QSize fit(66, 66);
    int largest = 0;
    double meanSum = 0;
    int files = 0;
    for (const QString &name : names.mid(0, 30)) {
        const QString file = folder + QLatin1Char('/') + name;
        qputenv(kSwitch, "off");
        tavrin::ThumbCache::instance().reset();
        const tavrin::Picture direct = tavrin::ThumbCache::instance().loadForBox(file, fit);
        qputenv(kSwitch, "on");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome));
        tavrin::ThumbCache::instance().reset();
        const tavrin::Picture cached = tavrin::ThumbCache::instance().loadForBox(file, fit);
        if (tavrin::ThumbCache::instance().counts().diskHits != 1)
            continue;
        const QImage a = cached.image().convertToFormat(QImage::Format_RGB32);
        const QImage b = direct.image()
                             .scaled(a.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
        qint64 sum = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                for (int d : {qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)),
                              qAbs(qBlue(p) - qBlue(q))}) {
                    largest = qMax(largest, d);
                    sum += d;
                }
            }
        }
        meanSum += double(sum) / (3.0 * a.width() * a.height());
        ++files;
    }
    std::printf("\nfrom the disk cache against a decode with the cache off (%d files, per "
                "channel of the drawn pixels): largest difference %d levels, mean %.2f\n",
                files, largest, files ? meanSum / files : 0.0);
}

// Where a first visit's extra time goes, one file after another on this thread: the decode for
// the box, the decode for the 128 pixels of a normal thumbnail (alone, and reducing as far as
// for the box, as the cache asks for them), and the whole step of a worker
// with the disk cache on (decode, keep, write) and off; the files of folder whose names match
// pattern (*.jpg unless given).
void serial(const QString &folder, const QString &pattern, const QString &scratch)
{
    const QStringList names = QDir(folder).entryList({pattern}, QDir::Files);
    const QStringList files = [&] {
        QStringList f;
        for (const QString &n : names.mid(0, 40))
            f.append(folder + QLatin1Char('/') + n);
        return f;
    }();
    const bool parallel = qEnvironmentVariableIsSet("TPV_PARALLEL");
    const QStringList all = [&] {
        QStringList f;
        for (const QString &n : names)
            f.append(folder + QLatin1Char('/') + n);
        return f;
    }();
    auto time = [&](const std::function<void(const QString &)> &step) {
        QElapsedTimer t;
        t.start();
        if (parallel) {
            rusage u0 {}, u1 {};
            getrusage(RUSAGE_SELF, &u0);
            QtConcurrent::blockingMap(all, step);
            getrusage(RUSAGE_SELF, &u1);
            const double cpu = double(u1.ru_utime.tv_sec - u0.ru_utime.tv_sec) * 1e3
                + double(u1.ru_utime.tv_usec - u0.ru_utime.tv_usec) / 1e3;
            const double sys = double(u1.ru_stime.tv_sec - u0.ru_stime.tv_sec) * 1e3
                + double(u1.ru_stime.tv_usec - u0.ru_stime.tv_usec) / 1e3;
            std::printf("  [wall %.0f ms, user %.0f ms, sys %.0f ms]\n", t.nsecsElapsed() / 1e6,
                        cpu, sys);
            return double(t.nsecsElapsed()) / 1e6 / all.size();
        }
        for (const QString &f : files)
            step(f);
        return double(t.nsecsElapsed()) / 1e6 / files.size();
    };
    QTemporaryDir home(scratch + QStringLiteral("/tpv-serial-XXXXXX"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()));
    auto &cache = tavrin::ThumbCache::instance();
    for (int round = 0; round < 2; ++round) {
        const double box =
            time([](const QString &f) { tavrin::LoadPictureForBox(f, QSize(66, 66)); });
        const double normal =
            time([](const QString &f) { tavrin::LoadPictureForBox(f, QSize(128, 128)); });
        const double normalSteps = time(
            [](const QString &f) { tavrin::LoadPictureForBox(f, QSize(128, 128), QSize(66, 66)); });
        qputenv(kSwitch, "off");
        cache.reset();
        const double off = time([&](const QString &f) { cache.loadForBox(f, QSize(66, 66)); });
        qputenv(kSwitch, "on");
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        cache.reset();
        const double on = time([&](const QString &f) { cache.loadForBox(f, QSize(66, 66)); });
        cache.reset();
        const double hit = time([&](const QString &f) { cache.loadForBox(f, QSize(66, 66)); });
        std::printf("one thread, ms a file: decode for the box %.2f, for 128 pixels %.2f (with "
                    "the box's steps %.2f); worker step cache off %.2f, cache on (writing) %.2f, "
                    "from the disk cache %.2f\n",
                    box, normal, normalSteps, off, on, hit);
    }
    std::fflush(stdout);
}

int drive(const QString &folder, int rounds, const QStringList &coreSets, const QString &scratch)
{
    QTemporaryDir work(scratch + QStringLiteral("/tpv-thumbcache-XXXXXX"));
    if (!work.isValid())
        return 1;
    const QString foreign = work.filePath(QStringLiteral("foreign-cache"));
    std::printf("writing another program's thumbnails of %s ...\n", qPrintable(folder));
    std::fflush(stdout);
    writeForeignCache(folder, foreign);

    // Per core set, per measure, the figures of every round.
    std::map<QString, std::map<QString, std::vector<double>>> got;
    auto note = [&](const QString &cores, const QString &what, double v) {
        if (v >= 0)
            got[cores][what].push_back(v);
    };
    QString lastHome;
    for (int round = 0; round < rounds; ++round) {
        for (const QString &cores : coreSets) {
            std::printf("round %d, %s cores ...\n", round + 1, qPrintable(cores));
            std::fflush(stdout);
            // 1. The re-list after Delete.
            const QString base = work.filePath(QStringLiteral("r%1-%2").arg(round).arg(cores));
            const QString copy = linkedCopy(folder, base + QStringLiteral("/pictures"));
            const Figures r = child(cores, copy, true, base + QStringLiteral("/cache"), true);
            note(cores, QStringLiteral("relist first"),
                 r.values.count("first_ms") ? r.values.at("first_ms") : -1);
            note(cores, QStringLiteral("relist"),
                 r.values.count("relist_ms") ? r.values.at("relist_ms") : -1);
            if (r.values.count("relist_ms") && r.values.at("first_ms") > 0)
                note(cores, QStringLiteral("relist ratio"),
                     r.values.at("relist_ms") / r.values.at("first_ms"));
            note(cores, QStringLiteral("relist decodes"),
                 r.values.count("relist_decodes") ? r.values.at("relist_decodes") : -1);
            QDir(base).removeRecursively();

            // 2. First visit, second visit, and a visit with the disk cache off, the off one
            //    first in every other round.
            const QString home = base + QStringLiteral("-visits");
            Figures off, first, second;
            if (round % 2 == 0)
                off = child(cores, folder, false, home + QStringLiteral("-off"), false);
            first = child(cores, folder, false, home, true);
            second = child(cores, folder, false, home, true);
            if (round % 2 == 1)
                off = child(cores, folder, false, home + QStringLiteral("-off"), false);
            const double t0 = off.values.count("first_ms") ? off.values.at("first_ms") : -1;
            const double t1 = first.values.count("first_ms") ? first.values.at("first_ms") : -1;
            const double t2 = second.values.count("first_ms") ? second.values.at("first_ms") : -1;
            note(cores, QStringLiteral("cache off"), t0);
            note(cores, QStringLiteral("first visit"), t1);
            note(cores, QStringLiteral("second visit"), t2);
            if (t0 > 0 && t1 > 0 && t2 > 0) {
                note(cores, QStringLiteral("first / second"), t1 / t2);
                note(cores, QStringLiteral("first / off"), t1 / t0);
            }
            const double c0 = off.values.count("cpu_ms") ? off.values.at("cpu_ms") : -1;
            const double c1 = first.values.count("cpu_ms") ? first.values.at("cpu_ms") : -1;
            if (c0 > 0 && c1 > 0)
                note(cores, QStringLiteral("first / off, processor time"), c1 / c0);
            std::printf("  re-list %.0f of %.0f ms; cache off %.0f ms (%.0f ms processor), first "
                        "visit %.0f ms (%.0f ms processor), second visit %.0f ms\n",
                        r.values.count("relist_ms") ? r.values.at("relist_ms") : -1,
                        r.values.count("first_ms") ? r.values.at("first_ms") : -1, t0, c0, t1, c1,
                        t2);
            note(cores, QStringLiteral("second visit disk hits"),
                 second.values.count("disk_hits") ? second.values.at("disk_hits") : -1);

            // 3. From another program's thumbnails.
            const Figures f = child(cores, folder, false, foreign, true);
            const double t3 = f.values.count("first_ms") ? f.values.at("first_ms") : -1;
            note(cores, QStringLiteral("others' thumbnails"), t3);
            if (t1 > 0 && t3 > 0)
                note(cores, QStringLiteral("first / others'"), t1 / t3);
            note(cores, QStringLiteral("others' disk hits"),
                 f.values.count("disk_hits") ? f.values.at("disk_hits") : -1);
            if (!lastHome.isEmpty())
                QDir(lastHome).removeRecursively();
            QDir(home + QStringLiteral("-off")).removeRecursively();
            lastHome = home;
        }
    }

    std::printf("\n%s, %d rounds, medians (ms unless a ratio)\n", qPrintable(folder), rounds);
    for (const QString &cores : coreSets) {
        auto m = [&](const char *what) {
            return median(got[cores][QString::fromLatin1(what)]);
        };
        std::printf("\n%s cores:\n", qPrintable(cores));
        std::printf("  1. re-list after Delete: %.0f ms, first load %.0f ms, ratio %.3f "
                    "(goal at most 0.10); files decoded by the re-list: %.0f\n",
                    m("relist"), m("relist first"), m("relist ratio"), m("relist decodes"));
        std::printf("  2. first visit %.0f ms, second visit %.0f ms (%.0f from the disk cache), "
                    "first / second %.1f (goal at least 5)\n",
                    m("first visit"), m("second visit"), m("second visit disk hits"),
                    m("first / second"));
        std::printf("     first visit against the cache off (%.0f ms): %.3f (goal at most 1.03); "
                    "in processor time %.3f\n",
                    m("cache off"), m("first / off"), m("first / off, processor time"));
        std::printf("  3. from another program's thumbnails: %.0f ms (%.0f from them), first "
                    "visit / this %.1f\n",
                    m("others' thumbnails"), m("others' disk hits"), m("first / others'"));
    }
    if (!lastHome.isEmpty())
        closeness(folder, lastHome);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("--serial")) {
        serial(QFileInfo(args[1]).absoluteFilePath(),
               args.size() >= 3 ? args[2] : QStringLiteral("*.jpg"), QDir::tempPath());
        return 0;
    }
    if (args.size() >= 2 && args[0] == QLatin1String("--load"))
        return runLoad(QFileInfo(args[1]).absoluteFilePath(),
                       args.contains(QStringLiteral("--delete")));
    if (args.isEmpty() || args[0].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: %s <folder> [--rounds 5] [--cores all,2] [--scratch <dir>]\n",
                     argv[0]);
        return 64;
    }
    const QString folder = QFileInfo(args.takeFirst()).absoluteFilePath();
    int rounds = 5;
    QStringList cores = {QStringLiteral("all"), QStringLiteral("2")};
    QString scratch = QDir::tempPath();
    while (args.size() >= 2) {
        const QString key = args.takeFirst();
        const QString value = args.takeFirst();
        if (key == QLatin1String("--rounds"))
            rounds = qMax(1, value.toInt());
        else if (key == QLatin1String("--cores"))
            cores = value.split(QLatin1Char(','));
        else if (key == QLatin1String("--scratch"))
            scratch = value;
    }
    return drive(folder, rounds, cores, scratch);
}
