// One folder load through the real browser window, measured as a person would feel it: from
// the folder chosen in the picker to the "Done!" box. Runs offscreen with the scripted seam
// (the picker answers with the folder, every box is answered at once), in this process only,
// so that the memory figures are this load's; compare.py runs it once per measurement.
//
//   bench_folder <folder> [--expect <count>]
//
// Reports, on the last line as one JSON object (for compare.py) and above it as text:
// - done_ms: chosen folder to the "Done!" box;
// - first_ms: chosen folder to the first thumbnail painted on the screen;
// - arrange_ms: the final layout of the grid, from its "Arranging..." caption to "Done!";
// - gap_ms: the longest time the event loop was kept waiting (a zero-interval timer fires at
//   every turn; the largest gap between two firings), and how many gaps passed 16 and 50 ms;
// - ui_cpu_ms, cpu_ms: processor time of the user-interface thread and of the whole process
//   during the load;
// - base_kib, peak_kib, end_kib: resident memory before the load, its peak during the load and
//   what remains after it; bytes_per_thumb = (peak - base) / thumbnails;
// - thumbs, unreadable: buttons made, and how many of them show the "cannot be read" picture;
// - waiting_at_done: disk cache entries not yet written at "Done!" (they are written behind the
//   load); finish_ms: the time the program's end then takes to write them; cpu_end_ms: the
//   process's processor time from the load's start to that end, the writes included.

#include "browser/frmthumb.h"
#include "controls/optionbutton.h"
#include "picture/picture.h"
#include "platform/desktop.h"
#include "platform/scripteddesktop.h"
#include "thumbnails/thumbcache.h"
#include "thumbnails/thumbpipeline.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>

namespace {

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Lets the peak resident size (VmHWM) start again from the present size.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double processCpuMs()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Notes the first paint of a button that shows a picture.
class FirstPaint : public QObject
{
public:
    FirstPaint(tavrin::OptionButton *button, const QElapsedTimer &clock)
        : m_button(button)
        , m_clock(clock)
    {
        button->installEventFilter(this);
    }
    qint64 at = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (at < 0 && watched == m_button && event->type() == QEvent::Paint && m_clock.isValid()
            && !m_button->picture().isNull())
            at = m_clock.nsecsElapsed();
        return false;
    }

private:
    tavrin::OptionButton *m_button;
    const QElapsedTimer &m_clock;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every load decodes, as on a first visit: the desktop's thumbnail cache is left alone
    // unless asked for (TAVRIN_THUMBNAIL_CACHE=on).
    if (!qEnvironmentVariableIsSet("TAVRIN_THUMBNAIL_CACHE"))
        qputenv("TAVRIN_THUMBNAIL_CACHE", "off");
    QApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args[0].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: %s <folder> [--expect <count>]\n", argv[0]);
        return 64;
    }
    const QString dir = QFileInfo(args[0]).absoluteFilePath();
    const int expect =
        args.size() >= 3 && args[1] == QLatin1String("--expect") ? args[2].toInt() : -1;

    auto &seam = tavrin::installScriptedDesktop();
    seam.folders.enqueue(dir);

    tavrin::frmThumb w;
    w.show();
    // The window's first painting (fonts, style) happens before the measured load, as it does
    // for a person who picks a folder in a window already on the screen. The workers are
    // started too, as they are after a first load.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    QElapsedTimer clock;
    FirstPaint first(w.optThumb(0), clock);
    qint64 arrangeAt = -1;
    QObject::connect(&w, &QWidget::windowTitleChanged, [&](const QString &title) {
        if (title == QLatin1String("Arranging...") && clock.isValid())
            arrangeAt = clock.nsecsElapsed(); // the last one is the final layout's
    });
    qint64 doneAt = -1;
    double uiCpuAtDone = 0;
    double cpuAtDone = 0;
    qint64 peakAtDone = 0;
    int waitingAtDone = 0;
    seam.onBox = [&](const tavrin::ScriptedDesktop::Box &box) {
        if (box.text == QLatin1String("Done!") && doneAt < 0) {
            doneAt = clock.nsecsElapsed();
            uiCpuAtDone = threadCpuMs();
            cpuAtDone = processCpuMs();
            peakAtDone = statusKiB("VmHWM:");
            waitingAtDone = tavrin::ThumbCache::instance().waitingWrites();
        }
    };

    QElapsedTimer gapClock;
    qint64 longestGap = 0;
    int over16 = 0;
    int over50 = 0;
    QTimer ticks;
    ticks.setInterval(0);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 gap = gapClock.nsecsElapsed();
        longestGap = qMax(longestGap, gap);
        over16 += gap > 16'000'000 ? 1 : 0;
        over50 += gap > 50'000'000 ? 1 : 0;
        gapClock.restart();
    });

    const qint64 baseKiB = statusKiB("VmRSS:");
    resetPeak();
    const double uiCpu0 = threadCpuMs();
    const double cpu0 = processCpuMs();
    QTimer::singleShot(0, &w, [&] {
        ticks.start();
        gapClock.start();
        clock.start();
        w.mnuOpen_Click();
        ticks.stop();
        // Not quit(): that would close the window, which runs the browser's shut-down.
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    const qint64 endKiB = statusKiB("VmRSS:");
    // As the program's end does: every entry written before the process goes.
    QElapsedTimer finishClock;
    finishClock.start();
    tavrin::ThumbCache::instance().finishWrites(tavrin::ThumbCache::kEndWritesWithin);
    const double finishMs = double(finishClock.nsecsElapsed()) / 1e6;
    const double cpuEnd = processCpuMs();

    int unreadable = 0;
    for (int i = 0; i < w.thumbCount(); ++i) {
        if (w.optThumb(i)->accessibleName().endsWith(QLatin1String("(cannot be read)")))
            ++unreadable;
    }
    const int n = w.thumbCount();
    const double doneMs = double(doneAt) / 1e6;
    const double firstMs = double(first.at) / 1e6;
    const double gapMs = double(longestGap) / 1e6;
    const double arrangeMs = arrangeAt >= 0 && doneAt >= 0 ? double(doneAt - arrangeAt) / 1e6 : -1;
    const double bytesPerThumb = n > 0 ? double(peakAtDone - baseKiB) * 1024.0 / n : 0;
    std::printf("%s: %d thumbnails (%d unreadable), %d workers\n", qPrintable(dir), n, unreadable,
                tavrin::ThumbPipeline::workerCount());
    std::printf(
        "  chosen folder to \"Done!\": %.1f ms (%.2f ms a picture, %.1f pictures a second)\n",
        doneMs, doneMs / qMax(1, n), n / (doneMs / 1e3));
    std::printf("  first thumbnail on the screen: %.1f ms; final layout of the grid: %.1f ms\n",
                firstMs, arrangeMs);
    std::printf("  longest wait of the event loop: %.1f ms (%d waits over 16 ms, %d over 50 ms)\n",
                gapMs, over16, over50);
    std::printf("  processor time: user-interface thread %.0f ms, whole process %.0f ms\n",
                uiCpuAtDone - uiCpu0, cpuAtDone - cpu0);
    std::printf("  disk cache entries waiting at \"Done!\": %d, written in %.1f ms at the end;"
                " processor time to there %.0f ms\n",
                waitingAtDone, finishMs, cpuEnd - cpu0);
    std::printf("  resident memory: %.1f MB before, peak %.1f MB, %.1f MB after;"
                " %.0f bytes a thumbnail above the start\n",
                baseKiB / 1024.0, peakAtDone / 1024.0, endKiB / 1024.0, bytesPerThumb);
    std::printf("{\"folder\": \"%s\", \"thumbs\": %d, \"unreadable\": %d, \"workers\": %d, "
                "\"done_ms\": %.2f, \"first_ms\": %.2f, \"arrange_ms\": %.2f, \"gap_ms\": %.2f, "
                "\"gaps_over_16\": %d, "
                "\"gaps_over_50\": %d, \"ui_cpu_ms\": %.1f, \"cpu_ms\": %.1f, \"base_kib\": %lld, "
                "\"peak_kib\": %lld, \"end_kib\": %lld, \"bytes_per_thumb\": %.0f, "
                "\"waiting_at_done\": %d, \"finish_ms\": %.2f, \"cpu_end_ms\": %.1f}\n",
                qPrintable(dir), n, unreadable, tavrin::ThumbPipeline::workerCount(), doneMs,
                firstMs, arrangeMs, gapMs, over16, over50, uiCpuAtDone - uiCpu0, cpuAtDone - cpu0,
                static_cast<long long>(baseKiB), static_cast<long long>(peakAtDone),
                static_cast<long long>(endKiB), bytesPerThumb, waitingAtDone, finishMs,
                cpuEnd - cpu0);
    std::fflush(stdout);
    if (doneAt < 0)
        return 1;
    return expect < 0 || n == expect ? 0 : 2;
}
