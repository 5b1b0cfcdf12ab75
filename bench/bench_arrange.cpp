// How long the browser's grid layout (arrangeThumb) takes over many thumbnail buttons: a
// folder of small pictures (3000 by default) is loaded through the real window, offscreen with
// the scripted seam, and then the resize handling lays the grid out again several times, as a
// person resizing the window makes it do (each resize changes the number of columns, so every
// button moves). The layout yields to the event loop once per button,
// so what is measured includes those turns of the loop.
//
//   bench_arrange [--count <n>] [--runs <r>]
//
// Reports the final layout of the load (from its "Arranging..." caption to "Done!"), the
// median and the range of the layouts run by the resize handling, and the time per button.
// The last line is one JSON object for compare.py.

#include "browser/frmthumb.h"
#include "picture/picture.h"
#include "platform/desktop.h"
#include "platform/scripteddesktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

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
    int count = 3000;
    int runs = 5;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--count"))
            count = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
    }
    if (count < 1 || runs < 1) {
        std::fprintf(stderr, "usage: %s [--count <n>] [--runs <r>]\n", argv[0]);
        return 64;
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    for (int i = 0; i < count; ++i) {
        QImage image(24, 18, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 7) % 360, 160, 220));
        if (!image.save(dir.filePath(QStringLiteral("pic%1.png").arg(i, 5, 10, QLatin1Char('0')))))
            return 1;
    }

    auto &seam = tavrin::installScriptedDesktop();
    seam.folders.enqueue(dir.path());
    tavrin::frmThumb w;
    w.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    QElapsedTimer clock;
    qint64 arrangeAt = -1;
    qint64 doneAt = -1;
    QObject::connect(&w, &QWidget::windowTitleChanged, [&](const QString &title) {
        if (title == QLatin1String("Arranging...") && clock.isValid())
            arrangeAt = clock.nsecsElapsed();
    });
    seam.onBox = [&](const tavrin::ScriptedDesktop::Box &box) {
        if (box.text == QLatin1String("Done!") && doneAt < 0)
            doneAt = clock.nsecsElapsed();
    };
    clock.start();
    w.mnuOpen_Click();
    if (doneAt < 0 || w.thumbCount() != count) {
        std::fprintf(stderr, "the load made %d buttons of %d\n", w.thumbCount(), count);
        return 1;
    }
    const double loadMs = double(doneAt) / 1e6;
    const double finalLayoutMs = double(doneAt - arrangeAt) / 1e6;
    const int columns = w.numCol();

    // Each resize changes the number of columns, so that every button moves.
    int finished = 0;
    QObject::connect(&w, &QWidget::windowTitleChanged, [&](const QString &title) {
        if (title == QLatin1String("Tavrin Thumb"))
            ++finished;
    });
    const QSize start = w.size();
    std::vector<double> layouts;
    for (int r = 0; r < runs; ++r) {
        const int before = finished;
        QElapsedTimer t;
        t.start();
        w.resize(start.width() + (r % 2 == 0 ? 3 * 81 : 0), start.height());
        while (finished == before && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        layouts.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(layouts.begin(), layouts.end());
    const double median = layouts[layouts.size() / 2];
    std::printf(
        "%d buttons (%d columns at first): load to \"Done!\" %.0f ms, its final layout %.1f ms\n",
        count, columns, loadMs, finalLayoutMs);
    std::printf(
        "  layout by the resize handling: median %.1f ms (%.1f to %.1f), %.2f us a button\n",
        median, layouts.front(), layouts.back(), 1000.0 * median / count);
    std::printf("{\"buttons\": %d, \"load_ms\": %.1f, \"final_layout_ms\": %.2f, "
                "\"layout_median_ms\": %.2f, \"layout_min_ms\": %.2f, \"layout_max_ms\": %.2f}\n",
                count, loadMs, finalLayoutMs, median, layouts.front(), layouts.back());
    std::fflush(stdout);
    return 0;
}
