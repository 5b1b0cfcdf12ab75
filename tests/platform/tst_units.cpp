#include "platform/error.h"
#include "platform/units.h"
#include "support/deadline.h"

#include <QApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include <limits>

using namespace tavrin;

class tst_units : public QObject
{
    Q_OBJECT

private slots:
    void roundsTiesToEven_data();
    void roundsTiesToEven();
    void r16Overflows_data();
    void r16Overflows();
    void fifteenTwipsPerPixel();
    void screenSizeInTwips();
    void windowOuterSizeInTwips();
    void noFrameToAskForWithoutAWindowManager();
    void vbColorMapsValues_data();
    void vbColorMapsValues();
};

void tst_units::roundsTiesToEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("0.5 to 0") << 0.5 << 0;
    // Ties tell this rule from rounding half up: 1.5 and 2.5 both give 2, where half up would give
    // 2 and 3.
    QTest::newRow("1.5 to 2") << 1.5 << 2;
    QTest::newRow("2.5 to 2") << 2.5 << 2;
    QTest::newRow("43.2 to 43") << 43.2 << 43;
    QTest::newRow("4.5 to 4") << 4.5 << 4;
    QTest::newRow("49.5 to 50") << 49.5 << 50;
    QTest::newRow("48.5 to 48") << 48.5 << 48;
    QTest::newRow("-0.5 to 0") << -0.5 << 0;
    QTest::newRow("-1.5 to -2") << -1.5 << -2;
    QTest::newRow("-2.6 to -3") << -2.6 << -3;
    QTest::newRow("32767.4 to 32767") << 32767.4 << 32767;
    // The lowest tie that still fits: the even neighbour is -32768, the 16-bit minimum. In
    // r16Overflows_data(), -32768.6 rounds to -32769 and is out of range.
    QTest::newRow("-32768.5 to -32768") << -32768.5 << -32768;
}

void tst_units::roundsTiesToEven()
{
    // Fractions round to the nearest integer, ties to the even one, into 16 bits as well.
    QFETCH(double, value);
    QFETCH(int, expected);
    QCOMPARE(R(value), expected);
    QCOMPARE(int(R16(value)), expected);
    // The float overload must agree with the double one, although a value such as 43.2 is slightly
    // different in float.
    QCOMPARE(R(float(value)), expected);
}

void tst_units::r16Overflows_data()
{
    QTest::addColumn<double>("value");
    // The range check has to come after rounding: 32767.5 is a tie whose even neighbour is 32768,
    // one above the maximum.
    QTest::newRow("32767.5 rounds to 32768") << 32767.5;
    QTest::newRow("32768") << 32768.0;
    QTest::newRow("-32769") << -32769.0;
    QTest::newRow("-32768.6") << -32768.6;
    // Infinity and not-a-number have no integer to round to, so they must raise the error and not
    // reach a cast.
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
}

void tst_units::r16Overflows()
{
    // A value outside the 16-bit range raises the overflow error.
    QFETCH(double, value);
    QVERIFY_THROWS_EXCEPTION(PlatformError, R16(value));
}

void tst_units::fifteenTwipsPerPixel()
{
    // At 96 dots per inch (the offscreen screen) a pixel is 15 twips.
    QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96.0);
    // An inch is 1440 twips, and 1440 / 96 = 15.
    QCOMPARE(twipsPerPixelX(), 15);
    QCOMPARE(twipsPerPixelY(), 15);
}

void tst_units::screenSizeInTwips()
{
    // The screen size in twips is its size in pixels times the twips per pixel.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(screenWidthTwips(), screen.width() * 15);
    QCOMPARE(screenHeightTwips(), screen.height() * 15);
}

void tst_units::windowOuterSizeInTwips()
{
    // A window's size in twips is its outer (frame) size; setting it sizes the frame.
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    QCOMPARE(windowWidthTwips(&window), window.frameGeometry().width() * 15);
    QCOMPARE(windowHeightTwips(&window), window.frameGeometry().height() * 15);
    setWindowWidthTwips(&window, 6000);
    setWindowHeightTwips(&window, 4500);
    QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry().width(), 400, kDeadlineMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry().height(), 300, kDeadlineMs);
    QCOMPARE(windowWidthTwips(&window), 6000);
    QCOMPARE(windowHeightTwips(&window), 4500);
    // A value between whole pixels goes to the nearest.
    setWindowWidthTwips(&window, 6008);
    QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry().width(), 401, kDeadlineMs);
}

void tst_units::noFrameToAskForWithoutAWindowManager()
{
    // Where no window manager can be asked for a frame before the showing (offscreen here),
    // nothing is kept: the frame is what the window system tells, and a window placed by its
    // frame before it is shown is placed as without asking.
    QWidget window;
    window.resize(300, 200);
    // Asked ahead, nothing is made or sent: the widget keeps its size and has no window yet.
    askFrameAhead(&window, QSize(500, 400));
    QVERIFY(!window.windowHandle());
    QCOMPARE(window.size(), QSize(300, 200));
    QVERIFY(!askFrameBeforeShowing(&window).has_value());
    QVERIFY(!askedFrameOf(&window).has_value());
    QCOMPARE(frameMarginsOf(&window), QMargins());
    moveFrameTo(&window, QPoint(40, 30));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    QVERIFY(!askedFrameOf(&window).has_value());
    QTRY_COMPARE_WITH_TIMEOUT(frameRectOf(&window).topLeft(), QPoint(40, 30), kDeadlineMs);
    QCOMPARE(window.size(), QSize(300, 200));
    // Once shown, there is nothing more to ask.
    QVERIFY(!askFrameBeforeShowing(&window).has_value());
}

void tst_units::vbColorMapsValues_data()
{
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QColor>("expected");
    // Expected system colours come from the running palette, so the rows hold under any theme.
    const QPalette pal = QGuiApplication::palette();
    QTest::newRow("teal") << 0x00808000u << QColor(0, 128, 128);
    QTest::newRow("red is the low byte") << 0x000000FFu << QColor(255, 0, 0);
    QTest::newRow("blue is the high byte") << 0x00FF0000u << QColor(0, 0, 255);
    // Three different bytes expose a swapped order: 0x56 is red, 0x34 green and 0x12 blue.
    QTest::newRow("mixed") << 0x00123456u << QColor(0x56, 0x34, 0x12);
    QTest::newRow("black") << 0x00000000u << QColor(0, 0, 0);
    QTest::newRow("white") << 0x00FFFFFFu << QColor(255, 255, 255);
    QTest::newRow("menu background") << 0x80000004u << pal.color(QPalette::Window);
    QTest::newRow("window background") << 0x80000005u << pal.color(QPalette::Base);
    QTest::newRow("window text") << 0x80000008u << pal.color(QPalette::WindowText);
    QTest::newRow("button face") << 0x8000000Fu << pal.color(QPalette::Button);
    QTest::newRow("button text") << 0x80000012u << pal.color(QPalette::ButtonText);
    QTest::newRow("highlight") << 0x8000000Du << pal.color(QPalette::Highlight);
}

void tst_units::vbColorMapsValues()
{
    // &H00BBGGRR& values give their colour; &H800000nn& the palette's system colour.
    QFETCH(quint32, value);
    QFETCH(QColor, expected);
    QCOMPARE(vbColor(value), expected);
}

// The tests create a QWidget, so they need a full QApplication.
QTEST_MAIN(tst_units)
#include "tst_units.moc"
