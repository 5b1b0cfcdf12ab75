#include "platform/paintpacer.h"
#include "support/deadline.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <QtTest>

using namespace tavrin;

namespace {

// A window that remembers which of its states each paint showed.
class Counter : public QWidget
{
public:
    int value = 0;
    QList<int> painted;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), value % 2 ? Qt::black : Qt::white);
        painted.append(value);
    }
};

// The clock the pacer reads: moved by the test alone.
struct ManualClock
{
    qint64 now = 1000;
    PaintPacer::Clock function()
    {
        return [this] {
            return now;
        };
    }
};

} // namespace

class tst_paintpacer : public QObject
{
    Q_OBJECT

private slots:
    void changesWithinTheIntervalArePaintedOnceAfterIt();
    void changesFartherApartArePaintedAtOnce();
};

// Shown and painted once, so that the pacer has seen a paint.
static void showAndSettle(Counter &w)
{
    w.resize(40, 30);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, kDeadlineMs));
    QVERIFY(QTest::qWaitFor([&] { return !w.painted.isEmpty(); }, 10000));
}

void tst_paintpacer::changesWithinTheIntervalArePaintedOnceAfterIt()
{
    // A load's yields: every change asks for a paint, the clock has not moved on. The paints
    // wait; the one that comes after the interval shows the last state.
    ManualClock clock;
    Counter w;
    auto *pacer = new PaintPacer(&w, 300, clock.function());
    showAndSettle(w);
    const int before = int(w.painted.size());
    for (int i = 1; i <= 50; ++i) {
        w.value = i;
        w.update();
        QCoreApplication::processEvents();
    }
    QVERIFY2(w.painted.size() - before < 25,
             qPrintable(QStringLiteral("%1 paints for 50 changes").arg(w.painted.size() - before)));
    QVERIFY(pacer->paintsDeferred() >= 1);
    QVERIFY(QTest::qWaitFor([&] { return !w.painted.isEmpty() && w.painted.last() == 50; }, 10000));
    // And nothing more is owed.
    const int settled = int(w.painted.size());
    w.value = 51;
    clock.now += 300;
    w.update();
    QVERIFY(QTest::qWaitFor([&] { return w.painted.last() == 51; }, 10000));
    QCOMPARE(int(w.painted.size()), settled + 1);
}

void tst_paintpacer::changesFartherApartArePaintedAtOnce()
{
    // Changes an interval or more apart: each is painted by the yield that follows it.
    ManualClock clock;
    Counter w;
    auto *pacer = new PaintPacer(&w, 8, clock.function());
    showAndSettle(w);
    const int deferred = pacer->paintsDeferred();
    for (int i = 1; i <= 10; ++i) {
        clock.now += 8;
        w.value = i;
        w.update();
        QVERIFY(QTest::qWaitFor([&] { return w.painted.last() == i; }, 10000));
    }
    QCOMPARE(pacer->paintsDeferred(), deferred);
}

QTEST_MAIN(tst_paintpacer)
#include "tst_paintpacer.moc"
