// What the user-interface thread spends per file of a folder load, step by step, offscreen:
// one yield to the event loop with nothing to do, creating one thumbnail button as the browser
// does (parented to the grid, which holds the buttons' colours, named, placed, hidden, joined to
// the control array), handing it its thumbnail and its accessible name; and, for comparison,
// the drawing of one thumbnail (createThumbPic), which the workers do beside the decode.
//
//   bench_uistep [--count 2000] [--rounds 5]
//
// Each step runs count times per round; the table gives the median over the rounds of the
// time per step, in microseconds.

#include "benchstats.h"
#include "browser/frmthumb.h"
#include "controls/optionbutton.h"
#include "picture/picture.h"
#include "thumbnails/thumbdrawing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPalette>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using tavrin::bench::median;

// Microseconds per call of step(i), median of rounds rounds of count calls.
double perCall(int count, int rounds, const std::function<void(int)> &step,
               const std::function<void()> &between = {})
{
    std::vector<double> us;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < count; ++i)
            step(i);
        us.push_back(double(t.nsecsElapsed()) / 1e3 / count);
        if (between)
            between();
    }
    return median(us);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int count = 2000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--count") == 0)
            count = std::max(1, atoi(argv[i + 1]));
        else if (qstrcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, atoi(argv[i + 1]));
    }

    QWidget window;
    window.resize(600, 400);
    QWidget grid(&window);
    grid.setGeometry(0, 0, 600, 400);
    window.show();
    QCoreApplication::processEvents();

    const double yieldUs =
        perCall(count * 5, rounds, [](int) { QCoreApplication::processEvents(); });

    std::vector<tavrin::OptionButton *> buttons;
    QPalette pal = grid.palette();
    pal.setColor(QPalette::Button, QColor(0xC0, 0xC0, 0xC0));
    pal.setColor(QPalette::ButtonText, Qt::black);
    grid.setPalette(pal);
    auto removeAll = [&] {
        for (tavrin::OptionButton *b : buttons)
            delete b;
        buttons.clear();
        QCoreApplication::processEvents();
    };
    int clicks = 0;
    // The browser's buttons are one control array, connected once.
    tavrin::OptionArray array;
    QObject::connect(&array, &tavrin::OptionArray::clicked, &window, [&clicks] { ++clicks; });
    QObject::connect(&array, &tavrin::OptionArray::doubleClicked, &window, [&clicks] { ++clicks; });
    QObject::connect(&array, &tavrin::OptionArray::mouseDown, &window,
                     [&clicks](int, Qt::MouseButton, const QPoint &) { ++clicks; });
    const double createUs = perCall(
        count, rounds,
        [&](int i) {
            auto *b = new tavrin::OptionButton(&grid);
            b->setObjectName(QStringLiteral("optThumb_") + QString::number(i));
            b->setGeometry(0, 0, 81, 89);
            b->hide();
            b->setArray(&array, i);
            buttons.push_back(b);
        },
        removeAll);

    for (int i = 0; i < count; ++i) {
        buttons.push_back(new tavrin::OptionButton(&grid));
        buttons.back()->hide();
    }
    QImage reduced(66, 50, QImage::Format_RGB32);
    reduced.fill(QColor(90, 140, 200));
    const tavrin::Picture source(reduced, QSize(4000, 3000));
    const tavrin::ThumbLook look {QColor(0xF0, 0xF0, 0xF0), Qt::white, 1.0};
    const tavrin::Picture thumb = tavrin::createThumbPic(source, look);
    const double pictureUs =
        perCall(count, rounds, [&](int i) { buttons[size_t(i)]->setPicture(thumb); });
    const double nameUs = perCall(count, rounds, [&](int i) {
        buttons[size_t(i)]->setAccessibleName(QStringLiteral("photo%1.jpg").arg(i));
    });
    const double drawUs = perCall(count, rounds, [&](int) {
        const tavrin::Picture p = tavrin::createThumbPic(source, look);
        if (p.isNull())
            std::abort();
    });
    removeAll();

    std::printf("per file, median of %d rounds of %d (microseconds):\n", rounds, count);
    std::printf("  yield with nothing to do        %8.2f\n", yieldUs);
    std::printf("  create one thumbnail button     %8.2f\n", createUs);
    std::printf("  hand it its thumbnail           %8.2f\n", pictureUs);
    std::printf("  give it its accessible name     %8.2f\n", nameUs);
    std::printf("  draw one thumbnail (on workers) %8.2f\n", drawUs);
    std::printf(
        "{\"yield_us\": %.2f, \"create_us\": %.2f, \"picture_us\": %.2f, \"name_us\": %.2f, "
        "\"draw_us\": %.2f}\n",
        yieldUs, createUs, pictureUs, nameUs, drawUs);
    return clicks == 0 ? 0 : 1;
}
