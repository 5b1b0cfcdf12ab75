// The rectangle shape as the screen shows it: its fill and outline where it is, the parent's
// background where it was, also while it grows or shrinks a pixel at a time as the load bar does.

#include "controls/shape.h"
#include "support/deadline.h"
#include "support/paintwait.h"

#include <QScreen>
#include <QtTest>

using namespace tavrin;

namespace {

const QColor kBack(0, 0, 200);
const QColor kFill(200, 0, 0);
const QColor kLine(0, 0, 0);

using fixtures::PaintCounter;
using fixtures::paintedAgain;

// What the screen shows of the window: its backing store, which partial paints build up.
QImage onScreen(QWidget &window)
{
    return window.screen()->grabWindow(window.winId()).toImage();
}

// The colours of row y from x = 0 to width - 1, as runs: "colour:count" joined by spaces.
QString runs(const QImage &image, int y, int width)
{
    QStringList out;
    QColor run;
    int count = 0;
    for (int x = 0; x < width; ++x) {
        const QColor c = image.pixelColor(x, y);
        if (count > 0 && c == run) {
            ++count;
            continue;
        }
        if (count > 0)
            out.append(QStringLiteral("%1:%2").arg(run.name()).arg(count));
        run = c;
        count = 1;
    }
    if (count > 0)
        out.append(QStringLiteral("%1:%2").arg(run.name()).arg(count));
    return out.join(QLatin1Char(' '));
}

} // namespace

class tst_Shape : public QObject
{
    Q_OBJECT

private slots:
    void screenFollowsTheWidth_data();
    void screenFollowsTheWidth();
};

void tst_Shape::screenFollowsTheWidth_data()
{
    QTest::addColumn<bool>("outline");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("step"); // pixels a change, the screen painted after each
    QTest::newRow("a fill grown a pixel at a time") << false << 1 << 40 << 1;
    QTest::newRow("a fill grown by several pixels") << false << 1 << 40 << 7;
    QTest::newRow("a fill shrunk a pixel at a time") << false << 40 << 1 << -1;
    QTest::newRow("a fill with an outline, grown") << true << 3 << 40 << 1;
    QTest::newRow("a fill with an outline, shrunk") << true << 40 << 3 << -3;
}

void tst_Shape::screenFollowsTheWidth()
{
    // After every change of width the screen shows the shape at its new width and the
    // background where it no longer is: nothing it covered before may stay behind when it
    // shrinks, and an outline's old right edge goes when it grows.
    QFETCH(bool, outline);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, step);
    QWidget window;
    window.resize(60, 20);
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, kBack);
    window.setPalette(pal);
    auto *shape = new Shape(&window);
    shape->setFill(true, kFill);
    if (outline)
        shape->setOutline(true, kLine);
    shape->Move(0, 5, from, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    QVERIFY(paintedAgain(window));

    auto expected = [&](int width, bool middle) {
        QStringList out;
        if (!outline || !middle) {
            out.append(QStringLiteral("%1:%2").arg((outline ? kLine : kFill).name()).arg(width));
        } else {
            out.append(QStringLiteral("%1:1").arg(kLine.name()));
            if (width > 2)
                out.append(QStringLiteral("%1:%2").arg(kFill.name()).arg(width - 2));
            out.append(QStringLiteral("%1:1").arg(kLine.name()));
        }
        out.append(QStringLiteral("%1:%2").arg(kBack.name()).arg(60 - width));
        return out.join(QLatin1Char(' '));
    };
    auto check = [&](int width) {
        const QImage shot = onScreen(window);
        QCOMPARE(runs(shot, 5, 60), expected(width, false));
        QCOMPARE(runs(shot, 10, 60), expected(width, true));
        QCOMPARE(runs(shot, 14, 60), expected(width, false));
        QCOMPARE(runs(shot, 4, 60), QStringLiteral("%1:60").arg(kBack.name()));
        QCOMPARE(runs(shot, 15, 60), QStringLiteral("%1:60").arg(kBack.name()));
    };
    check(from);
    if (QTest::currentTestFailed())
        return;
    int width = from;
    while (width != to) {
        width = step > 0 ? qMin(to, width + step) : qMax(to, width + step);
        shape->setWidth(width);
        // Painted through the event loop, as the load's yields paint the bar: only what the
        // change asked for is painted.
        PaintCounter shapePaints(shape);
        PaintCounter windowPaints(&window);
        QVERIFY(QTest::qWaitFor([&] { return shapePaints.count + windowPaints.count > 0; },
                                kDeadlineMs));
        QCoreApplication::processEvents();
        check(width);
        if (QTest::currentTestFailed())
            return;
    }
}

QTEST_MAIN(tst_Shape)
#include "tst_shape.moc"
