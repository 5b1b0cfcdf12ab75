// The browser pointed at folders built to break it: files that are empty, cut off, corrupt or
// lying about their kind, decompression bombs, entries that are not files, hostile names, very
// long paths, thousands of files, a folder that changes while it loads; and its Copy and Delete
// meeting real faults on disk. Every case runs the real window offscreen and proves that the
// program stays alive and responsive, says what it should, and leaves every file as it was.

#include "browsertest.h"

#include "picture/decode.h"
#include "platform/filelist.h"
#include "platform/fs.h"
#include "support/hostile.h"
#include "thumbnails/thumbdrawing.h"
#include "thumbnails/thumbpipeline.h"

#include <QBuffer>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

using namespace tavrin;
using namespace tavrin::browsertest;
namespace hs = tavrin::hostile;

namespace {

const QString kDone = QStringLiteral("Done!");
const QString kCopyDone = QStringLiteral("Copy successfully!");
const QString kCopyFailed = QStringLiteral("Can't copy selected file, please check!");
const QString kDeleteQuestion = QStringLiteral("Are you sure you want to delete this image file?");
const QString kDeleted = QStringLiteral("Selected image file deleted!");
const QString kDeleteFailed =
    QStringLiteral("Error while deleting...the selected file may be in use by other or window!");
const QString kUnreadable = QStringLiteral(" (cannot be read)");
const QColor kBlue(30, 60, 200);
const QColor kRed(220, 20, 20);

QString join(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// What a person sees of a box.
QString boxText(const ScriptedDesktop::Box &b)
{
    return QStringLiteral("%1 | %2 | %3").arg(b.text, b.title).arg(int(b.icon));
}

QStringList shown(const ScriptedDesktop &d)
{
    QStringList out;
    for (const auto &b : d.boxes)
        out << boxText(b);
    return out;
}

const QString kDoneBox = boxText({kDone, kDone, MsgIcon::Information, MsgButtons::Ok, {}});
const QString kCopyDoneBox =
    boxText({kCopyDone, QStringLiteral("Done!"), MsgIcon::Information, MsgButtons::Ok, {}});
const QString kCopyFailedBox =
    boxText({kCopyFailed, QStringLiteral("Error!"), MsgIcon::Warning, MsgButtons::Ok, {}});
const QString kDeleteQuestionBox =
    boxText({kDeleteQuestion, QStringLiteral("Delete?"), MsgIcon::Question, MsgButtons::YesNo, {}});
const QString kDeletedBox =
    boxText({kDeleted, QStringLiteral("Deleted!"), MsgIcon::Information, MsgButtons::Ok, {}});
const QString kDeleteFailedBox =
    boxText({kDeleteFailed, QStringLiteral("Error!"), MsgIcon::Warning, MsgButtons::Ok, {}});

// A picture that does not compress: a copy of it really writes its size.
QByteArray noisePicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(4711);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xFF000000u);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return out;
}

// Everything a load leaves that must hold whatever the folder: the program still runs, its
// window handled its events between every two thumbnails, it said "Done!" once and nothing
// else, and no decode held more of the shared budget than it may.
struct LoadWatch
{
    qint64 mostHeldBytes = 0;
    // The turns of the event loop, and the first thumbnail step (thumbnails shown, 1 to the
    // last but one) at which none came, or -1.
    int turns = 0;
    qint64 stepWithoutTurn = -1;
};

} // namespace

class tst_Hostile : public QObject
{
    Q_OBJECT

private:
    ScriptedDesktop *m_desktop = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    QString m_startDir;

    QString folder(const QString &name) const
    {
        const QString path = join(m_root, name);
        hs::makeFolder(path);
        return path;
    }

    // Runs the Browse command on folder while counting the turns of its event loop against
    // the thumbnails shown; onTurn runs at every turn.
    LoadWatch browse(frmThumb &w, const QString &folder, const std::function<void()> &onTurn = {})
    {
        LoadWatch watch;
        hs::TurnMeter meter([&w] { return qint64(w.thumbCount()); },
                            [&] {
                                watch.mostHeldBytes =
                                    std::max(watch.mostHeldBytes, decode::BudgetHold::heldBytes());
                                if (onTurn)
                                    onTurn();
                            });
        browseFolder(w, *m_desktop, folder);
        watch.turns = meter.turns();
        watch.stepWithoutTurn = meter.firstStepWithoutTurn(1, qint64(w.thumbCount()) - 1);
        return watch;
    }

    static void checkAlive(const frmThumb &w, const ScriptedDesktop &d, const LoadWatch &watch)
    {
        QCOMPARE(d.endCount, 0);
        QVERIFY(w.isVisible());
        QVERIFY(w.loadDone());
        // The window answered all through the load: it handled its events after each
        // thumbnail before the next, however long each took.
        QVERIFY2(watch.stepWithoutTurn < 0,
                 qPrintable(QStringLiteral("no event was handled between thumbnails %1 and %2 "
                                           "(%3 turns in all)")
                                .arg(watch.stepWithoutTurn)
                                .arg(watch.stepWithoutTurn + 1)
                                .arg(watch.turns)));
        // Only the oldest decode may go past the budget, by what it adds to its file's bytes.
        QVERIFY(watch.mostHeldBytes <= kConcurrentDecodeBytes + kMaxBoxDecodeBytes);
    }

    // Thumbnail i shows its picture (or the unreadable mark) and is named after its file.
    static void checkThumbnail(const frmThumb &w, int i, bool decodes)
    {
        const QString name = displayText(w.fileThumb()->List(i));
        QCOMPARE(w.optThumb(i)->accessibleName(), decodes ? name : name + kUnreadable);
        QVERIFY(!w.optThumb(i)->picture().isNull());
    }

    void select(frmThumb &w, int i)
    {
        w.optThumb(i)->click();
        QCOMPARE(w.filePath, join(w.fileThumb()->Path(), w.fileThumb()->List(i)));
    }

private slots:
    void init()
    {
        m_desktop = &installScriptedDesktop();
        resetProgramEnded();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_root = m_dir->path();
        // Open to everyone, so that file access as "nobody" reaches the files.
        QVERIFY(::chmod(toNative(m_root).constData(), 0755) == 0);
        m_startDir = QDir::currentPath();
    }

    void cleanup()
    {
        QDir::setCurrent(m_startDir);
        hs::removeTree(m_root);
        m_dir.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void hostileFolders_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("empty, cut off and corrupt files of every kind")
            << int(hs::FolderKind::BadFiles);
        QTest::newRow("files lying about their kind") << int(hs::FolderKind::LyingKinds);
        QTest::newRow("decompression bombs") << int(hs::FolderKind::Bombs);
        QTest::newRow("entries that are not regular files") << int(hs::FolderKind::NotFiles);
        QTest::newRow("hostile file names") << int(hs::FolderKind::Names);
        QTest::newRow("paths at and past the system's limit") << int(hs::FolderKind::LongPaths);
        QTest::newRow("five thousand files") << int(hs::FolderKind::Thousands);
        QTest::newRow("animated with thousands of frames") << int(hs::FolderKind::Frames);
    }

    void hostileFolders()
    {
        // Browsing a folder built to break the program lists every file (and nothing that is
        // not one), shows a picture for each file that decodes and the unreadable mark for the
        // rest, never freezes the window, says "Done!" once and changes no file.
        QFETCH(int, kind);
        const hs::FolderContents expected =
            hs::fillFolder(hs::FolderKind(kind), folder(QStringLiteral("hostile")));
        const QString path = expected.folder;
        const bool longPaths = hs::FolderKind(kind) == hs::FolderKind::LongPaths;
        // A name that a shell would run would leave its mark here.
        QVERIFY(QDir::setCurrent(m_root));
        const hs::Snapshot before = hs::snapshot(m_root);
        QByteArrayList longBytes;
        for (const QString &name : expected.decoding + expected.unreadable)
            longBytes << (longPaths ? hs::readAt(path, name) : QByteArray());

        auto w = openBrowser();
        const LoadWatch watch = browse(*w, path);

        checkAlive(*w, *m_desktop, watch);
        QCOMPARE(shown(*m_desktop), QStringList {kDoneBox});
        QStringList listed;
        for (int i = 0; i < w->fileThumb()->ListCount(); ++i)
            listed << w->fileThumb()->List(i);
        QStringList all = expected.decoding + expected.unreadable;
        all.sort();
        listed.sort();
        QCOMPARE(listed, all);
        QCOMPARE(w->thumbCount(), int(all.size()));
        for (int i = 0; i < w->thumbCount(); ++i) {
            checkThumbnail(*w, i, expected.decoding.contains(w->fileThumb()->List(i)));
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(hs::differences(before, hs::snapshot(m_root)), QString());
        if (longPaths) {
            // Past the limit no snapshot reaches; the files are read relative to the folder.
            QByteArrayList after;
            for (const QString &name : expected.decoding + expected.unreadable)
                after << hs::readAt(path, name);
            QCOMPARE(after, longBytes);
            for (const QString &name : expected.decoding + expected.unreadable)
                hs::removeAt(path, name);
        }
        QVERIFY(!hs::nameExists(join(m_root, "pwned")));
        QVERIFY(!hs::nameExists(join(QDir::tempPath(), "pwned")));
    }

    void folderChangedWhileLoading_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("later files removed") << "removed";
        QTest::newRow("later files replaced by FIFOs") << "fifo";
        QTest::newRow("later files replaced by garbage") << "garbage";
        QTest::newRow("later files replaced by other pictures") << "picture";
        QTest::newRow("files added") << "added";
        QTest::newRow("the folder removed") << "folder removed";
        QTest::newRow("the folder renamed") << "folder renamed";
        QTest::newRow("the folder replaced by a file") << "folder is file";
    }

    void folderChangedWhileLoading()
    {
        // A folder whose files are removed, replaced or added while it loads (files far enough
        // down the list that no worker has read them yet) still loads to its end: what went
        // shows the unreadable mark, what was replaced by a picture shows that picture, new
        // files wait for the next listing, and nothing else changes.
        QFETCH(QString, change);
        const QString path = folder(QStringLiteral("changing"));
        // Beyond the decodes ahead of the window, with room for the hundreds of files the
        // window may take before the change is made (the change is made at a turn of the event
        // loop).
        // The browser's window holds drawings, so it reaches hundreds of files ahead.
        const int ahead = ThumbPipeline::aheadForDrawings(QSize(kThumbBoxSide, kThumbBoxSide));
        const int first = ahead + 400;
        const int count = first + 100;
        const QByteArray blue = hs::picture("png", kBlue);
        auto name = [](int i) {
            return QStringLiteral("p%1.png").arg(i, 4, 10, QLatin1Char('0'));
        };
        for (int i = 0; i < count; ++i)
            hs::writeFile(join(path, name(i)), blue);
        QVERIFY(first > ahead + 10);

        auto w = openBrowser();
        QString moved = path;
        bool changed = false;
        const LoadWatch watch = browse(*w, path, [&] {
            if (changed || w->thumbCount() < 5)
                return;
            changed = true;
            for (int i = first; i < count; ++i) {
                const QString file = join(path, name(i));
                const QString temp = join(path, QStringLiteral(".new"));
                if (change == "removed") {
                    ::unlink(toNative(file).constData());
                } else if (change == "fifo") {
                    fixtures::makeFifo(temp);
                    ::rename(toNative(temp).constData(), toNative(file).constData());
                } else if (change == "garbage") {
                    hs::writeFile(temp, "garbage, not a picture");
                    ::rename(toNative(temp).constData(), toNative(file).constData());
                } else if (change == "picture") {
                    hs::writeFile(temp, hs::picture("png", kRed));
                    ::rename(toNative(temp).constData(), toNative(file).constData());
                } else if (change == "added") {
                    hs::writeFile(join(path, QStringLiteral("new%1.png").arg(i)), blue);
                }
            }
            if (change == "folder removed") {
                hs::removeTree(path);
            } else if (change == "folder renamed") {
                moved = path + QStringLiteral(" moved");
                ::rename(toNative(path).constData(), toNative(moved).constData());
            } else if (change == "folder is file") {
                hs::removeTree(path);
                hs::writeFile(path, "a file where the folder was");
            }
        });

        QVERIFY(changed);
        checkAlive(*w, *m_desktop, watch);
        QCOMPARE(shown(*m_desktop), QStringList {kDoneBox});
        QCOMPARE(w->thumbCount(), count);
        const bool folderGone = change.startsWith("folder");
        const bool laterGone =
            folderGone || change == "removed" || change == "fifo" || change == "garbage";
        for (int i = first; i < count; ++i)
            checkThumbnail(*w, i, !laterGone);
        if (change == "picture") {
            const QImage image = w->optThumb(count - 1)->picture().image();
            QVERIFY(fixtures::sameColor(image.pixelColor(33, 33), kRed, 4));
        }
        if (folderGone && change != "folder renamed")
            return;
        for (int i = 0; i < first; ++i)
            QCOMPARE(hs::readFile(join(moved, name(i))), blue);
        if (change == "added") {
            // The next listing has them.
            m_desktop->boxes.clear();
            browseFolder(*w, *m_desktop, path);
            QCOMPARE(w->thumbCount(), count + (count - first));
            QCOMPARE(shown(*m_desktop), QStringList {kDoneBox});
        }
    }

    void decodingAheadStaysWithinItsBudget()
    {
        // A folder of pictures that each take hundreds of megabytes to decode, loaded on every
        // core at once, never has more than the shared budget decoding: the process's peak
        // memory grows by no more than that (and what the allocator keeps).
        const QString path = folder(QStringLiteral("large"));
        const QByteArray big = hs::pngBomb(QSize(7000, 7000), QImage::Format_RGB888);
        for (int i = 0; i < 16; ++i)
            hs::writeFile(
                join(path, QStringLiteral("large %1.png").arg(i, 2, 10, QLatin1Char('0'))), big);
        auto w = openBrowser();
        auto status = [](const char *field) {
            QFile f(QStringLiteral("/proc/self/status"));
            f.open(QIODevice::ReadOnly);
            for (const QByteArray &line : f.readAll().split('\n')) {
                if (line.startsWith(field))
                    return line.mid(qsizetype(std::strlen(field)))
                               .trimmed()
                               .split(' ')
                               .first()
                               .toLongLong()
                        * 1024;
            }
            return qint64(0);
        };
        const qint64 before = status("VmRSS:");
        // Starts the peak over from what the process holds now.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        const bool peakReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();

        const LoadWatch watch = browse(*w, path);

        checkAlive(*w, *m_desktop, watch);
        QCOMPARE(w->thumbCount(), 16);
        for (int i = 0; i < 16; ++i)
            checkThumbnail(*w, i, true);
        QVERIFY(watch.mostHeldBytes > 0);
        if (peakReset) {
            const qint64 growth = status("VmHWM:") - before;
            QVERIFY2(growth < kConcurrentDecodeBytes + (qint64(768) << 20),
                     qPrintable(QStringLiteral("peak memory grew by %1 MiB").arg(growth >> 20)));
        }
    }

    void commandsOnHostileNames()
    {
        // Copy, Properties and Delete act on exactly the file selected, whatever its name: the
        // copy holds its bytes under the same name, the properties name it, the delete removes
        // it and nothing else; no name is ever run as a command.
        const QString path = folder(QStringLiteral("names"));
        const QString copies = folder(QStringLiteral("copies"));
        const QStringList names = hs::hostileNames();
        for (int i = 0; i < names.size(); ++i)
            hs::writeFile(join(path, names[i]),
                          hs::picture("png", QColor::fromHsv((i * 37) % 360, 200, 200)));
        QVERIFY(QDir::setCurrent(path));
        const hs::Snapshot originals = hs::snapshot(path);

        auto w = openBrowser();
        browseFolder(*w, *m_desktop, path);
        QCOMPARE(w->thumbCount(), int(names.size()));
        for (int i = 0; i < w->thumbCount(); ++i) {
            const QString name = w->fileThumb()->List(i);
            select(*w, i);
            m_desktop->boxes.clear();
            m_desktop->folders.enqueue(copies);
            w->mnuCopy_Click();
            QCOMPARE(shown(*m_desktop), QStringList {kCopyDoneBox});
            QCOMPARE(hs::readFile(join(copies, name)), hs::readFile(join(path, name)));

            m_desktop->boxes.clear();
            w->mnuProperty_Click();
            QCOMPARE(m_desktop->boxes.size(), 1);
            const QString text = m_desktop->boxes.first().text;
            QVERIFY2(text.startsWith(QStringLiteral("Property of ") + displayText(name)
                                     + QStringLiteral(":-\r")),
                     qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("Image path:- ") + displayText(join(path, name))
                                  + QLatin1Char('\r')));
        }
        QCOMPARE(hs::entries(copies).size(), names.size());
        QCOMPARE(hs::differences(originals, hs::snapshot(path)), QString());

        for (qsizetype left = names.size(); left > 0; --left) {
            const QString name = w->fileThumb()->List(0);
            select(*w, 0);
            m_desktop->boxes.clear();
            m_desktop->answers.enqueue(MsgAnswer::Yes);
            w->mnuDelete_Click();
            QCOMPARE(shown(*m_desktop).mid(0, 2), (QStringList {kDeleteQuestionBox, kDeletedBox}));
            QVERIFY(!hs::nameExists(join(path, name)));
            QCOMPARE(hs::entries(path).size(), left - 1);
            QCOMPARE(w->fileThumb()->ListCount(), int(left - 1));
        }
        // The copies are still the files they were made from.
        for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
            if (it.key() == "/")
                continue;
            QCOMPARE(hs::readFile(copies + fromNative(it.key())),
                     it.value().mid(it.value().indexOf(" | ") + 3));
        }
        QVERIFY(!hs::nameExists(join(path, "pwned")));
        QVERIFY(!hs::nameExists(join(m_root, "pwned")));
    }

    void propertiesOfAFileThatChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("removed") << "removed";
        QTest::newRow("replaced by a FIFO") << "fifo";
        QTest::newRow("replaced by a folder") << "folder";
        QTest::newRow("replaced by a link to an endless device") << "device";
        QTest::newRow("replaced by a dangling link") << "dangling";
    }

    void propertiesOfAFileThatChanged()
    {
        // Properties of a selected file that is no longer a file shows its box at once, with
        // the path as its name and the values it cannot read left empty; nothing is opened
        // that could block.
        QFETCH(QString, change);
        const QString path = folder(QStringLiteral("pictures"));
        hs::writeFile(join(path, "a.png"), hs::picture("png", kBlue));
        hs::writeFile(join(path, "b.png"), hs::picture("png", kBlue));
        auto w = openBrowser();
        browseFolder(*w, *m_desktop, path);
        select(*w, 1);
        const QString file = join(path, "b.png");
        QVERIFY(::unlink(toNative(file).constData()) == 0);
        if (change == "fifo")
            fixtures::makeFifo(file);
        else if (change == "folder")
            hs::makeFolder(file);
        else if (change == "device")
            QVERIFY(::symlink("/dev/zero", toNative(file).constData()) == 0);
        else if (change == "dangling")
            QVERIFY(::symlink("nowhere.png", toNative(file).constData()) == 0);
        m_desktop->boxes.clear();
        // Opening such an entry to read it would block for good (a FIFO with no writer, an
        // endless device): the box is there when the command returns, or the test hangs.
        w->mnuProperty_Click();
        QCOMPARE(m_desktop->boxes.size(), 1);
        QCOMPARE(m_desktop->boxes.first().text,
                 QStringLiteral("Property of ") + file
                     + QStringLiteral(":-\r\rImage path:- \rImage size:- \rImage type:- \r\r"
                                      "Attribute:- \rDate created:- \rDate last access:- \r"
                                      "Date last modify:- \r"));
        QCOMPARE(m_desktop->endCount, 0);
    }

    void copyFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("existingTarget");
        for (const bool existing : {false, true}) {
            const char *suffix = existing ? ", a file of that name there" : ", no file there";
            QTest::addRow("read-only file system%s", suffix) << "read-only" << existing;
            QTest::addRow("full file system%s", suffix) << "full" << existing;
            QTest::addRow("file size limit%s", suffix) << "size limit" << existing;
            QTest::addRow("folder not writable%s", suffix) << "not writable" << existing;
            QTest::addRow("source vanished%s", suffix) << "vanished" << existing;
            QTest::addRow("source replaced by a FIFO%s", suffix) << "fifo" << existing;
            QTest::addRow("source fails on reading%s", suffix) << "read error" << existing;
        }
        QTest::newRow("a folder of the same name") << "folder" << false;
    }

    void copyFaults()
    {
        // A copy that cannot be made (the disk refuses the write, the source has gone) reports
        // the copy warning at once and leaves the source and any file already there exactly as
        // they were, with no half-written file left behind.
        QFETCH(QString, fault);
        QFETCH(bool, existingTarget);
        const bool mounts = fault == "read-only" || fault == "full";
        if (mounts && !hs::havePrivateMounts())
            QSKIP("this system lets the tests mount no file system (needs privileges)");
        const QString src = folder(QStringLiteral("source"));
        const QString dest = folder(QStringLiteral("target"));
        const QString file = join(src, "photo.png");
        hs::writeFile(file, noisePicture(QSize(256, 256)));
        QVERIFY(hs::readFile(file).size() > 128 * 1024);
        hs::writeFile(join(src, "other.png"), hs::picture("png", kBlue));
        std::unique_ptr<hs::Mount> mount =
            hs::stageWriteFault(fault, dest, "photo.png", existingTarget, 64 * 1024);

        auto w = openBrowser();
        browseFolder(*w, *m_desktop, src);
        select(*w, w->fileThumb()->List(0) == "photo.png" ? 0 : 1);
        QCOMPARE(w->filePath, file);
        if (fault == "vanished")
            QVERIFY(::unlink(toNative(file).constData()) == 0);
        if (fault == "fifo") {
            fixtures::makeFifo(join(src, ".fifo"));
            QVERIFY(::rename(toNative(join(src, ".fifo")).constData(), toNative(file).constData())
                    == 0);
        }
        if (fault == "read error") {
            QVERIFY(::unlink(toNative(file).constData()) == 0);
            QVERIFY(::symlink("/proc/self/mem", toNative(file).constData()) == 0);
        }
        const hs::Snapshot srcBefore = hs::snapshot(src);
        const hs::Snapshot destBefore = hs::snapshot(dest);
        m_desktop->boxes.clear();
        m_desktop->folders.enqueue(dest);
        {
            // The copy runs on a worker while the window waits for it handling its events; a
            // fault that left the worker or the window waiting for good is a hang, which the
            // test's own time-out reports.
            const hs::WriteFaultScope scope(fault);
            w->mnuCopy_Click();
        }

        QCOMPARE(shown(*m_desktop), QStringList {kCopyFailedBox});
        QCOMPARE(hs::differences(destBefore, hs::snapshot(dest)), QString());
        QCOMPARE(hs::differences(srcBefore, hs::snapshot(src)), QString());
        QCOMPARE(m_desktop->endCount, 0);
        // The window goes on working: the next copy, to a folder that takes it, succeeds.
        if (fault != "vanished" && fault != "fifo" && fault != "read error") {
            mount.reset();
            ::chmod(toNative(dest).constData(), 0755);
            const QString elsewhere = folder(QStringLiteral("elsewhere"));
            m_desktop->boxes.clear();
            m_desktop->folders.enqueue(elsewhere);
            w->mnuCopy_Click();
            QCOMPARE(shown(*m_desktop), QStringList {kCopyDoneBox});
            QCOMPARE(hs::readFile(join(elsewhere, "photo.png")), hs::readFile(file));
        }
    }

    void deleteFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("read-only file system") << "read-only";
        QTest::newRow("folder not writable") << "not writable";
        QTest::newRow("file vanished") << "vanished";
        QTest::newRow("file replaced by a folder") << "folder";
    }

    void deleteFaults()
    {
        // A delete that fails reports the delete warning, leaves every file in place and lists
        // the folder no new time; the window goes on working.
        QFETCH(QString, fault);
        if (fault == "read-only" && !hs::havePrivateMounts())
            QSKIP("this system lets the tests mount no file system (needs privileges)");
        const QString path = folder(QStringLiteral("pictures"));
        for (const char *name : {"a.png", "b.png", "c.png"})
            hs::writeFile(join(path, name), hs::picture("png", kBlue));
        auto w = openBrowser();
        browseFolder(*w, *m_desktop, path);
        select(*w, 1);
        std::unique_ptr<hs::Mount> mount = hs::stageDeleteFault(fault, path, "b.png");
        const hs::Snapshot before = hs::snapshot(path);
        m_desktop->boxes.clear();
        m_desktop->answers.enqueue(MsgAnswer::Yes);
        {
            const hs::WriteFaultScope scope(fault);
            w->mnuDelete_Click();
        }
        QCOMPARE(shown(*m_desktop), (QStringList {kDeleteQuestionBox, kDeleteFailedBox}));
        QCOMPARE(hs::differences(before, hs::snapshot(path)), QString());
        QCOMPARE(w->thumbCount(), 3);
        QCOMPARE(m_desktop->endCount, 0);
        QVERIFY(w->isVisible());

        // Once the fault is gone, the same command deletes.
        mount.reset();
        ::chmod(toNative(path).constData(), 0755);
        select(*w, 0);
        m_desktop->boxes.clear();
        m_desktop->answers.enqueue(MsgAnswer::Yes);
        w->mnuDelete_Click();
        QCOMPARE(shown(*m_desktop).mid(0, 2), (QStringList {kDeleteQuestionBox, kDeletedBox}));
        QVERIFY(!hs::nameExists(join(path, "a.png")));
    }
};

int main(int argc, char **argv)
{
    // Before any thread exists: the mounts that make real faults on disk stay this process's.
    tavrin::hostile::enterPrivateMounts();
    tavrin::browsertest::useTestScreens();
    QApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    tst_Hostile tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_hostile.moc"
