// Ending the program from inside a folder load really ends the process, at once and with
// status 0: checked on a separate process, since ending it is the behaviour.

#include "browsertest.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class tst_EndProcess : public QObject
{
    Q_OBJECT

private slots:
    void endsDuringALoad_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc while a thumbnail has the focus") << "esc-thumbnail";
        QTest::newRow("Esc while the scroll bar has the focus") << "esc-scrollbar";
        QTest::newRow("the toolbar's exit button") << "toolbar-exit";
        QTest::newRow("the window's close box") << "close";
    }

    void endsDuringALoad()
    {
        // The process leaves with status 0 in the middle of the load, before "Done!".
        QFETCH(QString, how);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const int files = 150;
        tavrin::browsertest::writePictures(dir.path(), files, QSize(64, 48));

        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(QStringLiteral(TPV_END_DRIVER), {how, dir.path()});
        QVERIFY(driver.waitForStarted(30000));
        QVERIFY2(driver.waitForFinished(150000), "the driver did not end");
        const QString out = QString::fromLocal8Bit(driver.readAllStandardOutput());
        QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
        QVERIFY2(driver.exitCode() == 0, qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("Done!")), qPrintable(out));
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("ended with (\\d+) of (\\d+) buttons")).match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        QCOMPARE(m.captured(2).toInt(), files);
        // The shut-down removed every button but the first before the process left.
        QCOMPARE(m.captured(1).toInt(), 1);
    }
};

QTEST_MAIN(tst_EndProcess)

#include "tst_endprocess.moc"
