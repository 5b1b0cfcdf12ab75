// What the desktop hands the browser: a folder, a picture file or a file:// URI from the command
// line or dropped on the window. A folder is listed as the Browse command lists the picker's
// choice; a picture is shown in the viewer at once, its folder's thumbnails loading behind it
// with no "Done!", its thumbnail selected at the end; anything that cannot be opened gets the
// warning box and changes nothing, and a drop during a load is refused as a second Browse is.

#include "browsertest.h"
#include "support/deadline.h"

#include "browser/frmthumb.h"
#include "browser/givenpath.h"
#include "controls/picturebox.h"
#include "controls/shape.h"
#include "picture/placeholder.h"
#include "platform/desktop.h"
#include "platform/filelist.h"
#include "platform/fileuri.h"
#include "platform/fs.h"
#include "support/hostile.h"
#include "support/jpegfixtures.h"
#include "thumbnails/thumbcache.h"
#include "viewer/frmview.h"
#include "viewer/prefetch.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::browsertest;
using namespace Qt::StringLiterals;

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

// Acts on the viewer the first time the event loop turns with it open (inside the load's own
// turns, so with the load paused there), and closes every other modal window it meets (the
// About box), recording its class. Until it has acted, it looks at every turn.
class ViewerProbe : public QObject
{
public:
    explicit ViewerProbe(std::function<void(frmView *)> act)
        : m_act(std::move(act))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *view = qobject_cast<frmView *>(QApplication::activeModalWidget());
            if (view && !m_acted) {
                m_acted = true;
                m_act(view);
            }
        });
        m_timer.start(0);
        // A timer of its own: the first one does not fire again while the act runs.
        connect(&m_closer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || qobject_cast<frmView *>(modal) || modal == m_closing)
                return;
            m_closing = modal;
            others.append(QString::fromLatin1(modal->metaObject()->className()));
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        });
        m_closer.start(0);
    }
    bool acted() const { return m_acted; }
    QStringList others;

private:
    std::function<void(frmView *)> m_act;
    QTimer m_timer;
    QTimer m_closer;
    QPointer<QWidget> m_closing;
    bool m_acted = false;
};

// The names of the thumbnails made so far: their accessible names, "" for none yet.
int thumbnailsMade(const frmThumb &w)
{
    int made = 0;
    for (int i = 0; i < w.thumbCount(); ++i)
        made += w.optThumb(i)->picture().isNull() ? 0 : 1;
    return made;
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
        // A picture given to the program opens in the viewer as Edit opens it, with its folder
        // loading behind it and no "Done!"; closing the viewer leaves the browser on that folder
        // with every thumbnail made, the load bar full and the picture's thumbnail selected and
        // scrolled into view.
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

        QCOMPARE(m_events, QStringList {QStringLiteral("viewer")});
        // No box ends this load, so none was prepared.
        QVERIFY(m_desktop->prepared.isEmpty());
        QCOMPARE(opened.file, file);
        QCOMPARE(opened.folder, dir);
        QVERIFY(opened.modal);
        QCOMPARE(w->preFilePath, dir + u'/');
        QCOMPARE(w->thumbCount(), 41);
        QCOMPARE(thumbnailsMade(*w), 41);
        QVERIFY(w->loadDone());
        QCOMPARE(w->shpLoad()->Width(), w->shpBorder()->Width() - 1);
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavrin Thumb"));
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

    void browserIsCompleteWhenTheViewerCloses_data()
    {
        QTest::addColumn<bool>("closeAtOnce"); // else once the load has ended behind it
        QTest::newRow("viewer closed at once") << true;
        QTest::newRow("viewer closed after the load") << false;
    }

    void browserIsCompleteWhenTheViewerCloses()
    {
        // Whether the viewer closes while the thumbnails still load behind it or after they
        // have all loaded, no box is shown while it is up nor after, and once it has closed the
        // browser is complete: every thumbnail, the bar full, the picture's one selected.
        QFETCH(bool, closeAtOnce);
        const QString dir = folder(QStringLiteral("pictures"));
        writeFolder(dir, 60);
        const QString file = dir + QStringLiteral("/p0045.png");
        auto w = openBrowser();
        bool loadingAtFirst = false;
        QStringList boxesWhileUp;
        bool completeWhileUp = false;
        QTimer closer;
        ViewerProbe probe([&](frmView *view) {
            loadingAtFirst = w->isLoading() && !w->loadDone();
            if (closeAtOnce) {
                view->cmdClose->click();
                return;
            }
            // Closed from a later turn of the loop, once the load behind it has ended.
            connect(&closer, &QTimer::timeout, view, [&, view] {
                if (w->isLoading())
                    return;
                closer.stop();
                boxesWhileUp = m_events;
                completeWhileUp = view->isVisible() && w->loadDone() && thumbnailsMade(*w) == 60
                    && w->filePath == file;
                view->cmdClose->click();
            });
            closer.start(0);
        });

        w->openPath(file);

        QVERIFY(probe.acted());
        QVERIFY(loadingAtFirst);
        if (!closeAtOnce) {
            QVERIFY(completeWhileUp);
            QCOMPARE(boxesWhileUp, QStringList());
        }
        QVERIFY(m_desktop->boxes.isEmpty());
        QVERIFY(!w->view()->isVisible());
        QVERIFY(!w->isLoading());
        QVERIFY(w->loadDone());
        QCOMPARE(w->thumbCount(), 60);
        QCOMPARE(thumbnailsMade(*w), 60);
        QCOMPARE(w->shpLoad()->Width(), w->shpBorder()->Width() - 1);
        QCOMPARE(w->filePath, file);
        QVERIFY(w->picSelected());
        QVERIFY(w->optThumb(45)->value());
        const OptionButton *b = w->optThumb(45);
        const int top = b->y() + w->picSlide()->y();
        QVERIFY(top >= 0 && top + b->height() <= w->picBorder()->ScaleHeight());
        QVERIFY(w->mnuFile()->isEnabled());
        QVERIFY(w->mnuEdit()->isEnabled());
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavrin Thumb"));
        // The busy pointer was the browser's own, and is gone with the load.
        QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(m_desktop->endCount, 0);
    }

    void viewerStepsAtOnceOverTheBrowsersList()
    {
        // The viewer is up before the first thumbnail is made, on the picture given, with its
        // neighbour decoded ahead; << and >> step through the very list the browser then shows,
        // in its order, to the first and last files' messages, while the load waits behind.
        const QString dir = folder(QStringLiteral("pictures"));
        writeFolder(dir, 30);
        const QString file = dir + QStringLiteral("/p0012.png");
        auto w = openBrowser();
        int madeAtFirst = -1;
        QString shownAtFirst, aheadAtFirst;
        QStringList stepped;
        bool loadingWhileStepping = true;
        ViewerProbe probe([&](frmView *view) {
            madeAtFirst = thumbnailsMade(*w);
            shownAtFirst = view->viewFile;
            aheadAtFirst = view->decodingAheadForTests();
            for (int i = 0; i < 40 && !m_events.contains(u"box:First image file detected..."_s);
                 ++i) {
                view->cmdPre->click();
                stepped.append(view->viewFile);
                loadingWhileStepping = loadingWhileStepping && w->isLoading();
            }
            for (int i = 0; i < 40 && !m_events.contains(u"box:Last image file detected..."_s);
                 ++i) {
                view->cmdNext->click();
                stepped.append(view->viewFile);
                loadingWhileStepping = loadingWhileStepping && w->isLoading();
            }
            view->cmdClose->click();
        });

        w->openPath(file);

        QVERIFY(probe.acted());
        QCOMPARE(madeAtFirst, 0);
        QCOMPARE(shownAtFirst, file);
        QVERIFY(loadingWhileStepping);
        // The order the browser shows, read from its grid once it is complete.
        QCOMPARE(w->thumbCount(), 30);
        QStringList listed;
        for (int i = 0; i < w->thumbCount(); ++i)
            listed.append(w->fullName(i));
        QCOMPARE(aheadAtFirst, listed.last());
        // << from the count goes to the last entry and down to entry 1, where it says so; >>
        // then goes up from entry 2 to the last, where it says so.
        QStringList expected;
        for (int i = 29; i >= 1; --i)
            expected.append(listed.at(i));
        expected.append(listed.at(1)); // the press that met the first file's message
        for (int i = 2; i <= 29; ++i)
            expected.append(listed.at(i));
        expected.append(listed.at(29));
        QCOMPARE(stepped, expected);
        QCOMPARE(m_events,
                 (QStringList {u"box:First image file detected..."_s,
                               u"box:Last image file detected..."_s}));
        QCOMPARE(w->filePath, file);
    }

    void viewerCommandsWorkDuringTheLoad_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("copy") << u"copy"_s;
        QTest::newRow("delete") << u"delete"_s;
        QTest::newRow("negate") << u"negate"_s;
        QTest::newRow("wallpaper") << u"wallpaper"_s;
        QTest::newRow("about") << u"about"_s;
    }

    void viewerCommandsWorkDuringTheLoad()
    {
        // Each of the viewer's commands works while the thumbnails load behind it, as when the
        // viewer is opened from the grid; a deletion lists the folder again once it has closed.
        QFETCH(QString, command);
        const QString dir = folder(QStringLiteral("pictures"));
        const QString target = folder(QStringLiteral("target"));
        writeFolder(dir, 40);
        hostile::makeFolder(target);
        const QString file = dir + QStringLiteral("/p0007.png");
        auto w = openBrowser();
        bool loading = false;
        QString caption;
        ViewerProbe probe([&](frmView *view) {
            loading = w->isLoading();
            if (command == u"copy") {
                m_desktop->folders.enqueue(target);
                view->cmdCopy->click();
            } else if (command == u"delete") {
                m_desktop->answers.enqueue(MsgAnswer::Yes);
                view->cmdDelete->click(); // closes the viewer
                // As a window manager does once the viewer has gone: the browser activates,
                // which asks for the re-list while the load still runs.
                w->activateWindow();
            } else if (command == u"negate") {
                view->cmdNegate->click();
                caption = view->cmdNegate->text();
            } else if (command == u"wallpaper") {
                view->cmdWall->click();
            } else if (command == u"about") {
                view->cmdAbout->click(); // the probe closes the About box
            }
            if (view->isVisible())
                view->cmdClose->click();
        });

        w->openPath(file);

        QVERIFY(probe.acted());
        QVERIFY(loading);
        QVERIFY(w->loadDone());
        if (command == u"copy") {
            QVERIFY(QFile::exists(target + QStringLiteral("/p0007.png")));
            QCOMPARE(m_events, QStringList {u"box:Copy successfully!"_s});
        } else if (command == u"delete") {
            QVERIFY(!QFile::exists(file));
            // The re-list of a deletion, as after one from the grid: its own "Done!".
            QCOMPARE(m_events,
                     (QStringList {u"box:Are you sure you want to delete this image file?"_s,
                                   u"box:Selected image file deleted!"_s, u"box:Done!"_s}));
            QCOMPARE(w->thumbCount(), 39);
            QCOMPARE(w->fileThumb()->ListCount(), 39);
            QVERIFY(!w->picSelected());
            QCOMPARE(w->filePath, QString());
        } else if (command == u"negate") {
            QCOMPARE(caption, u"&Original color"_s);
            QVERIFY(m_events.isEmpty());
        } else if (command == u"wallpaper") {
            QCOMPARE(m_desktop->wallpapers, QStringList {frmView::wallpaperPath()});
            QCOMPARE(m_events, QStringList {u"box:Wallpaper created!"_s});
        } else if (command == u"about") {
            QCOMPARE(probe.others, QStringList {u"tavrin::frmAbout"_s});
            QVERIFY(m_events.isEmpty());
        }
        if (command != u"delete") {
            QCOMPARE(w->thumbCount(), 40);
            QCOMPARE(w->filePath, file);
        }
        QCOMPARE(m_desktop->endCount, 0);
    }

    void undecodablePictureOpensOnItsStandIn()
    {
        // A picture that does not decode opens the viewer on the stand-in a step onto it would
        // show, with no box; its thumbnail in the browser says it cannot be read.
        const QString dir = folder(QStringLiteral("pictures"));
        writeFolder(dir, 5);
        const QString file = dir + QStringLiteral("/p0002-broken.png");
        fixtures::writeBytes(file, "\x89PNG\r\n\x1a\n but nothing after the signature");
        auto w = openBrowser();
        QString accessible;
        bool standIn = false;
        ViewerProbe probe([&](frmView *view) {
            accessible = view->picView->accessibleName();
            standIn = view->picView->picture().image() == unreadablePicture().image();
            view->cmdClose->click();
        });

        w->openPath(file);

        QVERIFY(probe.acted());
        QCOMPARE(accessible, u"Picture (cannot be read)"_s);
        QVERIFY(standIn);
        QVERIFY(m_desktop->boxes.isEmpty());
        QCOMPARE(w->thumbCount(), 6);
        QCOMPARE(w->fileThumb()->List(2), u"p0002-broken.png"_s); // '-' sorts before '.'
        QCOMPARE(w->optThumb(2)->accessibleName(), u"p0002-broken.png (cannot be read)"_s);
        QCOMPARE(w->filePath, file);
    }

    void pictureDecodedFromTheStartIsHandedOver_data()
    {
        QTest::addColumn<QString>("kind"); // bmp: decoded whole; jpg: decoded by rows
        QTest::addColumn<QString>("change"); // to the file once its early decode is done
        for (const char *kind : {"bmp", "jpg"}) {
            const QString k = QString::fromLatin1(kind);
            QTest::addRow("%s, the file as it was read", kind) << k << "kept";
            QTest::addRow("%s, another picture put in its place", kind) << k << "replaced";
            QTest::addRow("%s, something undecodable put in its place", kind) << k << "undecodable";
            QTest::addRow("%s, removed", kind) << k << "removed";
        }
    }

    // A picture of one colour, as a file of kind; a JPEG padded with a comment to size bytes
    // (when larger than it), so that two of them can be the same size.
    static QByteArray solid(const QString &kind, QSize size, const QColor &colour,
                            qsizetype padTo = 0)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        if (kind == QLatin1String("bmp"))
            return fixtures::encodePicture(image, kind);
        QByteArray bytes = fixtures::libjpegBytes(image, {});
        const qsizetype pad = padTo - bytes.size();
        if (pad >= 4) {
            QByteArray comment("\xFF\xFE", 2);
            comment += char((pad - 2) >> 8);
            comment += char((pad - 2) & 0xFF);
            comment += QByteArray(pad - 4, 'x');
            bytes.insert(2, comment);
        }
        return bytes;
    }

    void pictureDecodedFromTheStartIsHandedOver()
    {
        // The program starts decoding the picture it was given before its windows exist; the
        // viewer shows that picture while the file is the one read, and otherwise whatever the
        // file is now, with the same stand-in or message as without the early decode.
        QFETCH(QString, kind);
        QFETCH(QString, change);
        const QString dir = folder(QStringLiteral("pictures"));
        writeFolder(dir, 3);
        const QString file = dir + QStringLiteral("/p0001-given.") + kind;
        const QByteArray red = solid(kind, QSize(30, 20), QColor(255, 0, 0));
        const QByteArray blue = solid(kind, QSize(30, 20), QColor(0, 0, 255), red.size() + 8);
        fixtures::writeBytes(file, blue);
        QCOMPARE(frmThumb::givenPicture(uriOf(file)), file);
        Prefetch::decodeFirst([file] { return frmThumb::givenPicture(file); });
        QTRY_VERIFY_WITH_TIMEOUT(Prefetch::firstIsFinished(), kDeadlineMs);
        if (change == QLatin1String("kept")) {
            // Other pixels at the same size in the same file, its time put back: only a picture
            // decoded before this shows blue.
            struct stat before = {};
            QCOMPARE(::stat(toNative(file).constData(), &before), 0);
            fixtures::writeBytes(file, solid(kind, QSize(30, 20), QColor(255, 0, 0), blue.size()));
            QCOMPARE(QFileInfo(file).size(), qint64(before.st_size));
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            QCOMPARE(::utimensat(AT_FDCWD, toNative(file).constData(), times, 0), 0);
        } else if (change == QLatin1String("replaced")) {
            const QString other = folder(QStringLiteral("other.") + kind);
            fixtures::writeBytes(other, solid(kind, QSize(44, 33), QColor(0, 255, 0)));
            QCOMPARE(::rename(toNative(other).constData(), toNative(file).constData()), 0);
        } else if (change == QLatin1String("undecodable")) {
            const QString other = folder(QStringLiteral("other.") + kind);
            fixtures::writeBytes(other,
                                 kind == QLatin1String("bmp")
                                     ? QByteArray("BM but nothing of a bitmap after that")
                                     : blue.left(blue.size() / 2));
            QCOMPARE(::rename(toNative(other).constData(), toNative(file).constData()), 0);
        } else {
            QVERIFY(QFile::remove(file));
        }
        auto w = openBrowser();
        QSize size;
        QColor colour;
        QString accessible;
        ViewerProbe probe([&](frmView *view) {
            const Picture shown = view->picView->picture();
            size = shown.size();
            colour = shown.image().pixelColor(0, 0);
            accessible = view->picView->accessibleName();
            view->cmdClose->click();
        });

        w->openPath(file);

        if (change == QLatin1String("removed")) {
            QVERIFY(!probe.acted());
            QCOMPARE(m_events, QStringList {QStringLiteral("box:") + kCannotOpen + file});
        } else {
            QVERIFY(probe.acted());
            QVERIFY(m_desktop->boxes.isEmpty());
            // A JPEG's solid colour comes back within a level or two.
            if (change == QLatin1String("kept")) {
                QCOMPARE(size, QSize(30, 20));
                QVERIFY2(fixtures::sameColor(colour, QColor(0, 0, 255), 3),
                         qPrintable(colour.name()));
            } else if (change == QLatin1String("replaced")) {
                QCOMPARE(size, QSize(44, 33));
                QVERIFY2(fixtures::sameColor(colour, QColor(0, 255, 0), 3),
                         qPrintable(colour.name()));
            } else {
                QCOMPARE(accessible, u"Picture (cannot be read)"_s);
                QCOMPARE(size, unreadablePicture().size());
            }
            QCOMPARE(w->filePath, file);
        }
        // Taken or let go of either way: nothing is held for a later opening.
        QVERIFY(Prefetch::firstIsFinished());
        QVERIFY(Prefetch::takeFirst(file).isNull());
    }

    void thumbnailsAreSharedOnDiskFromThisPathToo()
    {
        // The load behind the viewer writes the shared thumbnail cache as any load does.
        const QString cacheHome = folder(QStringLiteral("cache"));
        const QByteArray keptHome = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", toNative(cacheHome));
        ThumbCache::instance().reset();
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_CACHE_HOME", keptHome);
            ThumbCache::instance().reset();
        });
        const QString dir = folder(QStringLiteral("pictures"));
        QStringList files = writePictures(dir, 4, QSize(200, 150));
        for (QString &f : files)
            f = dir + u'/' + f;
        auto w = openBrowser();
        ViewerProbe probe([](frmView *view) { view->cmdClose->click(); });

        w->openPath(files.at(2));

        QVERIFY(probe.acted());
        QVERIFY(w->loadDone());
        const QString normal = cacheHome + QStringLiteral("/thumbnails/normal");
        QStringList expected;
        for (const QString &f : files)
            expected.append(ThumbCache::entryName(fileUri(f)));
        expected.sort();
        // Written behind the load, by the writer's thread alone.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(normal).entryList(QDir::Files, QDir::Name), expected, 60000);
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
        // A folder's load ends with "Done!", a picture's opens the viewer and says nothing.
        if (viewed.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(m_events.contains(QStringLiteral("box:Done!")), kDeadlineMs);
        else
            QTRY_COMPARE_WITH_TIMEOUT(watcher->shown, QStringList {kViewer}, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(!w->isLoading() && w->loadDone(), kDeadlineMs);

        QCOMPARE(w->fileThumb()->Path(), folder(listed));
        QCOMPARE(w->preFilePath, folder(listed) + u'/');
        QCOMPARE(opened.file, viewed.isEmpty() ? QString() : folder(viewed));
        QCOMPARE(w->filePath, viewed.isEmpty() ? QString() : folder(viewed));
        QCOMPARE(m_events.count(QStringLiteral("box:Done!")), viewed.isEmpty() ? 1 : 0);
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
        QCOMPARE(m_events, QStringList());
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
