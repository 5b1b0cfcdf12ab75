// A folder named on the command line is listed and its thumbnails read before the window
// exists: the browser's load takes that work over only when it is for its very list, box and
// look, and shows exactly what a load of its own would; otherwise the work is let go and the
// load goes as without it.

#include "browsertest.h"

#include "browser/thumbload.h"
#include "controls/optionbutton.h"
#include "controls/shape.h"
#include "platform/filelist.h"
#include "platform/units.h"
#include "thumbnails/thumbcache.h"

#include <QPalette>
#include <QTemporaryDir>

#include <memory>

using namespace tavrin;
using namespace tavrin::browsertest;

namespace {

// What the window shows of a load: each button's accessible name and drawing.
struct Shown
{
    QStringList names;
    QList<QImage> pictures;
};

Shown shownBy(const frmThumb &w)
{
    Shown s;
    for (int i = 0; i < w.thumbCount(); ++i) {
        s.names.append(w.optThumb(i)->accessibleName());
        s.pictures.append(w.optThumb(i)->picture().image());
    }
    return s;
}

// Pictures of different sizes and colours, so that each drawing tells its file, and one that
// cannot be read.
void writeFolder(const QString &dir, int count)
{
    QDir().mkpath(dir);
    for (int i = 0; i < count; ++i) {
        fixtures::writePicture(dir + QStringLiteral("/p%1.png").arg(i, 3, 10, QLatin1Char('0')),
                               QSize(20 + 7 * i, 30 + 3 * i),
                               QColor::fromHsv((i * 37) % 360, 200, 220));
    }
    fixtures::writeCorrupt(dir + QStringLiteral("/zz-broken.png"), QSize(20, 20), Qt::red);
}

} // namespace

class tst_LoadAhead : public QObject
{
    Q_OBJECT

private:
    ScriptedDesktop *m_desktop = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;

    // The folder loaded by a browser of its own with nothing started ahead, from decodes
    // (nothing kept from before).
    Shown freshLoad()
    {
        ThumbCache::instance().reset();
        auto w = openBrowser();
        w->openPath(m_folder);
        if (w->loadTakenOver())
            qWarning("a fresh load took over a load started ahead");
        return shownBy(*w);
    }

private slots:
    void init()
    {
        m_desktop = &installScriptedDesktop();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_folder = m_dir->filePath(QStringLiteral("pictures"));
        writeFolder(m_folder, 12);
        // Nothing of another test's loads is kept to stand in for a decode.
        ThumbCache::instance().reset();
        // Nothing of the disk cache either: each load here decodes what it does not keep.
        qputenv("TAVRIN_THUMBNAIL_CACHE", "off");
    }

    void cleanup()
    {
        LoadAhead::drop();
        qunsetenv("TAVRIN_THUMBNAIL_CACHE");
        ThumbCache::instance().reset();
        m_dir.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void aLoadStartedAheadIsTakenOver()
    {
        // Every thumbnail is decoded before the window exists, and the load shows exactly
        // what a load of its own shows: the same drawings, names and end, decoding nothing
        // again.
        frmThumb::loadAhead(m_folder);
        QVERIFY(LoadAhead::held());
        QTRY_COMPARE_WITH_TIMEOUT(ThumbCache::instance().counts().decodes, 13, kDeadlineMs);

        auto w = openBrowser();
        w->openPath(m_folder);
        QVERIFY(w->loadTakenOver());
        QVERIFY(!LoadAhead::held());
        QCOMPARE(ThumbCache::instance().counts().decodes, 13);
        QCOMPARE(ThumbCache::instance().counts().memoryHits, 0);
        QVERIFY(w->loadDone());
        QCOMPARE(w->shpLoad()->Width(), w->shpBorder()->Width() - 1);
        QCOMPARE(boxesWithText(*m_desktop, QStringLiteral("Done!")), 1);
        const Shown ahead = shownBy(*w);
        w.reset();

        const Shown fresh = freshLoad();
        QCOMPARE(ThumbCache::instance().counts().decodes, 13);
        QCOMPARE(ahead.names, fresh.names);
        QCOMPARE(ahead.names.last(), QStringLiteral("zz-broken.png (cannot be read)"));
        QCOMPARE(ahead.pictures.size(), fresh.pictures.size());
        for (qsizetype i = 0; i < ahead.pictures.size(); ++i)
            QVERIFY2(ahead.pictures.at(i) == fresh.pictures.at(i), qPrintable(ahead.names.at(i)));
    }

    void aChangedFolderDropsIt_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("a file added") << "added";
        QTest::newRow("a file removed") << "removed";
        QTest::newRow("a file renamed") << "renamed";
        // The same count, the same place in the order and a name of the same length: only the
        // name's last letters tell the lists apart.
        QTest::newRow("a name's letter case changed") << "case";
    }

    void aChangedFolderDropsIt()
    {
        // The folder changed between the early listing and the window's: the window shows
        // the folder as it lists it, exactly as a load of its own, and the early work is let
        // go.
        QFETCH(QString, change);
        frmThumb::loadAhead(m_folder);
        QTRY_VERIFY_WITH_TIMEOUT(LoadAhead::listed(), kDeadlineMs);
        const QString p3 = m_folder + QStringLiteral("/p003.png");
        if (change == QLatin1String("added")) {
            fixtures::writePicture(m_folder + QStringLiteral("/p005b.png"), QSize(90, 20),
                                   Qt::yellow);
        } else if (change == QLatin1String("removed")) {
            QVERIFY(QFile::remove(p3));
        } else if (change == QLatin1String("case")) {
            QVERIFY(QFile::rename(p3, m_folder + QStringLiteral("/p003.PNG")));
        } else {
            QVERIFY(QFile::rename(p3, m_folder + QStringLiteral("/p009b.png")));
        }

        auto w = openBrowser();
        w->openPath(m_folder);
        QVERIFY(!w->loadTakenOver());
        QVERIFY(!LoadAhead::held());
        QCOMPARE(w->thumbCount(),
                 change == QLatin1String("added")         ? 14
                     : change == QLatin1String("removed") ? 12
                                                          : 13);
        QCOMPARE(w->thumbCount(), w->fileThumb()->ListCount());
        for (int i = 0; i < w->thumbCount(); ++i)
            QVERIFY(w->optThumb(i)->accessibleName().startsWith(w->fileThumb()->List(i)));
        const Shown shown = shownBy(*w);
        w.reset();
        const Shown fresh = freshLoad();
        QCOMPARE(shown.names, fresh.names);
        for (qsizetype i = 0; i < shown.pictures.size(); ++i)
            QVERIFY2(shown.pictures.at(i) == fresh.pictures.at(i), qPrintable(shown.names.at(i)));
    }

    void anotherBoxOrLookDropsIt_data()
    {
        QTest::addColumn<QString>("differs");
        QTest::newRow("another screen scale") << "scale";
        QTest::newRow("another button face") << "face";
    }

    void anotherBoxOrLookDropsIt()
    {
        // Started for another scale (so another box), or with colours the window no longer
        // has: the window draws its thumbnails itself, as they must look now.
        QFETCH(QString, differs);
        const QPalette before = QApplication::palette();
        const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
        frmThumb::loadAhead(m_folder, differs == QLatin1String("scale") ? 2.0 : 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(LoadAhead::listed(), kDeadlineMs);
        if (differs == QLatin1String("face")) {
            QPalette other = before;
            other.setColor(QPalette::Button, QColor(10, 200, 30));
            QApplication::setPalette(other);
        }

        auto w = openBrowser();
        w->openPath(m_folder);
        QVERIFY(!w->loadTakenOver());
        QVERIFY(!LoadAhead::held());
        QCOMPARE(w->thumbCount(), 13);
        const Shown shown = shownBy(*w);
        w.reset();
        const Shown fresh = freshLoad();
        QCOMPARE(shown.names, fresh.names);
        for (qsizetype i = 0; i < shown.pictures.size(); ++i) {
            QVERIFY2(shown.pictures.at(i) == fresh.pictures.at(i), qPrintable(shown.names.at(i)));
            QCOMPARE(shown.pictures.at(i).width(), 66); // the window's scale, not 2
        }
    }

    void withNoLoadItIsLetGo_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("the window closed") << "closed";
        QTest::newRow("a picture opened instead") << "picture";
        QTest::newRow("another folder chosen") << "other";
        QTest::newRow("nothing to open") << "unusable";
    }

    void withNoLoadItIsLetGo()
    {
        // A load started ahead that no load takes is let go of: when the window goes, when
        // what is opened is not that folder, or when nothing can be opened.
        QFETCH(QString, then);
        frmThumb::loadAhead(m_folder);
        QVERIFY(LoadAhead::held());
        auto w = openBrowser();
        if (then == QLatin1String("closed")) {
            w.reset();
        } else if (then == QLatin1String("picture")) {
            ModalWatcher closeViewer;
            w->openPath(m_folder + QStringLiteral("/p002.png"));
            QVERIFY(!w->loadTakenOver());
            QCOMPARE(closeViewer.shown, QStringList {QStringLiteral("tavrin::frmView")});
        } else if (then == QLatin1String("other")) {
            const QString other = m_dir->filePath(QStringLiteral("other"));
            writePictures(other, 3);
            browseFolder(*w, *m_desktop, other);
            QVERIFY(!w->loadTakenOver());
            QCOMPARE(w->thumbCount(), 3);
        } else {
            w->openPath(m_dir->filePath(QStringLiteral("missing")));
            QCOMPARE(w->thumbCount(), 1);
        }
        QVERIFY(!LoadAhead::held());
    }

    void nothingIsStartedForAPictureOrNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("a picture") << "pictures/p001.png";
        QTest::newRow("no path") << "";
        QTest::newRow("a missing folder") << "missing";
    }

    void nothingIsStartedForAPictureOrNothing()
    {
        // Only a folder is read ahead: a picture's own decode keeps the cores.
        QFETCH(QString, path);
        frmThumb::loadAhead(path.isEmpty() ? path : m_dir->filePath(path));
        QTRY_VERIFY_WITH_TIMEOUT(!LoadAhead::held() || LoadAhead::listed(), kDeadlineMs);
        // Nothing for the window's load of that folder to take.
        FileList list;
        list.setPattern(QStringLiteral("*.PNG"));
        list.setPath(m_folder);
        QCOMPARE(list.ListCount(), 13);
        QVERIFY(
            !LoadAhead::take(list, ThumbSetup::of(1.0, vbColor(0x8000000F), vbColor(0x80000005))));
        QCOMPARE(ThumbCache::instance().counts().decodes, 0);
    }
};

TPV_BROWSER_TEST_MAIN(tst_LoadAhead)

#include "tst_loadahead.moc"
