// What the desktop hands the browser: a folder, a picture file or a file:// URI from the command
// line or dropped on the window. A folder is listed as the Browse command lists the picker's
// choice, a picture also gets its thumbnail selected and the viewer opened on it, anything that
// cannot be opened gets the warning box and changes nothing, and a drop during a load is
// refused as a second Browse is.

#include "browsertest.h"

#include "browser/frmthumb.h"
#include "browser/givenpath.h"
#include "controls/picturebox.h"
#include "controls/shape.h"
#include "platform/desktop.h"
#include "platform/filelist.h"
#include "platform/fileuri.h"
#include "platform/fs.h"
#include "support/hostile.h"
#include "viewer/frmview.h"

#include <QDropEvent>
#include <QMimeData>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::browsertest;

namespace {

const QString kViewer = QStringLiteral("tavrin::frmView");
const QString kCannotOpen = QStringLiteral("This file or folder can't be opened: ");

// A file URI as a file manager writes it: every byte outside the unreserved set escaped.
QString uriOf(const QString &path)
{
    return QStringLiteral("file://") + QString::fromLatin1(toNative(path).toPercentEncoding("/"));
}

// count pictures p0000.png, p0001.png, ... in a folder made for them, whose name may carry
// bytes that are not UTF-8.
void writeFolder(const QString &folder, int count)
{
    hostile::makeFolder(folder);
    for (int i = 0; i < count; ++i) {
        hostile::writeFile(folder + QStringLiteral("/p%1.png").arg(i, 4, 10, QLatin1Char('0')),
                           hostile::picture(QStringLiteral("png"), QColor(200, 40, 60)));
    }
}

// What the viewer showed when it opened.
struct Opened
{
    QString file;
    QString folder;
    bool modal = false;
};

enum class Given { Path, Relative, Uri, LocalhostUri };

QString given(Given how, const QString &path, const QString &cwd)
{
    switch (how) {
    case Given::Path:
        return path;
    case Given::Relative:
        return path.mid(cwd.size() + 1);
    case Given::Uri:
        return uriOf(path);
    case Given::LocalhostUri:
        return uriOf(path).replace(QStringLiteral("file://"), QStringLiteral("file://localhost"));
    }
    return path;
}

} // namespace

Q_DECLARE_METATYPE(Given)

class tst_openPath : public QObject
{
    Q_OBJECT

private:
    ScriptedDesktop *m_desktop = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_startDir;
    QStringList m_events; // "box:<text>" and "viewer", in the order they came

    QString folder(const QString &name) const { return m_dir->filePath(name); }

    // A modal watcher that records the viewer and closes it.
    std::unique_ptr<ModalWatcher> watchViewer(Opened *opened)
    {
        return std::make_unique<ModalWatcher>([this, opened](QWidget *m) {
            if (auto *view = qobject_cast<frmView *>(m)) {
                m_events.append(QStringLiteral("viewer"));
                opened->file = view->viewFile;
                opened->folder = view->fileThumb->Path();
                opened->modal = view->isModal();
            }
            QMetaObject::invokeMethod(m, "reject");
        });
    }

    // A drop of the given text/uri-list on the browser, with the actions a source offers.
    static bool drop(frmThumb &w, const QByteArray &uriList,
                     Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction)
    {
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), uriList);
        const QPoint at = w.picBorder()->mapTo(&w, QPoint(20, 20));
        QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        // Taken as a copy, or refused; anything else is a fault.
        const bool entered = enter.isAccepted();
        if (entered && enter.dropAction() != Qt::CopyAction)
            qWarning("a drag was taken as %d, not as a copy", int(enter.dropAction()));
        QDropEvent dropped(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &dropped);
        if (dropped.isAccepted() && dropped.dropAction() != Qt::CopyAction)
            qWarning("a drop was taken as %d, not as a copy", int(dropped.dropAction()));
        return entered && enter.dropAction() == Qt::CopyAction && dropped.isAccepted()
            && dropped.dropAction() == Qt::CopyAction;
    }

    void expectStartUpState(const frmThumb &w, const QString &startFolder)
    {
        QCOMPARE(w.windowTitle(), QStringLiteral("Tavrin Thumb"));
        QCOMPARE(w.thumbCount(), 1);
        QCOMPARE(w.preFilePath, QString());
        QCOMPARE(w.filePath, QString());
        QVERIFY(!w.picSelected());
        QVERIFY(!w.loadDone());
        QCOMPARE(w.fileThumb()->Path(), startFolder);
        QVERIFY(!w.view());
    }

private slots:
    void init()
    {
        m_desktop = &installScriptedDesktop();
        m_desktop->onBox = [this](const ScriptedDesktop::Box &b) {
            m_events.append(QStringLiteral("box:") + b.text);
        };
        m_events.clear();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_startDir = QDir::currentPath();
        QDir::setCurrent(m_dir->path());
    }

    void cleanup()
    {
        QDir::setCurrent(m_startDir);
        // Names that are not UTF-8 are beyond QTemporaryDir.
        hostile::removeTree(m_dir->path());
        m_dir.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void folderLoadsAsThePickersChoice_data()
    {
        QTest::addColumn<Given>("how");
        QTest::addColumn<QByteArray>("name"); // the folder's name as bytes
        QTest::addColumn<QString>("suffix"); // appended to what is given
        QTest::newRow("path") << Given::Path << QByteArray("pictures") << QString();
        QTest::newRow("path with a trailing slash")
            << Given::Path << QByteArray("pictures") << QStringLiteral("//");
        QTest::newRow("relative path") << Given::Relative << QByteArray("pictures") << QString();
        QTest::newRow("URI") << Given::Uri << QByteArray("my pictures") << QString();
        QTest::newRow("URI on localhost")
            << Given::LocalhostUri << QByteArray("my pictures") << QStringLiteral("/");
        QTest::newRow("name not UTF-8")
            << Given::Path << QByteArray("pictures-\xff\xfe") << QString();
        QTest::newRow("URI of a name not UTF-8")
            << Given::Uri << QByteArray("pictures-\xff") << QString();
    }

    void folderLoadsAsThePickersChoice()
    {
        // A folder given to the program is listed exactly as a folder chosen in the picker:
        // preFilePath, the caption while it loads, the full load bar, one "Done!" and nothing
        // selected; no picker is shown and no viewer opens.
        QFETCH(Given, how);
        QFETCH(QByteArray, name);
        QFETCH(QString, suffix);
        const QString dir = folder(fromNative(name));
        writeFolder(dir, 3);
        auto w = openBrowser();
        QSignalSpy titles(w.get(), &QWidget::windowTitleChanged);
        Opened opened;
        const auto watcher = watchViewer(&opened);

        w->openPath(given(how, dir, m_dir->path()) + suffix);

        QCOMPARE(w->preFilePath, dir + QLatin1Char('/'));
        QCOMPARE(w->fileThumb()->Path(), dir);
        QCOMPARE(w->thumbCount(), 3);
        QCOMPARE(titles.first().first().toString(),
                 QStringLiteral("Tavrin Thumb - Browsing ") + displayText(dir) + u'/');
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavrin Thumb"));
        QVERIFY(w->loadDone());
        QCOMPARE(w->shpLoad()->Width(), w->shpBorder()->Width() - 1);
        QCOMPARE(m_events, QStringList {QStringLiteral("box:Done!")});
        QVERIFY(m_desktop->folderTitles.isEmpty());
        QCOMPARE(w->filePath, QString());
        QVERIFY(!w->picSelected());
        QVERIFY(!w->view());
        QCOMPARE(m_desktop->endCount, 0);
    }

    void pictureOpensInTheViewer_data()
    {
        QTest::addColumn<Given>("how");
        QTest::addColumn<QByteArray>("name"); // the picture's name as bytes
        // Each sorts between p0019.png and p0020.png: the 21st of 41, in a row below the frame.
        QTest::newRow("path") << Given::Path << QByteArray("p0020-target.png");
        QTest::newRow("relative path") << Given::Relative << QByteArray("p0020-target.png");
        QTest::newRow("extension in capitals") << Given::Path << QByteArray("p0020-target.PNG");
        QTest::newRow("URI with escapes") << Given::Uri << QByteArray("p0020 target #1.png");
        QTest::newRow("URI on localhost") << Given::LocalhostUri << QByteArray("p0020-target.png");
        QTest::newRow("name not UTF-8") << Given::Path << QByteArray("p0020-\xe9t\xe9.png");
        QTest::newRow("URI of a name not UTF-8") << Given::Uri << QByteArray("p0020-\xff.png");
    }

    void pictureOpensInTheViewer()
    {
        // A picture given to the program has its folder listed ("Done!" as ever), then its
        // thumbnail selected and scrolled into view, and the viewer opened on it as Edit opens
        // it; closing the viewer leaves the browser on that folder with the thumbnail selected.
        QFETCH(Given, how);
        QFETCH(QByteArray, name);
        const QString dir = folder(QStringLiteral("pictures"));
        writeFolder(dir, 40); // more rows than the frame shows
        const QString file = dir + u'/' + fromNative(name);
        hostile::writeFile(file, hostile::picture(QStringLiteral("png"), Qt::blue));
        auto w = openBrowser();
        Opened opened;
        const auto watcher = watchViewer(&opened);

        w->openPath(given(how, file, m_dir->path()));

        QCOMPARE(m_events, (QStringList {QStringLiteral("box:Done!"), QStringLiteral("viewer")}));
        QCOMPARE(opened.file, file);
        QCOMPARE(opened.folder, dir);
        QVERIFY(opened.modal);
        QCOMPARE(w->preFilePath, dir + u'/');
        QCOMPARE(w->thumbCount(), 41);
        const int target = 20;
        QCOMPARE(w->fileThumb()->List(target), fromNative(name));
        QCOMPARE(w->filePath, file);
        QVERIFY(w->picSelected());
        for (int i = 0; i < w->thumbCount(); ++i)
            QCOMPARE(w->optThumb(i)->value(), i == target);
        // In view: the grid is scrolled so the whole thumbnail lies inside the frame.
        QVERIFY(w->VS()->isEnabled());
        QVERIFY(w->VS()->value() > 0);
        const OptionButton *b = w->optThumb(target);
        const int top = b->y() + w->picSlide()->y();
        QVERIFY2(top >= 0 && top + b->height() <= w->picBorder()->ScaleHeight(),
                 qPrintable(QStringLiteral("thumbnail at %1..%2 of a frame %3 high")
                                .arg(top)
                                .arg(top + b->height())
                                .arg(w->picBorder()->ScaleHeight())));
        QVERIFY(w->mnuEdit()->isEnabled());
        QVERIFY(toolButton(*w, QStringLiteral("edit"))->isEnabled());
        QVERIFY(w->isVisible());
        QCOMPARE(w->fileThumb()->Path(), dir);
        QCOMPARE(m_desktop->endCount, 0);
    }

    void whatCannotBeOpenedIsReported_data()
    {
        QTest::addColumn<QString>("what"); // with <dir> for the sandbox
        QTest::addColumn<QString>("shown"); // the path the box names
        QTest::addColumn<bool>("needsNonRoot"); // permissions do not stop root
        const QString missing = QStringLiteral("<dir>/missing.png");
        QTest::newRow("missing path") << missing << missing << false;
        QTest::newRow("missing relative path")
            << QStringLiteral("missing/") << QStringLiteral("missing/") << false;
        QTest::newRow("missing file in a URI") << QStringLiteral("file://<dir>/missing%20one.png")
                                               << QStringLiteral("<dir>/missing one.png") << false;
        QTest::newRow("a kind the browser does not list")
            << QStringLiteral("<dir>/pictures/notes.txt")
            << QStringLiteral("<dir>/pictures/notes.txt") << false;
        QTest::newRow("a FIFO named as a picture")
            << QStringLiteral("<dir>/pictures/fifo.png")
            << QStringLiteral("<dir>/pictures/fifo.png") << false;
        QTest::newRow("a URI of another machine")
            << QStringLiteral("file://elsewhere.example<dir>/pictures/p0000.png")
            << QStringLiteral("file://elsewhere.example<dir>/pictures/p0000.png") << false;
        QTest::newRow("a web address") << QStringLiteral("https://example.com/p.png")
                                       << QStringLiteral("https://example.com/p.png") << false;
        QTest::newRow("unreadable picture") << QStringLiteral("<dir>/locked/p0000.png")
                                            << QStringLiteral("<dir>/locked/p0000.png") << true;
        QTest::newRow("unreadable folder")
            << QStringLiteral("<dir>/closed") << QStringLiteral("<dir>/closed") << true;
    }

    void whatCannotBeOpenedIsReported()
    {
        // What cannot be opened is said in one warning box naming it, and the browser stays as
        // at start-up: no folder listed, nothing selected, no viewer.
        QFETCH(QString, what);
        QFETCH(QString, shown);
        QFETCH(bool, needsNonRoot);
        if (needsNonRoot && ::geteuid() == 0)
            QSKIP("permissions do not keep root out");
        const QString dir = m_dir->path();
        writePictures(folder(QStringLiteral("pictures")), 2);
        fixtures::writeBytes(folder(QStringLiteral("pictures/notes.txt")), "not a picture");
        QCOMPARE(::mkfifo(toNative(folder(QStringLiteral("pictures/fifo.png"))).constData(), 0600),
                 0);
        writePictures(folder(QStringLiteral("locked")), 1);
        QCOMPARE(::chmod(toNative(folder(QStringLiteral("locked/p0000.png"))).constData(), 0), 0);
        writePictures(folder(QStringLiteral("closed")), 1);
        QCOMPARE(::chmod(toNative(folder(QStringLiteral("closed"))).constData(), 0), 0);
        const auto reopen = qScopeGuard(
            [&] { ::chmod(toNative(folder(QStringLiteral("closed"))).constData(), 0700); });
        auto w = openBrowser();
        const QString startFolder = w->fileThumb()->Path();
        Opened opened;
        const auto watcher = watchViewer(&opened);

        w->openPath(QString(what).replace(QStringLiteral("<dir>"), dir));

        QCOMPARE(m_desktop->boxes.size(), 1);
        const ScriptedDesktop::Box &box = m_desktop->boxes.first();
        QCOMPARE(box.text, kCannotOpen + QString(shown).replace(QStringLiteral("<dir>"), dir));
        QCOMPARE(box.title, QStringLiteral("Error!"));
        QCOMPARE(box.icon, MsgIcon::Warning);
        QCOMPARE(box.buttons, MsgButtons::Ok);
        expectStartUpState(*w, startFolder);
        QVERIFY(watcher->shown.isEmpty());
        QCOMPARE(m_desktop->endCount, 0);
    }

    void nameNotUtf8IsShownReadably()
    {
        // The box names a missing path with the bytes that are not UTF-8 shown as U+FFFD.
        auto w = openBrowser();
        w->openPath(folder(fromNative("gone-\xff.png")));
        QCOMPARE(m_desktop->boxes.size(), 1);
        QCOMPARE(m_desktop->boxes.first().text,
                 kCannotOpen + folder(QStringLiteral("gone-\uFFFD.png")));
    }

    void droppedItemOpensAsTheCommandLineDoes_data()
    {
        QTest::addColumn<QByteArray>("list"); // text/uri-list, <dir> for the sandbox
        QTest::addColumn<QString>("listed"); // the folder then listed
        QTest::addColumn<QString>("viewed"); // the file the viewer shows, "" for none
        QTest::newRow("folder") << QByteArray("file://<dir>/pictures\r\n")
                                << QStringLiteral("pictures") << QString();
        QTest::newRow("picture") << QByteArray("file://<dir>/pictures/p0001.png\r\n")
                                 << QStringLiteral("pictures")
                                 << QStringLiteral("pictures/p0001.png");
        QTest::newRow("comment and two items, the first opens")
            << QByteArray("# from a file manager\r\nfile://<dir>/other/p0000.png\r\n"
                          "file://<dir>/pictures\r\n")
            << QStringLiteral("other") << QStringLiteral("other/p0000.png");
        QTest::newRow("lines ended by LF alone")
            << QByteArray("file://<dir>/other\nfile://<dir>/pictures\n") << QStringLiteral("other")
            << QString();
    }

    void droppedItemOpensAsTheCommandLineDoes()
    {
        // A folder or a picture dropped on the browser is taken as a copy (never a move, which
        // would make the source delete it) and opens as the same PATH on the command line does.
        QFETCH(QByteArray, list);
        QFETCH(QString, listed);
        QFETCH(QString, viewed);
        writePictures(folder(QStringLiteral("pictures")), 3);
        writePictures(folder(QStringLiteral("other")), 2);
        auto w = openBrowser();
        Opened opened;
        const auto watcher = watchViewer(&opened);

        QVERIFY(drop(*w, list.replace("<dir>", toNative(m_dir->path()))));
        QTRY_VERIFY(m_events.contains(QStringLiteral("box:Done!")));
        if (!viewed.isEmpty())
            QTRY_COMPARE(watcher->shown, QStringList {kViewer});

        QCOMPARE(w->fileThumb()->Path(), folder(listed));
        QCOMPARE(w->preFilePath, folder(listed) + u'/');
        QCOMPARE(opened.file, viewed.isEmpty() ? QString() : folder(viewed));
        QCOMPARE(w->filePath, viewed.isEmpty() ? QString() : folder(viewed));
        QCOMPARE(m_events.count(QStringLiteral("box:Done!")), 1);
        QVERIFY(m_desktop->folderTitles.isEmpty());
    }

    void dropIsRefused_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<int>("actions");
        QTest::newRow("offered only as a move")
            << QByteArray("file://<dir>/pictures\r\n") << int(Qt::MoveAction);
        QTest::newRow("no item in the list") << QByteArray("# nothing\r\n") << int(Qt::CopyAction);
    }

    void dropIsRefused()
    {
        // A drop the browser cannot take as a copy of an item is refused and changes nothing.
        QFETCH(QByteArray, list);
        QFETCH(int, actions);
        writePictures(folder(QStringLiteral("pictures")), 3);
        auto w = openBrowser();
        const QString startFolder = w->fileThumb()->Path();
        QVERIFY(
            !drop(*w, list.replace("<dir>", toNative(m_dir->path())), Qt::DropActions(actions)));
        QCoreApplication::processEvents();
        QVERIFY(m_desktop->boxes.isEmpty());
        expectStartUpState(*w, startFolder);
    }

    void dropDuringALoadIsRefused()
    {
        // While a load runs a drop is refused, as a second Browse is: the running load goes on
        // alone and ends with its one "Done!"; nothing of the dropped folder is listed later.
        const QString first = folder(QStringLiteral("first"));
        const QString second = folder(QStringLiteral("second"));
        writePictures(first, 20);
        writePictures(second, 2);
        auto w = openBrowser();
        bool tried = false, refused = false;
        QTimer::singleShot(0, w.get(), [&] {
            tried = w->isLoading();
            refused = !drop(*w, toNative(uriOf(second)) + "\r\n");
        });

        w->openPath(first);
        QCoreApplication::processEvents();

        QVERIFY(tried);
        QVERIFY(refused);
        QCOMPARE(w->fileThumb()->Path(), first);
        QCOMPARE(w->thumbCount(), 20);
        QCOMPARE(m_events, QStringList {QStringLiteral("box:Done!")});
        // A given path meanwhile is ignored the same way.
        bool ignored = false;
        QTimer::singleShot(0, w.get(), [&] {
            w->openPath(second);
            ignored = w->isLoading() && w->fileThumb()->Path() == first;
        });
        w->openPath(first);
        QVERIFY(ignored);
        QCOMPARE(w->fileThumb()->Path(), first);
        QCOMPARE(m_events.count(QStringLiteral("box:Done!")), 2);
    }

    void dropUnderTheViewerIsRefused()
    {
        // While the viewer is open over the browser, a drop on the browser is refused.
        writePictures(folder(QStringLiteral("pictures")), 3);
        writePictures(folder(QStringLiteral("other")), 2);
        auto w = openBrowser();
        bool refused = false;
        ModalWatcher watcher([&](QWidget *m) {
            refused = !drop(*w, toNative(uriOf(folder(QStringLiteral("other")))) + "\r\n");
            QMetaObject::invokeMethod(m, "reject");
        });
        w->openPath(folder(QStringLiteral("pictures/p0002.png")));
        QCOMPARE(watcher.shown, QStringList {kViewer});
        QVERIFY(refused);
        QCoreApplication::processEvents();
        QCOMPARE(w->fileThumb()->Path(), folder(QStringLiteral("pictures")));
        QCOMPARE(m_events.count(QStringLiteral("box:Done!")), 1);
    }

    void uriToLocalPath_data()
    {
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<QString>("path");
        QTest::newRow("empty host")
            << QByteArray("file:///a/b%20c.png") << QStringLiteral("/a/b c.png");
        QTest::newRow("localhost, any case")
            << QByteArray("FILE://LocalHost/a/b.png") << QStringLiteral("/a/b.png");
        QTest::newRow("one slash") << QByteArray("file:/a/b.png") << QStringLiteral("/a/b.png");
        QTest::newRow("query and fragment dropped")
            << QByteArray("file:///a/%23b.png?x#y") << QStringLiteral("/a/#b.png");
        QTest::newRow("escaped byte not UTF-8")
            << QByteArray("file:///a/%FF.png") << fromNative("/a/\xff.png");
        QTest::newRow("escaped UTF-8")
            << QByteArray("file:///a/%C3%A9.png") << QString::fromUtf8("/a/\xc3\xa9.png");
        QTest::newRow("another host") << QByteArray("file://elsewhere.example/a.png") << QString();
        QTest::newRow("relative") << QByteArray("file:a.png") << QString();
        QTest::newRow("not a file URI") << QByteArray("sftp:///a.png") << QString();
    }

    void uriToLocalPath()
    {
        // A file URI stands for the local path whose bytes its escapes give; any other URI, or
        // one of another machine, for none.
        QFETCH(QByteArray, uri);
        QFETCH(QString, path);
        QCOMPARE(localPathOfUri(uri), path);
    }
};

TPV_BROWSER_TEST_MAIN(tst_openPath)
#include "tst_openpath.moc"
