// How long the viewer takes from a click on << to the new picture on the screen, stepping
// through a folder of large photographs at several paces: a person looking at each picture
// for a while, one clicking quickly, and clicks as fast as the window takes them. Runs
// offscreen with the scripted seam; the viewer is the real window, opened as the browser
// opens it.
//
//   bench_viewer_step <folder> [--steps <n>] [--pace <ms>,<ms>,...]
//
// For each pace (default 1000, 250 and 0 ms between a picture on the screen and the next
// click) it opens the viewer on the folder's last file and clicks << n times (default 24).
// Reported per pace: the median and the longest time from the click to the first painting
// of the new picture, and how many clicks passed 100 ms. For comparison: one natural-size
// decode of each of those files on this thread, which is what a click would cost if nothing
// were decoded ahead. The last line is one JSON object for compare.py.

#include "benchstats.h"
#include "controls/picturebox.h"
#include "picture/picture.h"
#include "platform/desktop.h"
#include "platform/filelist.h"
#include "platform/scripteddesktop.h"
#include "viewer/frmview.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Notes when the picture box is painted showing a picture other than the one before.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(tavrin::PictureBox *box)
        : m_box(box)
    {
        box->installEventFilter(this);
    }
    void arm(const QElapsedTimer &clock)
    {
        m_clock = &clock;
        m_before = m_box->picture().image().cacheKey();
        at = -1;
    }
    qint64 at = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_box && event->type() == QEvent::Paint && m_clock && at < 0
            && m_box->picture().image().cacheKey() != m_before)
            at = m_clock->nsecsElapsed();
        return false;
    }

private:
    tavrin::PictureBox *m_box;
    const QElapsedTimer *m_clock = nullptr;
    qint64 m_before = 0;
};

void runEvents(int ms)
{
    QElapsedTimer t;
    t.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (t.elapsed() < ms);
}

using tavrin::bench::median;

struct PaceResult
{
    int pace;
    double medianMs;
    double maxMs;
    double medianHandlerMs;
    int over100;
};

PaceResult runPace(const QString &dir, const QStringList &names, int steps, int pace)
{
    tavrin::frmView v;
    v.Form_Load(dir + QLatin1Char('/') + names.last(), dir, tavrin::picturePattern());
    v.show();
    // The first click comes as late as the others, so that it too finds what was decoded
    // ahead when the window opened.
    runEvents(std::max(400, pace));
    PaintWatch watch(v.picView);
    std::vector<double> toScreen;
    std::vector<double> handler;
    for (int i = 0; i < steps; ++i) {
        QElapsedTimer clock;
        clock.start();
        watch.arm(clock);
        v.cmdPre->click();
        handler.push_back(double(clock.nsecsElapsed()) / 1e6);
        QElapsedTimer guard;
        guard.start();
        while (watch.at < 0 && guard.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        toScreen.push_back(double(watch.at) / 1e6);
        if (pace > 0)
            runEvents(pace);
    }
    v.Form_Terminate();
    PaceResult r {pace, median(toScreen), *std::max_element(toScreen.begin(), toScreen.end()),
                  median(handler), 0};
    for (double t : toScreen)
        r.over100 += t > 100 ? 1 : 0;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args[0].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: %s <folder> [--steps <n>] [--pace <ms>,<ms>,...]\n", argv[0]);
        return 64;
    }
    const QString dir = QFileInfo(args[0]).absoluteFilePath();
    int steps = 24;
    QList<int> paces = {1000, 250, 0};
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--steps")) {
            steps = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--pace")) {
            paces.clear();
            for (const QString &p : args[i + 1].split(QLatin1Char(',')))
                paces.append(p.toInt());
        }
    }
    tavrin::installScriptedDesktop();

    tavrin::FileList list;
    list.setPattern(tavrin::picturePattern());
    list.setPath(dir);
    QStringList names;
    for (int i = 0; i < list.ListCount(); ++i)
        names.append(list.List(i));
    if (names.size() < steps + 2) {
        std::fprintf(stderr, "%s holds too few pictures for %d steps\n", qPrintable(dir), steps);
        return 1;
    }

    // What each click would cost without decoding ahead: the same files, decoded here.
    std::vector<double> direct;
    for (int i = 0; i < steps; ++i) {
        const QString path = dir + QLatin1Char('/') + names.at(names.size() - 1 - i);
        QElapsedTimer t;
        t.start();
        (void)tavrin::LoadPicture(path);
        direct.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double directMedian = median(direct);
    const double directMax = *std::max_element(direct.begin(), direct.end());
    std::printf("%s: %d steps back from the last of %d pictures\n", qPrintable(dir), steps,
                int(names.size()));
    std::printf("  one natural-size decode on this thread: median %.1f ms, longest %.1f ms\n",
                directMedian, directMax);

    QString json = QStringLiteral("{\"folder\": \"%1\", \"steps\": %2, \"decode_median_ms\": %3, "
                                  "\"decode_max_ms\": %4, \"paces\": [")
                       .arg(dir)
                       .arg(steps)
                       .arg(directMedian, 0, 'f', 2)
                       .arg(directMax, 0, 'f', 2);
    for (int k = 0; k < paces.size(); ++k) {
        const PaceResult r = runPace(dir, names, steps, paces[k]);
        std::printf("  pace %4d ms: click to picture on the screen median %.1f ms, longest %.1f ms,"
                    " %d of %d over 100 ms (the click's handler alone: median %.1f ms)\n",
                    r.pace, r.medianMs, r.maxMs, r.over100, steps, r.medianHandlerMs);
        json += QStringLiteral("%1{\"pace_ms\": %2, \"median_ms\": %3, \"max_ms\": %4, "
                               "\"over_100\": %5, \"handler_median_ms\": %6}")
                    .arg(k ? QStringLiteral(", ") : QString())
                    .arg(r.pace)
                    .arg(r.medianMs, 0, 'f', 2)
                    .arg(r.maxMs, 0, 'f', 2)
                    .arg(r.over100)
                    .arg(r.medianHandlerMs, 0, 'f', 2);
    }
    json += QStringLiteral("]}");
    std::printf("%s\n", qPrintable(json));
    std::fflush(stdout);
    return 0;
}
