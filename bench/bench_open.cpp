// How long the program takes from its start to the picture it was given on the screen, for the
// same 12-megapixel photo alone in its folder, among 300 photos of 12 megapixels, and among
// 3000 small pictures; and how long the viewer's event loop is kept waiting while the folder's
// thumbnails load behind it.
//
//   bench_open <work-folder> <photos-12mp-folder> [--rounds N]
//
// <photos-12mp-folder> is the photos-12mp set of gen_photos.sh; the folder alone and the 3000
// small pictures are made once in <work-folder>. Every start is a process of its own with a
// thumbnail cache folder of its own, empty (a cold cache), and the cases take turns round by
// round, each round in another order. A start runs the browser as the program does, handed the
// picture as the command line hands it, with the scripted seam (which would answer a box at
// once, and counts them: none is expected). The picture is on the screen when the viewer's
// picture has been painted. From then on a timer of 5 ms beside the viewer measures how late
// each of its ticks comes until the thumbnails have all loaded; then the viewer is closed.
// Runs offscreen unless QT_QPA_PLATFORM says otherwise (under xvfb-run with DISPLAY set it
// can run on an X screen: QT_QPA_PLATFORM=xcb).

#include "benchstats.h"
#include "browser/frmthumb.h"
#include "controls/picturebox.h"
#include "picture/picture.h"
#include "platform/desktop.h"
#include "platform/scripteddesktop.h"
#include "viewer/frmview.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include <time.h>

namespace {

constexpr int kTick = 5; // ms
// Upper bounds of the lateness buckets, ms; the last bucket is everything above.
constexpr std::array<int, 5> kBuckets = {5, 10, 20, 50, 100};

struct One
{
    double shownMs = -1;
    double loadMs = -1; // from the start to the last thumbnail
    double maxLateMs = 0;
    // The most processor time the window's thread itself spent between two ticks: what the
    // program kept its loop busy with, as opposed to waiting for a processor on a busy machine.
    double maxBusyMs = 0;
    std::array<int, kBuckets.size() + 1> histogram {};
    int boxes = 0;
    int thumbs = 0;
};

double threadCpuMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One start of the program on the picture; prints its figures on one line.
int runOne(int argc, char **argv, const QElapsedTimer &started)
{
    QApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    tavrin::ScriptedDesktop &desktop = tavrin::installScriptedDesktop();
    const QString picture = QString::fromLocal8Bit(argv[2]);

    One one;
    tavrin::frmThumb browser;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(kTick);
    QElapsedTimer sinceTick;
    double cpuAtTick = 0;
    QPointer<tavrin::frmView> view;

    struct PaintWatch : QObject
    {
        std::function<void(QObject *)> onPaint;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && onPaint)
                onPaint(watched);
            return false;
        }
    } watch;
    watch.onPaint = [&](QObject *watched) {
        if (one.shownMs >= 0 || watched->objectName() != QLatin1String("picView"))
            return;
        auto *v = qobject_cast<tavrin::frmView *>(static_cast<QWidget *>(watched)->window());
        if (!v)
            return;
        one.shownMs = double(started.nsecsElapsed()) / 1e6;
        view = v;
        sinceTick.start();
        cpuAtTick = threadCpuMs();
        ticks.start();
    };
    app.installEventFilter(&watch);

    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const double late = double(sinceTick.nsecsElapsed()) / 1e6 - kTick;
        sinceTick.start();
        const double cpu = threadCpuMs();
        one.maxLateMs = std::max(one.maxLateMs, late);
        one.maxBusyMs = std::max(one.maxBusyMs, cpu - cpuAtTick);
        cpuAtTick = cpu;
        size_t b = 0;
        while (b < kBuckets.size() && late > kBuckets[b])
            ++b;
        ++one.histogram[b];
        if (!browser.isLoading() && browser.loadDone()) {
            one.loadMs = double(started.nsecsElapsed()) / 1e6;
            ticks.stop();
            if (view)
                view->cmdClose->click();
        }
    });

    browser.show();
    QTimer::singleShot(0, &browser, [&] {
        browser.openPath(picture);
        one.thumbs = browser.thumbCount();
        one.boxes = int(desktop.boxes.size());
        app.quit();
    });
    app.exec();
    std::printf("shown_ms %.1f load_ms %.1f max_late_ms %.1f busy_ms %.1f boxes %d thumbs %d hist",
                one.shownMs, one.loadMs, one.maxLateMs, one.maxBusyMs, one.boxes, one.thumbs);
    for (int n : one.histogram)
        std::printf(" %d", n);
    std::printf("\n");
    return one.shownMs >= 0 ? 0 : 1;
}

// count small pictures (320 x 240 JPEGs of noise over a gradient) in folder, made once.
bool makeSmall(const QString &folder, int count)
{
    const QString stamp = folder + QStringLiteral("/.complete");
    if (QFile::exists(stamp))
        return true;
    QDir().mkpath(folder);
    QRandomGenerator rng(7);
    for (int i = 0; i < count; ++i) {
        QImage img(320, 240, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                const int n = int(rng.bounded(40));
                row[x] = qRgb((x + i) % 256, (y * 2 + n) % 256, (i * 7 + n) % 256);
            }
        }
        QImageWriter w(folder + QStringLiteral("/s%1.jpg").arg(i, 4, 10, QLatin1Char('0')), "jpg");
        w.setQuality(85);
        if (!w.write(img))
            return false;
    }
    QFile f(stamp);
    return f.open(QIODevice::WriteOnly) && f.write("3000 small\n") > 0;
}

bool copyInto(const QString &file, const QString &target)
{
    if (QFile::exists(target))
        return true;
    QDir().mkpath(QFileInfo(target).path());
    return QFile::copy(file, target);
}

using tavrin::bench::median;

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer started;
    started.start();
    if (argc >= 3 && QByteArray(argv[1]) == "--one") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return runOne(argc, argv, started);
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <work-folder> <photos-12mp-folder> [--rounds N]\n",
                     argv[0]);
        return 64;
    }
    QCoreApplication core(argc, argv);
    const QString work = QString::fromLocal8Bit(argv[1]);
    const QString photos = QString::fromLocal8Bit(argv[2]);
    int rounds = 7;
    for (int i = 3; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--rounds")
            rounds = std::max(1, QByteArray(argv[i + 1]).toInt());
    }
    const QString photo = photos + QStringLiteral("/photo0150.jpg");
    if (!QFile::exists(photo)) {
        std::fprintf(stderr, "%s: no %s (make it with gen_photos.sh ... photos-12mp)\n", argv[0],
                     qPrintable(photo));
        return 1;
    }
    const QString alone = work + QStringLiteral("/alone/photo0150.jpg");
    const QString small = work + QStringLiteral("/small-3000");
    const QString amongSmall = small + QStringLiteral("/s1500-photo.jpg");
    if (!copyInto(photo, alone) || !makeSmall(small, 3000) || !copyInto(photo, amongSmall)) {
        std::fprintf(stderr, "%s: cannot make the folders in %s\n", argv[0], qPrintable(work));
        return 1;
    }

    struct Case
    {
        const char *name = "";
        QString picture;
        std::vector<double> shown, load, late, busy;
        int boxes = 0;
        std::array<int, kBuckets.size() + 1> histogram {};
    };
    std::vector<Case> cases(3);
    cases[0].name = "alone";
    cases[0].picture = alone;
    cases[1].name = "300x12MP";
    cases[1].picture = photo;
    cases[2].name = "3000 small";
    cases[2].picture = amongSmall;

    std::printf("round  case        shown ms  thumbs loaded ms  max late ms (busy)\n");
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < cases.size(); ++k) {
            Case &c = cases[(k + size_t(r)) % cases.size()];
            QTemporaryDir cache; // a cold thumbnail cache for every start
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
            env.remove(QStringLiteral("TAVRIN_THUMBNAIL_CACHE"));
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one"), c.picture});
            if (!p.waitForFinished(600000) || p.exitCode() != 0) {
                std::fprintf(stderr, "a start on %s failed\n", qPrintable(c.picture));
                return 1;
            }
            const QList<QByteArray> f = p.readAllStandardOutput().simplified().split(' ');
            std::map<QByteArray, double> v;
            for (qsizetype i = 0; i + 1 < f.size() && f[i] != "hist"; i += 2)
                v[f[i]] = f[i + 1].toDouble();
            const qsizetype h = f.indexOf("hist");
            for (size_t b = 0; h >= 0 && b < c.histogram.size() && h + 1 + qsizetype(b) < f.size();
                 ++b)
                c.histogram[b] += f[h + 1 + qsizetype(b)].toInt();
            c.shown.push_back(v["shown_ms"]);
            c.load.push_back(v["load_ms"]);
            c.late.push_back(v["max_late_ms"]);
            c.busy.push_back(v["busy_ms"]);
            c.boxes += int(v["boxes"]);
            std::printf("%5d  %-10s %9.1f  %6d %9.1f  %11.1f (%.1f)\n", r + 1, c.name,
                        v["shown_ms"], int(v["thumbs"]), v["load_ms"], v["max_late_ms"],
                        v["busy_ms"]);
            std::fflush(stdout);
        }
    }

    std::printf("\nmedians of %d rounds (cores: %d)\n", rounds, QThread::idealThreadCount());
    std::printf("case        shown ms  ratio to alone  loaded ms  max late ms (median, worst)  "
                "its busy ms (worst)  boxes\n");
    const double base = median(cases[0].shown);
    for (const Case &c : cases) {
        std::printf("%-10s %9.1f  %14.2f  %9.1f  %11.1f %6.1f  %19.1f  %5d\n", c.name,
                    median(c.shown), median(c.shown) / base, median(c.load), median(c.late),
                    *std::max_element(c.late.begin(), c.late.end()),
                    *std::max_element(c.busy.begin(), c.busy.end()), c.boxes);
    }
    std::printf("\nlateness of the viewer's %d ms ticks while the thumbnails load, all rounds:\n",
                kTick);
    std::printf("case        ");
    for (int b : kBuckets)
        std::printf(" <=%-4d", b);
    std::printf(" >%d ms\n", kBuckets.back());
    for (const Case &c : cases) {
        std::printf("%-10s  ", c.name);
        for (int n : c.histogram)
            std::printf(" %6d", n);
        std::printf("\n");
    }
    return 0;
}
