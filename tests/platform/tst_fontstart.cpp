#include "platform/fontstart.h"

#include <QtTest>

#include <clocale>

using namespace tavrin;

class TestFontStart : public QObject
{
    Q_OBJECT

private slots:
    void calls_data();
    void calls();
};

void TestFontStart::calls_data()
{
    QTest::addColumn<int>("begins");
    QTest::addColumn<int>("finishes"); // 0: the wait is left to the destructor
    QTest::addColumn<int>("beginsAfter"); // begin() again once finished
    QTest::addColumn<bool>("ran");

    QTest::newRow("begun and finished") << 1 << 1 << 0 << true;
    QTest::newRow("begun twice: one thread") << 2 << 1 << 0 << true;
    QTest::newRow("finished twice") << 1 << 2 << 0 << true;
    QTest::newRow("never begun") << 0 << 1 << 0 << false;
    QTest::newRow("left to the destructor") << 1 << 0 << 0 << true;
    QTest::newRow("begun again once finished: nothing more") << 1 << 1 << 2 << true;
}

// A thread still joinable when its std::thread is replaced or destroyed ends the process, so
// each row that passes has waited for exactly the thread it made.
void TestFontStart::calls()
{
    QFETCH(int, begins);
    QFETCH(int, finishes);
    QFETCH(int, beginsAfter);
    QFETCH(bool, ran);

    // The thread reads a locale of its own: the process's stays as it was.
    const QByteArray locale = std::setlocale(LC_ALL, nullptr);
    FontConfigStart start;
    for (int i = 0; i < begins; ++i)
        start.begin();
    for (int i = 0; i < finishes; ++i)
        QCOMPARE(start.finish(), ran);
    for (int i = 0; i < beginsAfter; ++i)
        start.begin();
    if (beginsAfter > 0)
        QCOMPARE(start.finish(), ran);
    start.finish();
    QCOMPARE(QByteArray(std::setlocale(LC_ALL, nullptr)), locale);
}

QTEST_GUILESS_MAIN(TestFontStart)
#include "tst_fontstart.moc"
