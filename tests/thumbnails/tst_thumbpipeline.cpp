// The decoding ahead of a folder load: results in list order, failures as values, the drawing
// done on the workers, a bounded number of pictures waiting, and nothing of an abandoned load
// reaching the next one.

#include "support/deadline.h"
#include "support/fixtures.h"
#include "thumbnails/thumbpipeline.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <stdexcept>

using namespace tavrin;

namespace {

// Pictures 10 + i pixels wide, so each result tells which file it came from.
QStringList writeNumbered(const QString &dir, int count, const QColor &color = Qt::blue)
{
    QDir().mkpath(dir);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = dir + QStringLiteral("/n%1.png").arg(i, 3, 10, QLatin1Char('0'));
        fixtures::writePicture(path, QSize(10 + i, 8), color);
        paths.append(path);
    }
    return paths;
}

void noIdle() { }

// Waits until no worker works for the load: a window far slower than its workers, as on a
// folder whose thumbnails all come from the cache.
bool waitUntilIdle(const ThumbPipeline &pipeline)
{
    QDeadlineTimer deadline(kDeadlineMs);
    while (pipeline.busyWorkers() > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

} // namespace

class tst_ThumbPipeline : public QObject
{
    Q_OBJECT

private slots:
    void resultsComeInListOrder()
    {
        // Whatever order the workers finish in, entry i is file i.
        QTemporaryDir dir;
        const QStringList paths = writeNumbered(dir.path(), 60);
        ThumbPipeline pipeline(paths, QSize(66, 66));
        QCOMPARE(pipeline.count(), 60);
        for (int i = 0; i < 60; ++i) {
            const ThumbPipeline::Result r = pipeline.take(i, noIdle);
            QVERIFY2(!r.picture.isNull(), qPrintable(r.error));
            QCOMPARE(r.picture.width(), 10 + i);
            QCOMPARE(r.picture.height(), 8);
        }
    }

    void keepsTheNaturalSizeOfAReducedDecode()
    {
        // A large picture arrives reduced for the box, with its natural size kept.
        QTemporaryDir dir;
        const QString path = fixtures::writePicture(dir.filePath(QStringLiteral("big.jpg")),
                                                    QSize(1600, 1200), Qt::red);
        ThumbPipeline pipeline({path}, QSize(66, 66));
        const ThumbPipeline::Result r = pipeline.take(0, noIdle);
        QCOMPARE(r.picture.size(), QSize(1600, 1200));
        QVERIFY(r.picture.image().width() < 1600);
        QVERIFY(r.picture.image().width() >= 66);
    }

    void failuresAreValues()
    {
        // A file that does not decode gives a null picture with a reason; the next ones are
        // unaffected.
        QTemporaryDir dir;
        QStringList paths = writeNumbered(dir.path(), 3);
        paths.insert(1,
                     fixtures::writeCorrupt(dir.filePath(QStringLiteral("bad.png")), QSize(20, 20),
                                            Qt::red));
        paths.insert(2, dir.filePath(QStringLiteral("missing.png")));
        ThumbPipeline pipeline(paths, QSize(66, 66));
        QCOMPARE(pipeline.take(0, noIdle).picture.width(), 10);
        for (int i : {1, 2}) {
            const ThumbPipeline::Result bad = pipeline.take(i, noIdle);
            QVERIFY(bad.picture.isNull());
            QVERIFY(!bad.error.isEmpty());
        }
        QCOMPARE(pipeline.take(3, noIdle).picture.width(), 11);
        QCOMPARE(pipeline.take(4, noIdle).picture.width(), 12);
    }

    void drawsEachPictureOnAWorker()
    {
        // With a drawing, every result carries the drawing of its own picture (of a null picture
        // for a file that does not decode), made on a worker rather than the caller's thread,
        // and no longer the picture.
        QTemporaryDir dir;
        QStringList paths = writeNumbered(dir.path(), 20);
        paths.insert(5, dir.filePath(QStringLiteral("missing.png")));
        const QThread *caller = QThread::currentThread();
        std::atomic<int> onCaller {0};
        ThumbPipeline pipeline(paths, QSize(66, 66), 4, [&](const Picture &picture) {
            if (QThread::currentThread() == caller)
                ++onCaller;
            // Wide by the picture's width (1 for none), so the result tells what was drawn.
            QImage mark(picture.isNull() ? 1 : picture.width(), 2, QImage::Format_RGB32);
            mark.fill(picture.isNull() ? Qt::black : Qt::white);
            return Picture(mark);
        });
        for (int i = 0; i < paths.size(); ++i) {
            const ThumbPipeline::Result r = pipeline.take(i, noIdle);
            QVERIFY2(!r.thumb.isNull(), qPrintable(r.error));
            // The picture itself is let go once drawn.
            QVERIFY(r.picture.isNull());
            QCOMPARE(r.decoded, i != 5);
            QCOMPARE(r.thumb.width(), i == 5 ? 1 : 10 + (i < 5 ? i : i - 1));
        }
        QCOMPARE(onCaller.load(), 0);
    }

    void aFailedDrawingIsAValue()
    {
        // A drawing that throws leaves the result without a thumbnail and says why; the
        // entries after it are drawn as usual.
        QTemporaryDir dir;
        const QStringList paths = writeNumbered(dir.path(), 3);
        ThumbPipeline pipeline(paths, QSize(66, 66), 2, [](const Picture &picture) {
            if (picture.width() == 11)
                throw std::runtime_error("no room to draw");
            return picture;
        });
        QCOMPARE(pipeline.take(0, noIdle).thumb.width(), 10);
        const ThumbPipeline::Result failed = pipeline.take(1, noIdle);
        QVERIFY(failed.thumb.isNull());
        QCOMPARE(failed.error, QStringLiteral("no room to draw"));
        QCOMPARE(pipeline.take(2, noIdle).thumb.width(), 12);
    }

    void aBoundedNumberWaits_data()
    {
        QTest::addColumn<int>("ahead");
        QTest::newRow("one ahead") << 1;
        QTest::newRow("three ahead") << 3;
        QTest::newRow("eight ahead") << 8;
    }

    void aBoundedNumberWaits()
    {
        // The workers run at most `ahead` pictures ahead of the one taken last, and once they
        // rest, less than a batch short of that.
        QFETCH(int, ahead);
        QTemporaryDir dir;
        const QStringList paths = writeNumbered(dir.path(), 40);
        ThumbPipeline pipeline(paths, QSize(66, 66), ahead);
        QCOMPARE(pipeline.batch(), ThumbPipeline::batchFor(ahead));
        for (int i : {0, 5, 6}) {
            pipeline.take(i, noIdle);
            QCOMPARE(pipeline.submitted(), i + 1 + ahead);
            QVERIFY(waitUntilIdle(pipeline));
            QVERIFY2(pipeline.readyCount() <= ahead,
                     qPrintable(QString::number(pipeline.readyCount())));
            QVERIFY2(pipeline.readyCount() > ahead - pipeline.batch(),
                     qPrintable(QString::number(pipeline.readyCount())));
        }
        // Near the end fewer remain, and the last of the list is read without a batch.
        pipeline.take(38, noIdle);
        QCOMPARE(pipeline.submitted(), 40);
        QVERIFY(waitUntilIdle(pipeline));
        QCOMPARE(pipeline.readyCount(), 1);
    }

    void workersAreWokenForBatches_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("ahead");
        QTest::addColumn<int>("workers");
        QTest::newRow("one ahead") << 12 << 1 << 2;
        QTest::newRow("two ahead") << 12 << 2 << 2;
        QTest::newRow("fewer entries than a batch") << 5 << 64 << 2;
        QTest::newRow("many batches") << 200 << 32 << 2;
        QTest::newRow("one worker") << 100 << 16 << 1;
        QTest::newRow("no worker") << 10 << 8 << 0;
    }

    void workersAreWokenForBatches()
    {
        // A window far slower than its workers (each entry taken once they rest) still gets
        // every entry in order, and the workers are set going once a batch, not once a file:
        // at most `workers` starts for each batch the window's end moves by, the first
        // window's and the list's end. With no worker at all, the caller decodes and draws.
        QFETCH(int, count);
        QFETCH(int, ahead);
        QFETCH(int, workers);
        if (workers > ThumbPipeline::workerCount())
            QSKIP("the machine has fewer cores than the row's workers");
        QTemporaryDir dir;
        const QStringList paths = writeNumbered(dir.path(), count);
        const QThread *caller = QThread::currentThread();
        std::atomic<int> onCaller {0};
        ThumbPipeline pipeline(
            paths, QSize(66, 66), ahead,
            [&](const Picture &picture) {
                if (QThread::currentThread() == caller)
                    ++onCaller;
                // As wide as the picture's natural width, so the result tells its file.
                QImage mark(picture.isNull() ? 1 : picture.width(), 1, QImage::Format_RGB32);
                mark.fill(Qt::white);
                return Picture(mark);
            },
            workers);
        for (int i = 0; i < count; ++i) {
            const ThumbPipeline::Result r = pipeline.take(i, noIdle);
            QVERIFY2(r.decoded, qPrintable(r.error));
            QCOMPARE(r.thumb.width(), 10 + i);
            QVERIFY(waitUntilIdle(pipeline));
            QVERIFY(pipeline.readyCount() <= ahead);
        }
        const int batches = (qMax(0, count - ahead) + pipeline.batch() - 1) / pipeline.batch();
        QVERIFY2(
            pipeline.starts() <= workers * (batches + 2),
            qPrintable(
                QStringLiteral("%1 starts for %2 batches").arg(pipeline.starts()).arg(batches)));
        if (workers == 0) {
            QCOMPARE(pipeline.starts(), 0);
            QCOMPARE(onCaller.load(), count);
        } else {
            QVERIFY(pipeline.starts() > 0);
            QCOMPARE(onCaller.load(), 0);
        }
    }

    void startedBeforeTheFirstTake()
    {
        // Set going before anything is asked for, the workers fill the window on their own,
        // and the entries are then taken as usual.
        QTemporaryDir dir;
        const QStringList paths = writeNumbered(dir.path(), 30);
        ThumbPipeline pipeline(paths, QSize(66, 66), 20, {}, 2);
        pipeline.start();
        QCOMPARE(pipeline.submitted(), 20);
        QVERIFY(waitUntilIdle(pipeline));
        QCOMPARE(pipeline.readyCount(), 20);
        for (int i = 0; i < 30; ++i)
            QCOMPARE(pipeline.take(i, noIdle).picture.width(), 10 + i);
    }

    void workersAllowedDuringALoad()
    {
        // With no worker allowed the caller decodes; once workers are allowed they are set
        // going at once and take the rest, still in list order.
        QTemporaryDir dir;
        const QStringList paths = writeNumbered(dir.path(), 40);
        const QThread *caller = QThread::currentThread();
        std::atomic<int> onCaller {0};
        ThumbPipeline pipeline(
            paths, QSize(66, 66), 16,
            [&](const Picture &picture) {
                if (QThread::currentThread() == caller)
                    ++onCaller;
                return picture;
            },
            0);
        QCOMPARE(pipeline.take(0, noIdle).decoded, true);
        QCOMPARE(onCaller.load(), 1);
        QCOMPARE(pipeline.starts(), 0);
        pipeline.setWorkers(1);
        QCOMPARE(pipeline.starts(), 1);
        for (int i = 1; i < 40; ++i)
            QCOMPARE(pipeline.take(i, noIdle).thumb.width(), 10 + i);
        QCOMPARE(onCaller.load(), 1);
    }

    void drawingsWaitWithinTheirBound_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::newRow("scale 1") << 1.0;
        QTest::newRow("scale 2") << 2.0;
        QTest::newRow("scale 3") << 3.0;
    }

    void drawingsWaitWithinTheirBound()
    {
        // Results that hold only a drawing may wait by the hundred, within the memory bound
        // (never fewer than the default window).
        QFETCH(qreal, scale);
        const QSize drawn = QSize(68, 68) * scale;
        const int ahead = ThumbPipeline::aheadForDrawings(drawn);
        QVERIFY(ahead >= ThumbPipeline::defaultAhead());
        QVERIFY(qint64(ahead) * drawn.width() * drawn.height() * 4 <= ThumbPipeline::kWaitingBytes
                || ahead == ThumbPipeline::defaultAhead());
        QVERIFY2(ahead >= 800 / (scale * scale), qPrintable(QString::number(ahead)));
    }

    void idleRunsWhileAPictureIsNotReady()
    {
        // The wait for a picture hands control to idle() between short waits, and an exception
        // from idle() leaves take() at once.
        QTemporaryDir dir;
        const QString path = fixtures::writePicture(dir.filePath(QStringLiteral("slow.png")),
                                                    QSize(3000, 3000), Qt::green);
        ThumbPipeline pipeline({path, path}, QSize(66, 66));
        struct Stop
        {
        };
        int calls = 0;
        bool stopped = false;
        try {
            pipeline.take(0, [&] {
                ++calls;
                throw Stop();
            });
        } catch (const Stop &) {
            stopped = true;
        }
        // The 9-megapixel decode takes far longer than one slice of waiting.
        QVERIFY(stopped);
        QCOMPARE(calls, 1);
        // The entry is still there to be taken.
        QCOMPARE(pipeline.take(0, noIdle).picture.size(), QSize(3000, 3000));
    }

    void anAbandonedLoadDoesNotReachTheNext()
    {
        // A load given up half-way leaves nothing behind for the load after it.
        QTemporaryDir dir;
        const QStringList first = writeNumbered(dir.filePath(QStringLiteral("a")), 50, Qt::red);
        const QStringList second = writeNumbered(dir.filePath(QStringLiteral("b")), 50, Qt::green);
        {
            ThumbPipeline abandoned(first, QSize(66, 66));
            abandoned.take(0, noIdle);
        }
        ThumbPipeline next(second, QSize(66, 66));
        for (int i = 0; i < 50; ++i) {
            const ThumbPipeline::Result r = next.take(i, noIdle);
            QCOMPARE(r.picture.width(), 10 + i);
            QVERIFY(fixtures::sameColor(r.picture.image().pixelColor(0, 0), Qt::green, 2));
        }
    }
};

QTEST_MAIN(tst_ThumbPipeline)

#include "tst_thumbpipeline.moc"
