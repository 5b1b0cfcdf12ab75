// The viewer's decoding ahead on its own: several entries wanted at once, each handed over once
// and only while wanted and unchanged, and pictures let go of on a worker while others still
// hold them; the picture the program was started on, decoded from its start, handed over on the
// same terms. Real files and real decoders in a temporary folder.

#include "support/deadline.h"
#include "viewer/prefetch.h"

#include "picture/picture.h"
#include "picture/rowdecode.h"
#include "support/fixtures.h"
#include "support/jpegfixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <future>

using namespace tavrin;

class TestPrefetch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void wantedEntriesAreDecodedTogether();
    void droppedEntriesAreNotHanded();
    void keptEntriesSurviveANewWant();
    void changedFileIsNotHanded_data();
    void changedFileIsNotHanded();
    void releasedPictureStaysWithOtherHolders();
    void firstDecodeIsHandedOverOnce();
    void firstDecodeStandsOnlyForItsFile_data();
    void firstDecodeStandsOnlyForItsFile();
    void firstDecodeByRowsIsHandedOverWithItsTop_data();
    void firstDecodeByRowsIsHandedOverWithItsTop();
    void droppedFirstDecodeIsNotHanded_data();
    void droppedFirstDecodeIsNotHanded();

private:
    QString picture(const QString &name, QSize size, const QColor &color);
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPrefetch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestPrefetch::picture(const QString &name, QSize size, const QColor &color)
{
    return fixtures::writePicture(m_dir->filePath(name), size, color);
}

void TestPrefetch::wantedEntriesAreDecodedTogether()
{
    // Every wanted entry is decoded, the nearest one is the one reported, and each picture is
    // handed over once, in whatever order the steps ask for them.
    const QString a = picture(QStringLiteral("a.png"), QSize(31, 7), Qt::red);
    const QString b = picture(QStringLiteral("b.png"), QSize(9, 23), Qt::blue);
    Prefetch ahead;
    ahead.want({a, b});
    QCOMPARE(ahead.path(), a);
    QTRY_VERIFY_WITH_TIMEOUT(ahead.isFinished(), kDeadlineMs);

    const Picture second = ahead.take(b);
    QCOMPARE(second.size(), QSize(9, 23));
    QCOMPARE(second.image().pixelColor(0, 0), QColor(Qt::blue));
    QCOMPARE(ahead.path(), a);
    const Picture first = ahead.take(a);
    QCOMPARE(first.size(), QSize(31, 7));
    QVERIFY(ahead.take(a).isNull());
    QVERIFY(ahead.path().isEmpty());
}

void TestPrefetch::droppedEntriesAreNotHanded()
{
    // Entries no longer wanted are never handed over, whether or not their decode had
    // finished; the entries wanted instead are.
    const QString a = picture(QStringLiteral("a.png"), QSize(5, 5), Qt::red);
    const QString b = picture(QStringLiteral("b.png"), QSize(6, 6), Qt::green);
    const QString c = picture(QStringLiteral("c.png"), QSize(7, 7), Qt::blue);
    Prefetch ahead;
    ahead.want({a, b});
    ahead.want({c});
    QCOMPARE(ahead.path(), c);
    QVERIFY(ahead.take(a).isNull());
    QVERIFY(ahead.take(b).isNull());
    QCOMPARE(ahead.take(c).size(), QSize(7, 7));

    ahead.want({a});
    ahead.clear();
    QVERIFY(ahead.path().isEmpty());
    QVERIFY(ahead.take(a).isNull());
    QVERIFY(ahead.isFinished());
}

void TestPrefetch::keptEntriesSurviveANewWant()
{
    // A step that moves on keeps the entry it still wants (the new nearest) as it is, decoded
    // already, rather than starting its decode again.
    const QString a = picture(QStringLiteral("a.png"), QSize(8, 3), Qt::red);
    const QString b = picture(QStringLiteral("b.png"), QSize(3, 8), Qt::green);
    Prefetch ahead;
    ahead.want({a, b});
    QTRY_VERIFY_WITH_TIMEOUT(ahead.isFinished(), kDeadlineMs);
    QCOMPARE(ahead.take(a).size(), QSize(8, 3));
    QCOMPARE(ahead.path(), b);
    QTRY_VERIFY_WITH_TIMEOUT(ahead.isFinished(), kDeadlineMs);
    ahead.want({b});
    QCOMPARE(ahead.path(), b);
    QVERIFY(ahead.isFinished());
    QCOMPARE(ahead.take(b).size(), QSize(3, 8));
}

void TestPrefetch::changedFileIsNotHanded_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("rewritten with another size") << "rewritten";
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("never a picture") << "garbage";
}

void TestPrefetch::changedFileIsNotHanded()
{
    // A picture decoded ahead stands in for its file only while the file is unchanged and
    // decoded without error.
    QFETCH(QString, change);
    const QString a = picture(QStringLiteral("a.png"), QSize(12, 4), Qt::red);
    Prefetch ahead;
    if (change == QLatin1String("garbage"))
        fixtures::writeCorrupt(a, QSize(12, 4), Qt::red);
    ahead.want({a});
    QTRY_VERIFY_WITH_TIMEOUT(ahead.isFinished(), kDeadlineMs);
    if (change == QLatin1String("rewritten")) {
        QVERIFY(QFile::remove(a));
        fixtures::writePicture(a, QSize(40, 40), Qt::red);
    } else if (change == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(a));
    }
    QVERIFY(ahead.take(a).isNull());
}

void TestPrefetch::releasedPictureStaysWithOtherHolders()
{
    // Letting go of a picture on a worker takes only that reference: another holder keeps
    // reading the same pixels.
    const QString a = picture(QStringLiteral("a.png"), QSize(64, 48), QColor(10, 20, 30));
    Picture held = LoadPicture(a);
    Picture other = held;
    Prefetch::releaseElsewhere(std::move(held));
    Prefetch::releaseElsewhere(Picture());
    QVERIFY(Prefetch::waitForReleases(10000));
    QCOMPARE(other.size(), QSize(64, 48));
    QCOMPARE(other.image().pixelColor(63, 47), QColor(10, 20, 30));
}

void TestPrefetch::firstDecodeIsHandedOverOnce()
{
    const QString a = picture(QStringLiteral("a.png"), QSize(21, 13), QColor(0, 128, 255));
    Prefetch::decodeFirst([a] { return a; });
    QTRY_VERIFY_WITH_TIMEOUT(Prefetch::firstIsFinished(), kDeadlineMs);
    const Picture first = Prefetch::takeFirst(a);
    QCOMPARE(first.size(), QSize(21, 13));
    QCOMPARE(first.image().pixelColor(20, 12), QColor(0, 128, 255));
    QVERIFY(Prefetch::firstIsFinished());
    QVERIFY(Prefetch::takeFirst(a).isNull());
}

void TestPrefetch::firstDecodeStandsOnlyForItsFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("asked for another file") << "other";
    QTest::newRow("no file named") << "none";
    QTest::newRow("rewritten with another size") << "rewritten";
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("never a picture") << "garbage";
}

void TestPrefetch::firstDecodeStandsOnlyForItsFile()
{
    // Whatever the decode from the start cannot stand for, the viewer decodes itself (and meets
    // a failure where it always has): nothing is handed over.
    QFETCH(QString, change);
    const QString a = picture(QStringLiteral("a.png"), QSize(12, 4), Qt::red);
    const QString b = picture(QStringLiteral("b.png"), QSize(12, 4), Qt::red);
    if (change == QLatin1String("garbage"))
        fixtures::writeCorrupt(a, QSize(12, 4), Qt::red);
    Prefetch::decodeFirst([a, change] { return change == QLatin1String("none") ? QString() : a; });
    QTRY_VERIFY_WITH_TIMEOUT(Prefetch::firstIsFinished(), kDeadlineMs);
    if (change == QLatin1String("rewritten")) {
        QVERIFY(QFile::remove(a));
        fixtures::writePicture(a, QSize(40, 40), Qt::red);
    } else if (change == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(a));
    }
    QVERIFY(Prefetch::takeFirst(change == QLatin1String("other") ? b : a).isNull());
    QVERIFY(Prefetch::takeFirst(a).isNull()); // handed over once: it is gone either way
}

void TestPrefetch::firstDecodeByRowsIsHandedOverWithItsTop_data()
{
    QTest::addColumn<bool>("withRest"); // the caller takes the rows still being decoded
    QTest::newRow("its top first") << true;
    QTest::newRow("whole") << false;
}

void TestPrefetch::firstDecodeByRowsIsHandedOverWithItsTop()
{
    // A JPEG decoded by rows is handed over once the rows asked for are there (at once, when
    // its decode is already over); once the rest are in, it is LoadPicture's picture.
    QFETCH(bool, withRest);
    QImage image(QSize(480, 1400), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x & 255, y & 255, (x * y) & 255));
    const QString a =
        fixtures::writeBytes(m_dir->filePath(QStringLiteral("a.jpg")),
                             fixtures::libjpegBytes(image, fixtures::LibjpegEncoding()));
    QVERIFY(RowDecode::open(a)); // the kind decoded by rows
    Prefetch::decodeFirst([a] { return a; });
    std::shared_ptr<RowDecode> rest;
    const Picture first = Prefetch::takeFirst(a, 64, withRest ? &rest : nullptr);
    QVERIFY(!first.isNull());
    QCOMPARE(first.size(), QSize(480, 1400));
    if (rest) {
        QVERIFY(rest->rowsReady() >= 64);
        QVERIFY(rest->finish());
    }
    QVERIFY(first.image() == LoadPicture(a).image());
    QTRY_VERIFY_WITH_TIMEOUT(Prefetch::firstIsFinished(), kDeadlineMs);
    QVERIFY(Prefetch::waitForReleases(kDeadlineMs));
}

void TestPrefetch::droppedFirstDecodeIsNotHanded_data()
{
    QTest::addColumn<bool>("whileRunning");
    QTest::newRow("still decoding") << true;
    QTest::newRow("decoded") << false;
}

void TestPrefetch::droppedFirstDecodeIsNotHanded()
{
    // Dropped, the result is never handed over; a drop does not wait for a decode still
    // running (the thread below is held until after the drop), which ends on a worker.
    QFETCH(bool, whileRunning);
    const QString a = picture(QStringLiteral("a.png"), QSize(30, 30), Qt::green);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    if (!whileRunning)
        gate.set_value();
    Prefetch::decodeFirst([a, opened] {
        opened.wait();
        return a;
    });
    if (!whileRunning)
        QTRY_VERIFY_WITH_TIMEOUT(Prefetch::firstIsFinished(), kDeadlineMs);
    else
        QVERIFY(!Prefetch::firstIsFinished());
    Prefetch::dropFirst();
    QVERIFY(Prefetch::firstIsFinished()); // nothing waits any more
    if (whileRunning)
        gate.set_value();
    QVERIFY(Prefetch::takeFirst(a).isNull());
    QVERIFY(Prefetch::waitForReleases(kDeadlineMs));
}

QTEST_GUILESS_MAIN(TestPrefetch)
#include "tst_prefetch.moc"
