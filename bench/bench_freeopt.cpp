// What it costs to clear a large thumbnail grid: the unloading of every button but the first
// (freeOpt), which runs before each load and at the shut-down, yielding to the event loop
// before each removal. Folders of tiny generated pictures (3000, 12000 and 32767 by default)
// are loaded through the real window, offscreen with the scripted seam, each folder in a
// process of its own, the folders interleaved round by round. Each process runs a few pairs of
// loads of its folder, and then types Esc:
//
// - the listing of an empty folder, which clears the grid the pair before left;
// - a first load into that empty grid, from the chosen folder to "Done!";
// - a second load of the same folder, which first clears the first one's grid;
// - Esc over a full grid, until the shut-down has ended the program.
//
//   bench_freeopt [--counts 3000,12000,32767] [--rounds 3] [--pairs 3]
//   bench_freeopt --one <n> <folder> <empty folder> <pairs>   (one process, one JSON line)
//
// The table gives medians over all pairs of all rounds: the two loads, the median of the
// ratios second / first taken pair by pair, in time as a person waits and in the time the
// user-interface thread itself spent (which other processes on a busy machine disturb less),
// the clearing and its time per button (constant when its cost grows linearly), and Esc.

#include "benchstats.h"
#include "browser/frmthumb.h"
#include "picture/picture.h"
#include "platform/desktop.h"
#include "platform/scripteddesktop.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using tavrin::bench::median;

// One process: the four measurements on the folder of n pictures.
int runOne(int n, const QString &folder, const QString &empty, int pairs)
{
    auto &seam = tavrin::installScriptedDesktop();
    tavrin::frmThumb w;
    w.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // The time of the user-interface thread alone, user and system: what the window spends,
    // less what the other processes of a busy machine take from it.
    auto threadMs = [] {
        rusage u {};
        ::getrusage(RUSAGE_THREAD, &u);
        return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3)
            + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    double lastThreadMs = 0;
    auto load = [&](const QString &path) {
        QElapsedTimer t;
        seam.folders.enqueue(path);
        const double cpu = threadMs();
        t.start();
        w.mnuOpen_Click();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        lastThreadMs = threadMs() - cpu;
        return ms;
    };
    // Pairs: a load into an empty grid, then the same folder again over the first one's grid,
    // then the listing of an empty folder, which clears it.
    std::vector<double> firsts, seconds, ratios, threadRatios, clears;
    for (int k = 0; k < pairs; ++k) {
        firsts.push_back(load(folder));
        const double firstThread = lastThreadMs;
        seconds.push_back(load(folder));
        ratios.push_back(seconds.back() / firsts.back());
        threadRatios.push_back(lastThreadMs / firstThread);
        if (w.thumbCount() != n) {
            std::fprintf(stderr, "the load made %d buttons of %d\n", w.thumbCount(), n);
            return 1;
        }
        clears.push_back(load(empty));
        if (w.thumbCount() != 1) {
            std::fprintf(stderr, "the empty folder left %d buttons\n", w.thumbCount());
            return 1;
        }
    }
    load(folder);
    // Esc as a person types it, delivered to the window; the scripted seam records the end.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    QElapsedTimer t;
    t.start();
    QCoreApplication::sendEvent(&w, &esc);
    const double escMs = double(t.nsecsElapsed()) / 1e6;
    if (seam.endCount != 1) {
        std::fprintf(stderr, "Esc did not end the program\n");
        return 1;
    }
    std::printf("{\"n\": %d, \"first_ms\": %.1f, \"second_ms\": %.1f, \"ratio\": %.3f, "
                "\"thread_ratio\": %.3f, \"clear_ms\": %.1f, \"esc_ms\": %.1f}\n",
                n, median(firsts), median(seconds), median(ratios), median(threadRatios),
                median(clears), escMs);
    std::fflush(stdout);
    // The grid is gone; nothing else needs taking down.
    ::_exit(0);
}

bool writeFolder(const QString &all, const QString &folder, int n)
{
    if (QDir(folder).exists())
        return true;
    QDir().mkpath(folder);
    for (int i = 0; i < n; ++i) {
        const QString name = QStringLiteral("pic%1.png").arg(i, 5, 10, QLatin1Char('0'));
        const QString source = all + QLatin1Char('/') + name;
        if (!QFile::exists(source)) {
            QImage image(24, 18, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((i * 7) % 360, 160, 220));
            if (!image.save(source))
                return false;
        }
        // Hard links: every folder shares the one set of files.
        if (::link(QFile::encodeName(source).constData(),
                   QFile::encodeName(folder + QLatin1Char('/') + name).constData())
            != 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() == 5 && args[0] == QLatin1String("--one"))
        return runOne(args[1].toInt(), args[2], args[3], qMax(1, args[4].toInt()));

    QList<int> counts = {3000, 12000, 32767};
    int rounds = 3;
    int pairs = 3;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--counts")) {
            counts.clear();
            for (const QString &c : args[i + 1].split(QLatin1Char(',')))
                counts.append(c.toInt());
        } else if (args[i] == QLatin1String("--rounds")) {
            rounds = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--pairs")) {
            pairs = args[i + 1].toInt();
        }
    }
    if (counts.isEmpty() || rounds < 1 || pairs < 1
        || std::any_of(counts.begin(), counts.end(), [](int c) { return c < 1 || c > 32767; })) {
        std::fprintf(stderr,
                     "usage: %s [--counts 3000,12000,32767] [--rounds 3] "
                     "[--pairs 3]\n",
                     argv[0]);
        return 64;
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString all = dir.filePath(QStringLiteral("all"));
    const QString empty = dir.filePath(QStringLiteral("empty"));
    QDir().mkpath(all);
    QDir().mkpath(empty);
    for (int n : counts) {
        if (!writeFolder(all, dir.filePath(QStringLiteral("n%1").arg(n)), n)) {
            std::fprintf(stderr, "cannot write the pictures\n");
            return 1;
        }
    }

    std::map<int, std::map<QString, std::vector<double>>> results;
    for (int r = 0; r < rounds; ++r) {
        for (int n : counts) {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--one"), QString::number(n),
                     dir.filePath(QStringLiteral("n%1").arg(n)), empty, QString::number(pairs)});
            if (!p.waitForFinished(-1) || p.exitCode() != 0) {
                std::fprintf(stderr, "the run of %d failed\n", n);
                return 1;
            }
            const QByteArray out = p.readAllStandardOutput().trimmed();
            const QJsonObject o = QJsonDocument::fromJson(out.split('\n').last()).object();
            for (const char *key :
                 {"first_ms", "second_ms", "ratio", "thread_ratio", "clear_ms", "esc_ms"})
                results[n][QString::fromLatin1(key)].push_back(
                    o.value(QLatin1String(key)).toDouble());
            std::fprintf(stderr, "round %d: %s\n", r + 1, out.constData());
        }
    }

    std::printf("%8s %12s %12s %8s %8s %12s %14s %10s\n", "buttons", "first load", "second load",
                "ratio", "thread", "clearing", "per button", "Esc");
    for (int n : counts) {
        auto &m = results[n];
        const double first = median(m[QStringLiteral("first_ms")]);
        const double second = median(m[QStringLiteral("second_ms")]);
        const double ratio = median(m[QStringLiteral("ratio")]);
        const double threadRatio = median(m[QStringLiteral("thread_ratio")]);
        const double clear = median(m[QStringLiteral("clear_ms")]);
        const double esc = median(m[QStringLiteral("esc_ms")]);
        std::printf("%8d %9.0f ms %9.0f ms %8.3f %8.3f %9.1f ms %11.2f us %7.1f ms\n", n, first,
                    second, ratio, threadRatio, clear, 1000.0 * clear / n, esc);
    }
    return 0;
}
