// What the browser window shows from the remembered thumbnails: a re-list after Delete from
// the kept ones, a second visit and another program's thumbnails from the shared cache, and a
// broken cache that never shows.

#include "browsertest.h"

#include "controls/optionbutton.h"
#include "platform/fileuri.h"
#include "support/thumbentries.h"
#include "thumbnails/thumbcache.h"

#include <QTemporaryDir>

#include <memory>

using namespace tavrin;
using namespace tavrin::browsertest;
using namespace tavrin::thumbtest;

namespace {

QList<QImage> thumbnailImages(const frmThumb &w)
{
    QList<QImage> images;
    for (int i = 0; i < w.thumbCount(); ++i)
        images.append(w.optThumb(i)->picture().image().convertToFormat(QImage::Format_RGB32));
    return images;
}

} // namespace

class tst_BrowserThumbCache : public QObject, protected CacheFixture
{
    Q_OBJECT

private:
    ScriptedDesktop *m_desktop = nullptr;

private slots:
    void init()
    {
        QVERIFY(startCache());
        m_desktop = &installScriptedDesktop();
    }
    void cleanup() { endCache(); }

    void aRelistAfterDeleteUsesTheKeptThumbnails_data()
    {
        QTest::addColumn<bool>("disk");
        QTest::newRow("disk cache off") << false;
        QTest::newRow("disk cache on") << true;
    }

    void aRelistAfterDeleteUsesTheKeptThumbnails()
    {
        // Deleting one file lists the folder again from the kept thumbnails: nothing is
        // decoded, nothing read from the disk, and every remaining thumbnail is drawn exactly
        // as before.
        QFETCH(bool, disk);
        if (!disk)
            qputenv(ThumbCache::kSwitchVariable, "off");
        const QList<QPair<QString, QSize>> files = {
            {QStringLiteral("a.jpg"), QSize(1600, 1200)},
            {QStringLiteral("b.png"), QSize(640, 480)},
            {QStringLiteral("c.png"), QSize(32, 32)},
            {QStringLiteral("d.jpg"), QSize(800, 600)},
            {QStringLiteral("e.png"), QSize(100, 200)},
            {QStringLiteral("f.bmp"), QSize(132, 97)},
        };
        for (int i = 0; i < files.size(); ++i)
            fixtures::writeImage(m_files + QLatin1Char('/') + files[i].first,
                                 photoLike(files[i].second, i));
        auto w = openBrowser();
        browseFolder(*w, *m_desktop, m_files);
        QCOMPARE(w->thumbCount(), 6);
        const QList<QImage> before = thumbnailImages(*w);
        QCOMPARE(cache().counts().decodes, 6);

        QTest::mouseClick(w->optThumb(1), Qt::LeftButton);
        m_desktop->answers.enqueue(MsgAnswer::Yes);
        QTest::keyClick(w.get(), Qt::Key_Delete);
        QCOMPARE(w->thumbCount(), 5);
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 2);
        QCOMPARE(cache().counts().decodes, 6);
        QCOMPARE(cache().counts().memoryHits, 5);
        QCOMPARE(cache().counts().diskHits, 0);
        const QList<QImage> after = thumbnailImages(*w);
        const QList<QImage> expected = {before[0], before[2], before[3], before[4], before[5]};
        for (int i = 0; i < 5; ++i)
            QVERIFY2(after[i] == expected[i], qPrintable(QStringLiteral("thumbnail %1").arg(i)));
    }

    void aSecondVisitDrawsTheSameThumbnails()
    {
        // A folder visited again in a new process is drawn from the disk cache, exactly as the
        // first visit drew it.
        const QList<QSize> sizes = {QSize(1600, 1200), QSize(1024, 768), QSize(1200, 1600),
                                    QSize(2000, 600), QSize(260, 260)};
        for (int i = 0; i < sizes.size(); ++i)
            fixtures::writeImage(m_files + QStringLiteral("/v%1.jpg").arg(i),
                                 photoLike(sizes[i], i + 10));
        QList<QImage> first;
        {
            // The first program ends as a person ends it: the end has every entry written,
            // whatever the writer behind the load had done by then.
            auto w = openBrowser();
            browseFolder(*w, *m_desktop, m_files);
            first = thumbnailImages(*w);
            QTest::keyClick(w.get(), Qt::Key_Escape);
            QCOMPARE(m_desktop->endCount, 1);
        }
        QCOMPARE(cache().waitingWrites(), 0);
        QCOMPARE(cache().counts().written, 5);
        newProcess();
        m_desktop = &installScriptedDesktop();
        auto w = openBrowser();
        browseFolder(*w, *m_desktop, m_files);
        QCOMPARE(cache().counts().diskHits, 5);
        QCOMPARE(cache().counts().decodes, 0);
        const QList<QImage> second = thumbnailImages(*w);
        QCOMPARE(second.size(), first.size());
        for (int i = 0; i < first.size(); ++i) {
            QCOMPARE(outline(second[i]), outline(first[i]));
            QVERIFY2(second[i] == first[i], qPrintable(QStringLiteral("thumbnail %1").arg(i)));
        }
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1); // this program's
    }

    void aFolderLoadsFromOthersThumbnails()
    {
        // A folder whose thumbnails another program made, at 128 and at 256 pixels, is shown
        // from them without a decode.
        QStringList names;
        for (int i = 0; i < 4; ++i) {
            const QString file = photo(QStringLiteral("f%1.jpg").arg(i));
            Foreign normal;
            writeForeign(entry(QStringLiteral("normal"), file), file, normal);
            Foreign large;
            large.size = QSize(256, 192);
            large.color = kEntryColor;
            writeForeign(entry(QStringLiteral("large"), file), file, large);
        }
        auto w = openBrowser();
        browseFolder(*w, *m_desktop, m_files);
        QCOMPARE(w->thumbCount(), 4);
        QCOMPARE(cache().counts().decodes, 0);
        QCOMPARE(cache().counts().diskHits, 4);
        for (int i = 0; i < 4; ++i) {
            const QImage t = w->optThumb(i)->picture().image();
            QVERIFY(fixtures::sameColor(t.pixelColor(34, 34), kEntryColor, 2));
            QCOMPARE(outline(t.convertToFormat(QImage::Format_RGB32)).first(), QPoint(1, 9));
        }
    }

    void aBrokenCacheNeverShowsInTheWindow()
    {
        // With the cache folder in the way of itself, a load goes as always: every thumbnail,
        // "Done!", and no error.
        QVERIFY(QDir().mkpath(m_cacheHome));
        fixtures::writeBytes(thumbnails(), "in the way");
        writePictures(m_files, 4, QSize(300, 200), kFileColor);
        auto w = openBrowser();
        browseFolder(*w, *m_desktop, m_files);
        QCOMPARE(w->thumbCount(), 4);
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
        QCOMPARE(m_desktop->boxes.size(), 1);
        for (int i = 0; i < 4; ++i)
            QVERIFY(fixtures::sameColor(w->optThumb(i)->picture().image().pixelColor(34, 34),
                                        kFileColor, 2));
    }
};

TPV_BROWSER_TEST_MAIN(tst_BrowserThumbCache)

#include "tst_browser_thumbcache.moc"
