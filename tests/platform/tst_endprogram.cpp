// Ending the program: End() through the real seam stops the process at once with exit status
// 0, from inside nested loops and modal dialogs, with nothing of the program running after it.

#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;

class tst_EndProgram : public QObject
{
    Q_OBJECT

private slots:
    void endsAtOnce_data();
    void endsAtOnce();
};

void tst_EndProgram::endsAtOnce_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("inside a nested event loop") << "nested";
    QTest::newRow("inside a modal dialog") << "modal";
}

void tst_EndProgram::endsAtOnce()
{
    // No close handler, later event, destructor, atexit handler or code after End runs, and
    // what the program wrote before is not lost.
    QFETCH(QString, mode);
    QProcess driver;
    driver.start(QStringLiteral(TPV_ENDPROGRAM_DRIVER), {mode});
    QVERIFY2(driver.waitForStarted(30000), qPrintable(driver.errorString()));
    // A bound only: the driver ends by itself well before, or the test fails here.
    if (!driver.waitForFinished(60000)) {
        driver.kill();
        driver.waitForFinished(5000);
        QFAIL("the program did not end");
    }
    QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
    QCOMPARE(driver.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(driver.readAllStandardOutput()),
             u"started\nending\nand the C++ stream's line\n"_s);
}

QTEST_GUILESS_MAIN(tst_EndProgram)
#include "tst_endprogram.moc"
