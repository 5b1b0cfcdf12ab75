#include "platform/pointerpause.h"
#include "support/deadline.h"

#include <QCursor>
#include <QWidget>
#include <QtTest>

using namespace tavrin;

namespace {

// A child that counts the enter and leave events it is given.
class Counted : public QWidget
{
public:
    using QWidget::QWidget;
    int enters = 0;
    int leaves = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::Enter)
            ++enters;
        else if (e->type() == QEvent::Leave)
            ++leaves;
        return QWidget::event(e);
    }
};

// A window of 200 x 100: a child on its left half, shown, and one on its right half, hidden
// until a test shows it.
struct Window
{
    QWidget top;
    Counted *left = new Counted(&top);
    Counted *right = new Counted(&top);

    // The pointer starts outside the window.
    Window()
    {
        QCursor::setPos(40, 40);
        top.setGeometry(100, 100, 200, 100);
        left->setGeometry(0, 0, 100, 100);
        right->setGeometry(100, 0, 100, 100);
        right->hide();
        top.show();
    }
    QPoint global(int x, int y) const { return top.mapToGlobal(QPoint(x, y)); }
};

// Moves the pointer as a person would and waits until the window has heard of it.
bool movePointer(const QPoint &global, const std::function<bool()> &arrived)
{
    QCursor::setPos(global);
    return QTest::qWaitFor(arrived, 10000);
}

} // namespace

class tst_pointerpause : public QObject
{
    Q_OBJECT

private slots:
    void widgetShownUnderThePointerEntersOnceAtTheEnd();
    void nothingHappensWithThePointerElsewhere();
    void theWidgetThePointerMovedToMeanwhileEnters();
};

void tst_pointerpause::widgetShownUnderThePointerEntersOnceAtTheEnd()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.top, kDeadlineMs));
    QVERIFY(movePointer(w.global(50, 50), [&] { return w.left->underMouse(); }));
    QCOMPARE(w.left->enters, 1);
    {
        const PointerPause pause(&w.top);
        QVERIFY(pause.paused());
        // The widgets have left the pointer, as when it leaves the window.
        QVERIFY(!w.left->underMouse());
        QVERIFY(!w.top.underMouse());
        QCOMPARE(w.left->leaves, 1);
        // The hidden child moves under the pointer and is shown; the one there goes.
        w.left->hide();
        w.right->move(0, 0);
        w.right->show();
        QCOMPARE(w.right->enters, 0);
    }
    // The widget now under the pointer has entered, once, and the window with it.
    QVERIFY(w.right->underMouse());
    QVERIFY(w.top.underMouse());
    QCOMPARE(w.right->enters, 1);
    QCOMPARE(w.right->leaves, 0);
    QCOMPARE(w.left->enters, 1);
}

void tst_pointerpause::nothingHappensWithThePointerElsewhere()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.top, kDeadlineMs));
    QVERIFY(!w.top.underMouse());
    const int leaves = w.left->leaves;
    {
        const PointerPause pause(&w.top);
        QVERIFY(!pause.paused());
        w.right->show();
    }
    QVERIFY(!w.right->underMouse());
    QCOMPARE(w.right->enters, 0);
    QCOMPARE(w.left->leaves, leaves);
}

void tst_pointerpause::theWidgetThePointerMovedToMeanwhileEnters()
{
    Window w;
    w.right->show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.top, kDeadlineMs));
    QVERIFY(movePointer(w.global(50, 50), [&] { return w.left->underMouse(); }));
    {
        const PointerPause pause(&w.top);
        QVERIFY(pause.paused());
        // The pointer moves over the other child while the pause lasts.
        QCursor::setPos(w.global(150, 50));
        QTest::mouseMove(&w.top, QPoint(150, 50));
        QCoreApplication::processEvents();
        QVERIFY(w.right->enters <= 1);
    }
    // The child the pointer is over now has entered, once; the one it left is not entered
    // again.
    QCOMPARE(w.right->enters, 1);
    QVERIFY(w.right->underMouse());
    QVERIFY(!w.left->underMouse());
    QCOMPARE(w.left->enters, 1);
}

QTEST_MAIN(tst_pointerpause)
#include "tst_pointerpause.moc"
