// The viewer pointed at what it must survive: stepping and the slide show through folders of
// bad, lying and huge files, entries that are not files and hostile names; Open on files that
// are no pictures at all; and Copy, Delete and Wallpaper meeting real faults on disk. Every
// case runs the real window offscreen and proves that it stays alive and responsive, says what
// it should, and leaves every file as it was unless the user deleted it.

#include "support/deadline.h"
#include "viewer/frmview.h"

#include "controls/picturebox.h"
#include "picture/picture.h"
#include "picture/placeholder.h"
#include "platform/desktop.h"
#include "platform/filelist.h"
#include "platform/fs.h"
#include "platform/scripteddesktop.h"
#include "support/fixtures.h"
#include "support/hostile.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

using namespace tavrin;
namespace hs = tavrin::hostile;

namespace {

// Handed to Form_Load with every folder. The entry count checked in stepsThroughHostileFolders
// comes out right only if this pattern lets through each name the fixture reports.
const QString kPattern = QStringLiteral("*.CUR;*.ICO;*.BMP;*.JFIF;*.JPE;*.JPEG;*.JPG;*.GIF;*.PCX;"
                                        "*.PNG;*.TGA;*.WMF");
// Fills the pictures whose colour no check looks at; where colour or size must tell files apart,
// the tests pick their own.
const QColor kTeal(0, 128, 128);

// Plain joining with no cleaning of the path, so a hostile name reaches the viewer exactly as it
// stands on disk.
QString join(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// Folds a box into one string, with the icon as its enum number, so that a single QCOMPARE covers
// text, title and icon and prints all three when they differ.
QString boxText(const QString &text, const QString &title, MsgIcon icon)
{
    return QStringLiteral("%1 | %2 | %3").arg(text, title).arg(int(icon));
}

// Gives the boxes in the order the desktop recorded them. Comparing the whole list also proves
// that no further box came up, which is why the tests clear d.boxes between commands.
QStringList shown(const ScriptedDesktop &d)
{
    QStringList out;
    for (const auto &b : d.boxes)
        out << boxText(b.text, b.title, b.icon);
    return out;
}

// These constants hold the viewer's exact wording, so a changed message, title or icon in the
// viewer has to be changed here too.
const QString kFirstBox = boxText(QStringLiteral("First image file detected..."),
                                  QStringLiteral("First file"), MsgIcon::Information);
const QString kLastBox = boxText(QStringLiteral("Last image file detected..."),
                                 QStringLiteral("Last file"), MsgIcon::Information);
const QString kCopyDoneBox =
    boxText(QStringLiteral("Copy successfully!"), QStringLiteral("Done!"), MsgIcon::Information);
const QString kCopyFailedBox = boxText(QStringLiteral("Can't copy selected file, please check!"),
                                       QStringLiteral("Error!"), MsgIcon::Warning);
const QString kDeleteQuestionBox =
    boxText(QStringLiteral("Are you sure you want to delete this image file?"),
            QStringLiteral("Delete?"), MsgIcon::Question);
const QString kDeletedBox = boxText(QStringLiteral("Selected image file deleted!"),
                                    QStringLiteral("Deleted!"), MsgIcon::Information);
const QString kDeleteFailedBox = boxText(
    QStringLiteral("Error while deleting...the selected file may be in use by other or window!"),
    QStringLiteral("Error!"), MsgIcon::Warning);
const QString kWallpaperBox =
    boxText(QStringLiteral("Wallpaper created!"), QStringLiteral("Done!"), MsgIcon::Information);
// A failed wallpaper carries the Information icon, where a failed copy or delete carries Warning;
// the comparison includes the icon, so the difference matters.
const QString kWallpaperFailedBox = boxText(QStringLiteral("Error! Can't create wallpaper!"),
                                            QStringLiteral("Error!"), MsgIcon::Information);

// XDG_DATA_HOME set to folder for as long as this lives.
class DataHome
{
public:
    explicit DataHome(const QString &folder)
        : m_old(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", toNative(folder));
    }
    // Runs on an early return from a failed check as well, so the next case does not inherit the
    // folder. A variable that was unset comes back empty, which the XDG rules treat the same way.
    ~DataHome() { qputenv("XDG_DATA_HOME", m_old); }

private:
    // Filled in the initialiser list, before the constructor's body overwrites the variable.
    QByteArray m_old;
};

// A button added to the window has to be added here too, or wallpaperFaults will not notice that
// it stayed disabled.
QList<QPushButton *> wallpaperButtons(const frmView &v)
{
    return {v.cmdPre,   v.cmdNext, v.cmdNegate, v.cmdCopy, v.cmdDelete,
            v.cmdSlide, v.cmdOpen, v.cmdClose,  v.cmdWall, v.cmdAbout};
}

} // namespace

class tst_ViewerHostile : public QObject
{
    Q_OBJECT

private:
    // Borrowed from installScriptedDesktop and never deleted here; init points it at the desktop
    // for the current case.
    ScriptedDesktop *m_desk = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Everything a case writes lies below this folder, so a snapshot of it also catches files left
    // beside the folder under test.
    QString m_root;
    QString m_startDir;

    // Makes the folder as well as naming it; the tests ask for each name once per case.
    QString folder(const QString &name) const
    {
        const QString path = join(m_root, name);
        hs::makeFolder(path);
        return path;
    }

    std::unique_ptr<frmView> openViewer(const QString &folder, const QString &name)
    {
        auto v = std::make_unique<frmView>();
        v->Form_Load(join(folder, name), folder, kPattern);
        v->show();
        if (!QTest::qWaitForWindowExposed(v.get(), kDeadlineMs))
            qWarning("viewer not exposed");
        return v;
    }

private slots:
    void init()
    {
        // Several tests compare the whole list of boxes without clearing it first, so each case
        // has to start from a desktop with none recorded.
        m_desk = &installScriptedDesktop();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_root = m_dir->path();
        // Open to everyone, so that file access as "nobody" reaches the files.
        QVERIFY(::chmod(toNative(m_root).constData(), 0755) == 0);
        // Noted before the move into m_root, since cleanup has to lead the process back out.
        m_startDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_root)); // a file name run as a command would leave its mark
    }

    void cleanup()
    {
        // The process leaves the folder before it is removed. Otherwise it would sit in a deleted
        // directory, and the next init would find no current path to note.
        QDir::setCurrent(m_startDir);
        // QTest calls this after a failed check too. The tests keep their hs::Mount in a local
        // variable, so it has been destroyed by the time the tree is removed.
        hs::removeTree(m_root);
        m_dir.reset();
    }

    void stepsThroughHostileFolders_data()
    {
        // The enum travels as an int, which QTest can store as it is; the test casts it back.
        QTest::addColumn<int>("kind");
        QTest::newRow("empty, cut off and corrupt files of every kind")
            << int(hs::FolderKind::BadFiles);
        QTest::newRow("files lying about their kind") << int(hs::FolderKind::LyingKinds);
        QTest::newRow("decompression bombs") << int(hs::FolderKind::Bombs);
        QTest::newRow("entries that are not regular files") << int(hs::FolderKind::NotFiles);
        QTest::newRow("hostile file names") << int(hs::FolderKind::Names);
        QTest::newRow("paths at and past the system's limit") << int(hs::FolderKind::LongPaths);
        QTest::newRow("animated with thousands of frames") << int(hs::FolderKind::Frames);
    }

    void stepsThroughHostileFolders()
    {
        // Stepping from the last entry to the first and back, and a slide show over the
        // folder, show every file that decodes and silently show the unreadable picture for
        // every one that does not; no step holds the window long, only the end messages are
        // shown, and no file changes.
        QFETCH(int, kind);
        const hs::FolderContents contents =
            hs::fillFolder(hs::FolderKind(kind), folder(QStringLiteral("hostile")));
        const QString path = contents.folder;
        const bool longPaths = hs::FolderKind(kind) == hs::FolderKind::LongPaths;
        const hs::Snapshot before = hs::snapshot(m_root);

        auto v = openViewer(path, contents.decoding.first());
        const int count = v->fileThumb->ListCount();
        QCOMPARE(count, int(contents.decoding.size() + contents.unreadable.size()));
        const QImage placeholder = unreadablePicture().image();
        auto check = [&](int index) {
            const QString name = v->fileThumb->List(index);
            QCOMPARE(v->viewFile, join(path, name));
            // What is shown is always the file the commands act on.
            QCOMPARE(v->picView->toolTipText(), displayText(join(path, name)));
            QVERIFY(!v->picView->picture().isNull());
            const bool decodes =
                contents.decoding.contains(name) || contents.naturalSizeOnly.contains(name);
            QVERIFY2((v->picView->picture().image() == placeholder) != decodes, qPrintable(name));
        };
        for (int i = count - 1; i >= 1; --i) {
            v->cmdPre->click();
            check(i);
            if (QTest::currentTestFailed())
                return;
        }
        v->cmdPre->click();
        QCOMPARE(shown(*m_desk), QStringList {kFirstBox});
        for (int i = 2; i < count; ++i) {
            v->cmdNext->click();
            check(i);
            if (QTest::currentTestFailed())
                return;
        }
        v->cmdNext->click();
        QCOMPARE(shown(*m_desk), (QStringList {kFirstBox, kLastBox}));

        // The slide show walks the folder on its own: back to the first entry and on to the
        // last, with the window turning its event loop all the while: the loop turns while
        // each picture is shown (the files seen from the loop are counted), however slow the
        // machine.
        m_desk->boxes.clear();
        v->setSlideIntervalForTests(1);
        {
            // A zero-interval timer fires on every turn of the loop.
            QStringList seen;
            QTimer turns;
            turns.setInterval(0);
            connect(&turns, &QTimer::timeout, [&] {
                if (seen.isEmpty() || seen.last() != v->viewFile)
                    seen.append(v->viewFile);
            });
            const QString startedOn = v->viewFile;
            turns.start();
            v->cmdSlide->click();
            QTRY_VERIFY_WITH_TIMEOUT(m_desk->boxes.size() >= 2, 120000);
            v->cmdSlide->click();
            // From the file shown at the start back to the first and on to the last: every
            // other file of the folder (entries 1 on, as stepped through above) was shown while
            // the loop turned.
            QStringList missing;
            for (int i = 1; i < count; ++i) {
                const QString file = join(path, v->fileThumb->List(i));
                if (file != startedOn && !seen.contains(file))
                    missing.append(v->fileThumb->List(i));
            }
            QVERIFY2(missing.isEmpty(),
                     qPrintable(QStringLiteral("the event loop never turned while these were "
                                               "shown: ")
                                + missing.join(QStringLiteral(", "))));
        }
        QCOMPARE(shown(*m_desk).mid(0, 2), (QStringList {kFirstBox, kLastBox}));
        QVERIFY(v->isVisible());
        QVERIFY(!v->deleted);
        QCOMPARE(m_desk->endCount, 0);
        v->cmdClose->click();
        v.reset();

        QCOMPARE(hs::differences(before, hs::snapshot(m_root)), QString());
        if (longPaths) {
            for (const QString &name : contents.decoding + contents.unreadable) {
                QVERIFY(!hs::readAt(path, name).isEmpty());
                hs::removeAt(path, name);
            }
        }
        QVERIFY(!hs::nameExists(join(m_root, "pwned")));
    }

    void openNonPictures_data()
    {
        // The value picks the branch in the test and also names the file; those starting with a
        // slash are used as the path itself.
        QTest::addColumn<QString>("what");
        // Opening a FIFO to read waits for a writer, and none ever comes here, so a viewer that
        // simply opened it would hang.
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("a socket") << "socket";
        // Reading this device to its end never finishes, so the refusal cannot depend on having
        // read the whole file.
        QTest::newRow("the endless device") << "/dev/zero";
        QTest::newRow("a terminal") << "/dev/tty";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a missing file") << "missing";
        QTest::newRow("a dangling link") << "dangling";
        QTest::newRow("a link to itself") << "loop";
        QTest::newRow("an empty file") << "empty";
        QTest::newRow("text") << "text";
        QTest::newRow("a header declaring a huge picture") << "huge";
        QTest::newRow("a cut-off picture") << "cut";
    }

    void openNonPictures()
    {
        // Open on something that is no picture says so at once and leaves the window as it
        // was: the same picture, the same list, the same file for Copy and Delete.
        QFETCH(QString, what);
        const QString pictures = folder(QStringLiteral("pictures"));
        hs::writeFile(join(pictures, "a.png"), hs::picture("png", kTeal, QSize(30, 20)));
        hs::writeFile(join(pictures, "b.png"), hs::picture("png", kTeal, QSize(30, 20)));
        const QString other = folder(QStringLiteral("other"));
        QString chosen = join(other, what + ".png");
        if (what == "fifo")
            fixtures::makeFifo(chosen);
        else if (what == "socket")
            hs::makeSocket(other, what + ".png");
        else if (what.startsWith(QLatin1Char('/')))
            chosen = what;
        else if (what == "folder")
            hs::makeFolder(chosen);
        else if (what == "dangling")
            QVERIFY(::symlink("nowhere.png", toNative(chosen).constData()) == 0);
        else if (what == "loop")
            QVERIFY(::symlink("loop.png", toNative(chosen).constData()) == 0);
        else if (what == "empty")
            hs::writeFile(chosen, QByteArray());
        else if (what == "text")
            hs::writeFile(chosen, "not a picture\n");
        else if (what == "huge")
            hs::writeFile(chosen, hs::pngDeclaring(QSize(40000, 40000)));
        else if (what == "cut")
            hs::writeFile(chosen, hs::picture("png", kTeal, QSize(300, 200)).left(200));
        if (what == "/dev/tty" && ::access("/dev/tty", F_OK) != 0)
            QSKIP("no terminal device here");

        auto v = openViewer(pictures, QStringLiteral("a.png"));
        const Picture before = v->picView->picture();
        const QString listed = v->fileThumb->Path();
        m_desk->openFiles.enqueue(chosen);
        // A command that waited on the file (a FIFO, a terminal) would never return: the test's
        // deadline reports that as a hang.
        v->cmdOpen->click();

        QCOMPARE(m_desk->boxes.size(), 1);
        QCOMPARE(m_desk->boxes.first().title, QStringLiteral("Error!"));
        QCOMPARE(m_desk->boxes.first().icon, MsgIcon::Warning);
        QVERIFY(m_desk->boxes.first().text.endsWith(displayText(chosen)));
        QCOMPARE(v->picView->picture().image().cacheKey(), before.image().cacheKey());
        QCOMPARE(v->fileThumb->Path(), listed);
        QCOMPARE(v->viewFile, join(pictures, "a.png"));
        QVERIFY(v->isVisible());
    }

    void commandsOnHostileNames()
    {
        // Under every hostile name the viewer opens the file, Open finds it, Copy copies exactly
        // its bytes under its name, Wallpaper saves its picture, and Delete removes exactly that
        // file; no name is ever run as a command.
        const QString path = folder(QStringLiteral("names"));
        const QString copies = folder(QStringLiteral("copies"));
        const QString home = folder(QStringLiteral("data home"));
        // Sends the wallpaper into the case's own folder and not the user's; it has to outlive
        // every round of the loop.
        const DataHome dataHome(home);
        const QStringList names = hs::hostileNames();
        // Each file gets its own width, so a size check proves which file was used: name 0 is 20
        // wide and name 3 is 23. The hue steps by 37 and wraps, so name 10 has hue 370 % 360 = 10.
        for (int i = 0; i < names.size(); ++i)
            hs::writeFile(
                join(path, names[i]),
                hs::picture("png", QColor::fromHsv((i * 37) % 360, 200, 200), QSize(20 + i, 10)));
        for (int i = 0; i < names.size(); ++i) {
            const QString file = join(path, names[i]);
            // Read before any command runs, as the later Delete leaves nothing to compare the copy
            // with.
            const QByteArray bytes = hs::readFile(file);
            // Every round needs a new window, because Delete closes the one it ran in.
            auto v = openViewer(path, names[i]);
            QCOMPARE(v->picView->picture().size(), QSize(20 + i, 10));

            m_desk->boxes.clear();
            m_desk->openFiles.enqueue(file);
            v->cmdOpen->click();
            QVERIFY(m_desk->boxes.isEmpty());
            QCOMPARE(v->viewFile, file);
            QCOMPARE(v->fileThumb->Path(), path);

            m_desk->folders.enqueue(copies);
            v->cmdCopy->click();
            QCOMPARE(shown(*m_desk), QStringList {kCopyDoneBox});
            QCOMPARE(hs::readFile(join(copies, names[i])), bytes);

            m_desk->boxes.clear();
            v->cmdWall->click();
            QCOMPARE(shown(*m_desk), QStringList {kWallpaperBox});
            // The previous round left a wallpaper one pixel narrower at the same path, so the
            // width shows that this round really replaced it.
            const Picture wall = LoadPicture(frmView::wallpaperPath());
            QCOMPARE(wall.size(), QSize(20 + i, 10));

            m_desk->boxes.clear();
            m_desk->answers.enqueue(MsgAnswer::Yes);
            v->cmdDelete->click();
            QCOMPARE(shown(*m_desk), (QStringList {kDeleteQuestionBox, kDeletedBox}));
            QVERIFY(v->deleted);
            QVERIFY(!v->isVisible());
            QVERIFY(!hs::nameExists(file));
            // Exactly one file goes per round: after the first, size - 1 remain, and after the
            // last, none.
            QCOMPARE(hs::entries(path).size(), names.size() - i - 1);
        }
        // One copy for each name means that no two names ended up as the same file.
        QCOMPARE(hs::entries(copies).size(), names.size());
        QVERIFY(!hs::nameExists(join(m_root, "pwned")));
        QVERIFY(!hs::nameExists(join(path, "pwned")));
    }

    void copyFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("existingTarget");
        // Five faults, each with and without a file already in the target, make ten rows. The
        // folder row stands alone, since there the name itself is what is taken.
        for (const bool existing : {false, true}) {
            const char *suffix = existing ? ", a file of that name there" : ", no file there";
            QTest::addRow("read-only file system%s", suffix) << "read-only" << existing;
            QTest::addRow("full file system%s", suffix) << "full" << existing;
            QTest::addRow("file size limit%s", suffix) << "size limit" << existing;
            QTest::addRow("folder not writable%s", suffix) << "not writable" << existing;
            QTest::addRow("source vanished%s", suffix) << "vanished" << existing;
        }
        QTest::newRow("a folder of the same name") << "folder" << false;
    }

    void copyFaults()
    {
        // The viewer's Copy that the disk refuses reports the copy warning, leaves the source
        // and any file already there exactly as they were, and the window open and working.
        QFETCH(QString, fault);
        QFETCH(bool, existingTarget);
        if ((fault == "read-only" || fault == "full") && !hs::havePrivateMounts())
            QSKIP("this system lets the tests mount no file system (needs privileges)");
        const QString src = folder(QStringLiteral("source"));
        const QString dest = folder(QStringLiteral("target"));
        const QString file = join(src, "photo.bmp");
        hs::writeFile(file, hs::picture("bmp", kTeal, QSize(200, 150))); // 90 KB
        std::unique_ptr<hs::Mount> mount =
            hs::stageWriteFault(fault, dest, "photo.bmp", existingTarget, 32 * 1024);

        auto v = openViewer(src, QStringLiteral("photo.bmp"));
        if (fault == "vanished")
            QVERIFY(::unlink(toNative(file).constData()) == 0);
        const hs::Snapshot srcBefore = hs::snapshot(src);
        const hs::Snapshot destBefore = hs::snapshot(dest);
        m_desk->folders.enqueue(dest);
        {
            const hs::WriteFaultScope scope(fault);
            v->cmdCopy->click();
        }
        QCOMPARE(shown(*m_desk), QStringList {kCopyFailedBox});
        QCOMPARE(hs::differences(destBefore, hs::snapshot(dest)), QString());
        QCOMPARE(hs::differences(srcBefore, hs::snapshot(src)), QString());
        QVERIFY(v->isVisible());
        QVERIFY(!v->deleted);

        if (fault == "vanished")
            return;
        mount.reset();
        ::chmod(toNative(dest).constData(), 0755);
        const QString elsewhere = folder(QStringLiteral("elsewhere"));
        m_desk->boxes.clear();
        m_desk->folders.enqueue(elsewhere);
        v->cmdCopy->click();
        QCOMPARE(shown(*m_desk), QStringList {kCopyDoneBox});
        QCOMPARE(hs::readFile(join(elsewhere, "photo.bmp")), hs::readFile(file));
    }

    void deleteFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("read-only file system") << "read-only";
        QTest::newRow("folder not writable") << "not writable";
        QTest::newRow("file vanished") << "vanished";
        // The path still exists here, so merely checking that something is there would not reveal
        // the change.
        QTest::newRow("file replaced by a folder") << "folder";
    }

    void deleteFaults()
    {
        // A delete that fails reports the delete warning, keeps every file and leaves
        // `deleted` false; the window closes as after any Delete.
        QFETCH(QString, fault);
        if (fault == "read-only" && !hs::havePrivateMounts())
            QSKIP("this system lets the tests mount no file system (needs privileges)");
        const QString path = folder(QStringLiteral("pictures"));
        // a.png is the bystander: the snapshot comparison fails if Delete touches it.
        for (const char *name : {"a.png", "b.png"})
            hs::writeFile(join(path, name), hs::picture("png", kTeal));
        auto v = openViewer(path, QStringLiteral("b.png"));
        // Staged after the window has loaded b.png, because some of these faults take the file
        // away.
        std::unique_ptr<hs::Mount> mount = hs::stageDeleteFault(fault, path, "b.png");
        const hs::Snapshot before = hs::snapshot(path);
        m_desk->answers.enqueue(MsgAnswer::Yes);
        {
            const hs::WriteFaultScope scope(fault);
            v->cmdDelete->click();
        }
        QCOMPARE(shown(*m_desk), (QStringList {kDeleteQuestionBox, kDeleteFailedBox}));
        QCOMPARE(hs::differences(before, hs::snapshot(path)), QString());
        QVERIFY(!v->deleted);
        QVERIFY(!v->isVisible());
        QCOMPARE(m_desk->endCount, 0);
    }

    void wallpaperFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("existing");
        // Four faults, each with and without an earlier wallpaper, and three rows of their own
        // make eleven.
        for (const bool existing : {false, true}) {
            const char *suffix = existing ? ", a wallpaper there" : ", none there yet";
            QTest::addRow("read-only file system%s", suffix) << "read-only" << existing;
            QTest::addRow("full file system%s", suffix) << "full" << existing;
            QTest::addRow("file size limit%s", suffix) << "size limit" << existing;
            QTest::addRow("folder not writable%s", suffix) << "not writable" << existing;
        }
        QTest::newRow("the bitmap's name taken by a folder") << "folder" << false;
        QTest::newRow("the folder is a dangling link") << "dangling" << false;
        QTest::newRow("the data folder cannot be made") << "no data home" << false;
    }

    void wallpaperFaults()
    {
        // A wallpaper that cannot be written reports its error, sets no wallpaper, leaves no
        // half-written file and keeps the wallpaper already there; every button comes back.
        QFETCH(QString, fault);
        QFETCH(bool, existing);
        if ((fault == "read-only" || fault == "full") && !hs::havePrivateMounts())
            QSKIP("this system lets the tests mount no file system (needs privileges)");
        const QString pictures = folder(QStringLiteral("pictures"));
        hs::writeFile(join(pictures, "a.png"), hs::picture("png", kTeal, QSize(120, 90)));
        const QString home = folder(QStringLiteral("data home"));
        const QString backgrounds = join(home, "backgrounds");
        std::unique_ptr<hs::Mount> mount;
        if (fault != "dangling" && fault != "no data home")
            hs::makeFolder(backgrounds);
        if (fault == "full")
            mount = hs::Mount::tmpfs(backgrounds, 16 * 1024);
        const QByteArray old = hs::picture("bmp", Qt::red, QSize(4, 4));
        if (existing)
            hs::writeFile(join(backgrounds, "TavrinWallpaper.bmp"), old);
        if (fault == "full")
            hs::fill(backgrounds);
        if (fault == "read-only")
            mount = hs::Mount::readOnly(backgrounds);
        if (fault == "not writable")
            QVERIFY(::chmod(toNative(backgrounds).constData(), 0555) == 0);
        if (fault == "folder")
            hs::makeFolder(join(backgrounds, "TavrinWallpaper.bmp"));
        if (fault == "dangling")
            QVERIFY(::symlink("nowhere", toNative(backgrounds).constData()) == 0);
        QString dataHome = home;
        if (fault == "no data home") {
            hs::writeFile(join(home, "file"), "a file where a folder should be");
            dataHome = join(home, "file/share");
        }
        const DataHome setHome(dataHome);
        QCOMPARE(frmView::wallpaperPath(), join(dataHome, "backgrounds/TavrinWallpaper.bmp"));

        auto v = openViewer(pictures, QStringLiteral("a.png"));
        const hs::Snapshot before = hs::snapshot(home);
        {
            std::optional<hs::AsNobody> nobody;
            std::optional<hs::FileSizeLimit> limit;
            if (fault == "not writable")
                nobody.emplace();
            if (fault == "size limit")
                limit.emplace(8 * 1024); // the bitmap takes 32 KB
            v->cmdWall->click();
        }
        QCOMPARE(shown(*m_desk), QStringList {kWallpaperFailedBox});
        QVERIFY(m_desk->wallpapers.isEmpty());
        QCOMPARE(hs::differences(before, hs::snapshot(home)), QString());
        if (existing)
            QCOMPARE(hs::readFile(join(backgrounds, "TavrinWallpaper.bmp")), old);
        for (QPushButton *b : wallpaperButtons(*v))
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));

        // Without the fault the same command makes the wallpaper.
        if (fault == "no data home" || fault == "dangling" || fault == "folder")
            return;
        mount.reset();
        ::chmod(toNative(backgrounds).constData(), 0755);
        ::unlink(toNative(join(backgrounds, ".filling")).constData());
        m_desk->boxes.clear();
        v->cmdWall->click();
        QCOMPARE(shown(*m_desk), QStringList {kWallpaperBox});
        QCOMPARE(m_desk->wallpapers, QStringList {frmView::wallpaperPath()});
        QCOMPARE(LoadPicture(frmView::wallpaperPath()).size(), QSize(120, 90));
    }
};

// Written out in place of QTEST_MAIN, which would create the application before the mounts could
// be set up.
int main(int argc, char **argv)
{
    // Before any thread exists: the mounts that make real faults on disk stay this process's.
    tavrin::hostile::enterPrivateMounts();
    QApplication app(argc, argv);
    // Called once, before any test runs, since the fixtures and the viewer both work with
    // pictures.
    tavrin::initPictureServices(argv[0]);
    tst_ViewerHostile tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_viewer_hostile.moc"
