// The file operations on real files in temporary folders; only the person answering pickers
// and boxes is scripted.

#include "fileops/modbrowse.h"
#include "platform/desktop.h"
#include "platform/fs.h"
#include "platform/scripteddesktop.h"
#include "support/hostile.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

using namespace tavrin;

namespace {

const QString kCopyDone = QStringLiteral("Copy successfully!");
const QString kCopyFailed = QStringLiteral("Can't copy selected file, please check!");
const QString kDeleteQuestion = QStringLiteral("Are you sure you want to delete this image file?");
const QString kDeleted = QStringLiteral("Selected image file deleted!");
const QString kDeleteFailed =
    QStringLiteral("Error while deleting...the selected file may be in use by other or window!");

// A box as the tests expect it: what a person sees of it.
struct Box
{
    QString text;
    QString title;
    MsgIcon icon;
    MsgButtons buttons;
    bool operator==(const Box &o) const
    {
        return text == o.text && title == o.title && icon == o.icon && buttons == o.buttons;
    }
};

char *toString(const Box &b)
{
    return QTest::toString(QStringLiteral("[%1 | %2 | icon %3 | buttons %4]")
                               .arg(b.text, b.title)
                               .arg(int(b.icon))
                               .arg(int(b.buttons)));
}

const Box copyDoneBox {kCopyDone, QStringLiteral("Done!"), MsgIcon::Information, MsgButtons::Ok};
const Box copyFailedBox {kCopyFailed, QStringLiteral("Error!"), MsgIcon::Warning, MsgButtons::Ok};
const Box deleteQuestionBox {kDeleteQuestion, QStringLiteral("Delete?"), MsgIcon::Question,
                             MsgButtons::YesNo};
const Box deletedBox {kDeleted, QStringLiteral("Deleted!"), MsgIcon::Information, MsgButtons::Ok};
const Box deleteFailedBox {kDeleteFailed, QStringLiteral("Error!"), MsgIcon::Warning,
                           MsgButtons::Ok};

QList<Box> shownBoxes(const ScriptedDesktop &d)
{
    QList<Box> out;
    for (const auto &b : d.boxes)
        out.append({b.text, b.title, b.icon, b.buttons});
    return out;
}

// Files by their own bytes, so that names that are not UTF-8 work too.
using hostile::entries;
using hostile::nameExists;
using hostile::readFile;
using hostile::removeTree;
using hostile::writeFile;

bool isFolder(const QString &path)
{
    struct stat st;
    return ::lstat(toNative(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QByteArray sourceBytes()
{
    QByteArray data;
    for (int i = 0; i < 5000; ++i)
        data.append(char(i * 7 + 3));
    return data;
}

// Runs body in a forked child, optionally as the unprivileged user "nobody" (so that
// permission bits count even when the tests run as root) and with a limit on the size of
// files it writes (a full disk). Returns the child's exit status: body's answer, 0 for true.
int runInChild(const std::function<bool()> &body, bool asNobody, rlim_t fileSizeLimit = 0)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (fileSizeLimit > 0) {
            ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
            const rlimit limit {fileSizeLimit, fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(3);
        }
        if (asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(4);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The times that the properties box shows, read the way the file object reads them.
struct Times
{
    QString created, accessed, modified;
};
Times statTimes(const QString &path)
{
    struct statx stx;
    if (::statx(AT_FDCWD, toNative(path).constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx)
        != 0)
        return {};
    auto text = [](const statx_timestamp &t) {
        return dateText(
            QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000));
    };
    return {text((stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime), text(stx.stx_atime),
            text(stx.stx_mtime)};
}

// Gives path to "nobody" when the tests run as root, so that a child running as that user is
// the file's owner, as an ordinary user is of their own pictures.
void giveToNobody(const QString &path)
{
    if (::geteuid() == 0)
        QVERIFY(::chown(toNative(path).constData(), 65534, 65534) == 0);
}

// The attribute the properties box shows for path.
QString attributeShown(const QString &path)
{
    const QStringList lines = modBrowse::propertyText(path).split(QLatin1Char('\r'));
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("Attribute:- ")))
            return line.mid(12);
    }
    return QStringLiteral("<none>");
}

} // namespace

class tst_modbrowse : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void browseFolder_data();
    void browseFolder();
    void scanFileName_data();
    void scanFileName();
    void copyTarget_data();
    void copyTarget();
    void copyFile_data();
    void copyFile();
    void copyFile_keepsItsOwnCopyOfThePath();
    void copyFile_stopsWhenTheProgramEnds();
    void copyFile_failedWrite_data();
    void copyFile_failedWrite();
    void copyFile_readOnlyTarget_data();
    void copyFile_readOnlyTarget();
    void deleteFile_data();
    void deleteFile();
    void deleteFile_readOnly_data();
    void deleteFile_readOnly();
    void showProperty_data();
    void showProperty();
    void showProperty_vanishedFile();

private:
    ScriptedDesktop *m_desktop = nullptr;
    QTemporaryDir *m_dir = nullptr;
    QString m_src;
    QString m_dst;
};

void tst_modbrowse::init()
{
    m_desktop = &installScriptedDesktop();
    resetProgramEnded();
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // Readable by everyone, so that a child running as "nobody" reaches the files.
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
    m_src = m_dir->filePath(QStringLiteral("src"));
    m_dst = m_dir->filePath(QStringLiteral("dst"));
    QVERIFY(QDir().mkpath(m_src));
    QVERIFY(QDir().mkpath(m_dst));
}

void tst_modbrowse::cleanup()
{
    // Folders made read-only by a test must not stop the sandbox from being removed.
    ::chmod(QFile::encodeName(m_dst).constData(), 0755);
    ::chmod(QFile::encodeName(m_src).constData(), 0755);
    removeTree(m_dir->path());
    delete m_dir;
    m_dir = nullptr;
    resetProgramEnded();
}

void tst_modbrowse::browseFolder_data()
{
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("expected");
    QTest::newRow("cancelled") << QString() << QString();
    QTest::newRow("root keeps its separator") << "/"
                                              << "/";
    QTest::newRow("folder") << "/usr/share"
                            << "/usr/share";
    QTest::newRow("trailing separator dropped") << "/usr/share/"
                                                << "/usr/share";
}

void tst_modbrowse::browseFolder()
{
    // The picker always carries the copy title and hands back the folder in one form.
    QFETCH(QString, picked);
    QFETCH(QString, expected);
    m_desktop->folders.enqueue(picked);
    QCOMPARE(modBrowse::browseFolder(), expected);
    QCOMPARE(m_desktop->folderTitles,
             QStringList {QStringLiteral("Select For Destination Directory To Save (copy to):")});
    QVERIFY(m_desktop->boxes.isEmpty());
}

void tst_modbrowse::scanFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("full path") << "/home/me/pictures/cat.png"
                               << "cat.png";
    QTest::newRow("file at the root") << "/cat.png"
                                      << "cat.png";
    QTest::newRow("no separator") << "cat.png" << QString();
    QTest::newRow("ends with a separator") << "/home/me/" << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("name outside the basic plane") << QString::fromUtf8("/p/\xF0\x9F\x98\x80.png")
                                                  << QString::fromUtf8("\xF0\x9F\x98\x80.png");
    QTest::newRow("name that is not UTF-8")
        << fromNative("/p/a\xff/b\xfe.png") << fromNative("b\xfe.png");
}

void tst_modbrowse::scanFileName()
{
    // The file name is everything after the last separator, and only that.
    QFETCH(QString, path);
    QFETCH(QString, expected);
    bool ended = true;
    QCOMPARE(modBrowse::scanFileName(path, &ended), expected);
    QVERIFY(!ended);
}

void tst_modbrowse::copyTarget_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("root gives two separators") << "/"
                                               << "cat.png"
                                               << "//cat.png";
    QTest::newRow("folder") << "/home/me"
                            << "cat.png"
                            << "/home/me/cat.png";
    QTest::newRow("empty name names the folder") << "/home/me" << QString() << "/home/me/";
}

void tst_modbrowse::copyTarget()
{
    // Exactly one separator goes in between, even after the root's own.
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(modBrowse::copyTarget(folder, name), expected);
}

enum CopySetup { Plain, ExistingTarget, TargetIsFolder };

void tst_modbrowse::copyFile_data()
{
    // "<src>" and "<dst>" stand for the sandbox's two folders.
    QTest::addColumn<QString>("source"); // the file that exists
    QTest::addColumn<QString>("path"); // what copyFile is given
    QTest::addColumn<QString>("picked");
    QTest::addColumn<int>("setup");
    QTest::addColumn<QString>("target"); // where the copy should land, or "" for none
    QTest::addColumn<bool>("succeeds");

    const QString a = QStringLiteral("<src>/a.png");
    QTest::newRow("new file") << a << a << "<dst>" << int(Plain) << "<dst>/a.png" << true;
    QTest::newRow("replaces a file of that name")
        << a << a << "<dst>" << int(ExistingTarget) << "<dst>/a.png" << true;
    QTest::newRow("picker answered with a separator at the end")
        << a << a << "<dst>/" << int(Plain) << "<dst>/a.png" << true;
    const QString odd = fromNative("<src>/\xff\xfe.png");
    QTest::newRow("name that is not UTF-8")
        << odd << odd << "<dst>" << int(Plain) << fromNative("<dst>/\xff\xfe.png") << true;
    QTest::newRow("picker cancelled") << a << a << "" << int(Plain) << "" << false;
    QTest::newRow("source missing") << a << "<src>/gone.png"
                                    << "<dst>" << int(Plain) << "" << false;
    QTest::newRow("path without separator") << a << "a.png"
                                            << "<dst>" << int(Plain) << "" << false;
    QTest::newRow("path ends with a separator") << a << "<src>/"
                                                << "<dst>" << int(Plain) << "" << false;
    QTest::newRow("source is a folder") << a << "<src>"
                                        << "<dst>" << int(Plain) << "" << false;
    QTest::newRow("folder does not exist")
        << a << a << "<dst>/nowhere" << int(Plain) << "" << false;
    QTest::newRow("onto itself") << a << a << "<src>" << int(Plain) << "" << false;
    QTest::newRow("target name is a folder")
        << a << a << "<dst>" << int(TargetIsFolder) << "" << false;
}

void tst_modbrowse::copyFile()
{
    // A copy lands in the picked folder and says so; every failure says so and changes nothing,
    // and a cancelled picker is silent.
    QFETCH(QString, source);
    QFETCH(QString, path);
    QFETCH(QString, picked);
    QFETCH(int, setup);
    QFETCH(QString, target);
    QFETCH(bool, succeeds);
    auto expand = [this](QString s) {
        return s.replace(QStringLiteral("<src>"), m_src).replace(QStringLiteral("<dst>"), m_dst);
    };
    source = expand(source);
    path = expand(path);
    picked = expand(picked);
    target = expand(target);

    const QByteArray data = sourceBytes();
    writeFile(source, data);
    const QString targetOfName = m_dst + QStringLiteral("/a.png");
    const QByteArray oldTarget("an older file of the same name");
    if (setup == ExistingTarget)
        writeFile(targetOfName, oldTarget);
    if (setup == TargetIsFolder) {
        QVERIFY(QDir().mkpath(targetOfName));
        writeFile(targetOfName + QStringLiteral("/inside"), oldTarget);
    }
    const QStringList srcBefore = entries(m_src);
    // A path without separator must not find a file of that name in the working folder.
    QVERIFY(QDir::setCurrent(m_src));

    m_desktop->folders.enqueue(picked);
    modBrowse::copyFile(path);
    QDir::setCurrent(QDir::tempPath());

    QCOMPARE(m_desktop->folderTitles,
             QStringList {QStringLiteral("Select For Destination Directory To Save (copy to):")});
    QCOMPARE(readFile(source), data);
    QCOMPARE(entries(m_src), srcBefore);
    if (succeeds) {
        QCOMPARE(shownBoxes(*m_desktop), QList<Box> {copyDoneBox});
        QCOMPARE(readFile(target), data);
        QCOMPARE(entries(m_dst).size(), 1);
        return;
    }
    if (picked.isEmpty())
        QVERIFY(m_desktop->boxes.isEmpty());
    else
        QCOMPARE(shownBoxes(*m_desktop), QList<Box> {copyFailedBox});
    switch (setup) {
    case Plain:
        QCOMPARE(entries(m_dst), QStringList());
        break;
    case ExistingTarget:
        QCOMPARE(readFile(targetOfName), oldTarget);
        break;
    case TargetIsFolder:
        QVERIFY(isFolder(targetOfName));
        QCOMPARE(readFile(targetOfName + QStringLiteral("/inside")), oldTarget);
        QCOMPARE(entries(m_dst), QStringList {QStringLiteral("a.png")});
        break;
    }
}

void tst_modbrowse::copyFile_keepsItsOwnCopyOfThePath()
{
    // An event handled during the name scan that changes the caller's path (another thumbnail
    // clicked) does not change which file is copied.
    QString filePath = m_src + QStringLiteral("/a.png");
    writeFile(filePath, "first");
    writeFile(m_src + QStringLiteral("/b.png"), "second");
    QTimer::singleShot(0, this, [&] { filePath = m_src + QStringLiteral("/b.png"); });

    m_desktop->folders.enqueue(m_dst);
    modBrowse::copyFile(filePath);

    QCOMPARE(filePath, m_src + QStringLiteral("/b.png")); // the event did run during the copy
    QCOMPARE(entries(m_dst), QStringList {QStringLiteral("a.png")});
    QCOMPARE(readFile(m_dst + QStringLiteral("/a.png")), QByteArray("first"));
    QCOMPARE(shownBoxes(*m_desktop), QList<Box> {copyDoneBox});
}

void tst_modbrowse::copyFile_stopsWhenTheProgramEnds()
{
    // Ending the program from an event handled during the scan stops the copy: nothing is
    // copied and nothing more is shown.
    writeFile(m_src + QStringLiteral("/a.png"), "first");
    QTimer::singleShot(0, this, [] { End(); });

    m_desktop->folders.enqueue(m_dst);
    modBrowse::copyFile(m_src + QStringLiteral("/a.png"));

    QCOMPARE(m_desktop->endCount, 1);
    QVERIFY(m_desktop->boxes.isEmpty());
    QCOMPARE(entries(m_dst), QStringList());
}

void tst_modbrowse::copyFile_failedWrite_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<int>("fileSizeLimit");
    QTest::addColumn<bool>("existingTarget");
    QTest::newRow("disk full, no file there") << false << 1024 << false;
    QTest::newRow("disk full, file there") << false << 1024 << true;
    QTest::newRow("folder not writable, no file there") << true << 0 << false;
    QTest::newRow("folder not writable, file there") << true << 0 << true;
}

void tst_modbrowse::copyFile_failedWrite()
{
    // A write that fails part way, or cannot start, leaves no half-written file behind and
    // never destroys the file already there; the source is untouched.
    QFETCH(bool, asNobody);
    QFETCH(int, fileSizeLimit);
    QFETCH(bool, existingTarget);
    const QString source = m_src + QStringLiteral("/a.png");
    const QString target = m_dst + QStringLiteral("/a.png");
    const QByteArray data = sourceBytes();
    QVERIFY(data.size() > fileSizeLimit);
    writeFile(source, data);
    const QByteArray old("the file already there");
    if (existingTarget)
        writeFile(target, old);
    if (asNobody)
        QVERIFY(::chmod(QFile::encodeName(m_dst).constData(), 0555) == 0);
    const QStringList before = entries(m_dst);

    const int status = runInChild(
        [&] {
            ScriptedDesktop &d = installScriptedDesktop();
            d.folders.enqueue(m_dst);
            modBrowse::copyFile(source);
            return d.boxes.size() == 1 && d.boxes.at(0).text == kCopyFailed
                && d.boxes.at(0).title == QStringLiteral("Error!")
                && d.boxes.at(0).icon == MsgIcon::Warning;
        },
        asNobody, rlim_t(fileSizeLimit));

    QCOMPARE(status, 0); // the child saw exactly the copy warning
    QCOMPARE(entries(m_dst), before);
    if (existingTarget)
        QCOMPARE(readFile(target), old);
    QCOMPARE(readFile(source), data);
}

void tst_modbrowse::copyFile_readOnlyTarget_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<bool>("ownerMayWrite");
    QTest::newRow("read-only file there") << false << false;
    QTest::newRow("read-only file there, ordinary user") << true << false;
    QTest::newRow("writable file there, ordinary user") << true << true;
}

void tst_modbrowse::copyFile_readOnlyTarget()
{
    // A file there whose owner may not write it (what Properties reports as attribute 1) is not
    // replaced: the copy warning, every file as it was. The writable row shows that only the
    // write bit stops the copy, as the owner could otherwise replace it.
    QFETCH(bool, asNobody);
    QFETCH(bool, ownerMayWrite);
    const QString source = m_src + QStringLiteral("/a.png");
    const QString target = m_dst + QStringLiteral("/a.png");
    const QByteArray data = sourceBytes();
    writeFile(source, data);
    const QByteArray old("the file already there");
    writeFile(target, old);
    QVERIFY(::chmod(toNative(target).constData(), ownerMayWrite ? 0644 : 0444) == 0);
    if (asNobody) {
        giveToNobody(m_dst);
        giveToNobody(target);
    }
    QCOMPARE(attributeShown(target), ownerMayWrite ? QStringLiteral("0") : QStringLiteral("1"));

    const int status = runInChild(
        [&] {
            ScriptedDesktop &d = installScriptedDesktop();
            d.folders.enqueue(m_dst);
            modBrowse::copyFile(source);
            return d.boxes.size() == 1
                && d.boxes.at(0).text == (ownerMayWrite ? kCopyDone : kCopyFailed);
        },
        asNobody);

    QCOMPARE(status, 0); // the child saw the box expected of it
    QCOMPARE(entries(m_dst), QStringList {QStringLiteral("a.png")});
    QCOMPARE(readFile(target), ownerMayWrite ? data : old);
    QCOMPARE(readFile(source), data);
}

enum DeleteSetup { File, Folder, Missing, Link, DanglingLink, OddName, LockedFolder };

void tst_modbrowse::deleteFile_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("gone");

    QTest::newRow("answered Yes") << int(File) << true << true;
    QTest::newRow("answered No") << int(File) << false << false;
    QTest::newRow("name that is not UTF-8") << int(OddName) << true << true;
    QTest::newRow("symbolic link: the link goes, its file stays") << int(Link) << true << true;
    QTest::newRow("dangling symbolic link") << int(DanglingLink) << true << true;
    QTest::newRow("file missing") << int(Missing) << true << false;
    QTest::newRow("a folder is never deleted") << int(Folder) << true << false;
    QTest::newRow("no right to delete") << int(LockedFolder) << true << false;
}

void tst_modbrowse::deleteFile()
{
    // Only Yes deletes, exactly that one name; true only when it is gone, and every failure is
    // reported with the delete warning.
    QFETCH(int, setup);
    QFETCH(bool, answerYes);
    QFETCH(bool, gone);

    const QString linked = m_dst + QStringLiteral("/linked.png");
    QString path = m_src + QStringLiteral("/a.png");
    switch (setup) {
    case File:
    case LockedFolder:
        writeFile(path, "picture");
        break;
    case OddName:
        path = m_src + fromNative("/\xff.png");
        writeFile(path, "picture");
        break;
    case Folder:
        path = m_src + QStringLiteral("/folder.png");
        QVERIFY(QDir().mkpath(path));
        break;
    case Missing:
        break;
    case Link:
        writeFile(linked, "the link's file");
        QVERIFY(QFile::link(linked, path));
        break;
    case DanglingLink:
        QVERIFY(QFile::link(m_dst + QStringLiteral("/nothing.png"), path));
        break;
    }
    const bool existed = nameExists(path);
    const QString callersPath = path;

    bool result = !gone;
    QList<Box> boxes;
    if (setup == LockedFolder) {
        QVERIFY(::chmod(QFile::encodeName(m_src).constData(), 0555) == 0);
        // The child reports the result and boxes through its exit status.
        const int status = runInChild(
            [&] {
                ScriptedDesktop &d = installScriptedDesktop();
                d.answers.enqueue(MsgAnswer::Yes);
                const bool r = modBrowse::deleteFile(path);
                return !r && d.boxes.size() == 2 && d.boxes.at(1).text == kDeleteFailed;
            },
            true);
        QCOMPARE(status, 0);
        result = false;
        boxes = {deleteQuestionBox, deleteFailedBox};
    } else {
        m_desktop->answers.enqueue(answerYes ? MsgAnswer::Yes : MsgAnswer::No);
        result = modBrowse::deleteFile(path);
        boxes = shownBoxes(*m_desktop);
    }

    QCOMPARE(result, gone);
    QCOMPARE(path, callersPath);
    QCOMPARE(nameExists(path), existed && !gone);
    if (!answerYes)
        QCOMPARE(boxes, QList<Box> {deleteQuestionBox});
    else if (gone)
        QCOMPARE(boxes, (QList<Box> {deleteQuestionBox, deletedBox}));
    else
        QCOMPARE(boxes, (QList<Box> {deleteQuestionBox, deleteFailedBox}));
    if (setup == Link)
        QCOMPARE(readFile(linked), QByteArray("the link's file"));
    if (setup == Folder)
        QVERIFY(isFolder(path));
    if (setup == LockedFolder)
        QCOMPARE(readFile(path), QByteArray("picture"));
}

void tst_modbrowse::deleteFile_readOnly_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<bool>("ownerMayWrite");
    QTest::newRow("read-only file") << false << false;
    QTest::newRow("read-only file, ordinary user") << true << false;
    QTest::newRow("writable file, ordinary user") << true << true;
}

void tst_modbrowse::deleteFile_readOnly()
{
    // A file whose owner may not write it (attribute 1 in Properties) is not deleted, though
    // its folder would allow it: the delete warning, false, the file as it was. The writable
    // row shows that the folder does allow the owner to delete.
    QFETCH(bool, asNobody);
    QFETCH(bool, ownerMayWrite);
    const QString path = m_src + QStringLiteral("/a.png");
    writeFile(path, "picture");
    QVERIFY(::chmod(toNative(path).constData(), ownerMayWrite ? 0644 : 0444) == 0);
    if (asNobody) {
        giveToNobody(m_src);
        giveToNobody(path);
    }
    QCOMPARE(attributeShown(path), ownerMayWrite ? QStringLiteral("0") : QStringLiteral("1"));

    const int status = runInChild(
        [&] {
            ScriptedDesktop &d = installScriptedDesktop();
            d.answers.enqueue(MsgAnswer::Yes);
            const bool r = modBrowse::deleteFile(path);
            return r == ownerMayWrite && d.boxes.size() == 2
                && d.boxes.at(1).text == (ownerMayWrite ? kDeleted : kDeleteFailed);
        },
        asNobody);

    QCOMPARE(status, 0); // the child got the answer and the boxes expected of it
    QCOMPARE(nameExists(path), !ownerMayWrite);
    if (!ownerMayWrite)
        QCOMPARE(readFile(path), QByteArray("picture"));
}

void tst_modbrowse::showProperty_data()
{
    QTest::addColumn<QString>("name"); // as bytes carried in the string
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("attr");
    QTest::addColumn<QString>("type");

    QTest::newRow("PNG") << "cat.png"
                         << "cat.png" << QByteArray("PNG") << false << "0"
                         << "PNG image";
    QTest::newRow("read-only JPEG") << "cat.jpg"
                                    << "cat.jpg" << QByteArray("JPEG") << true << "1"
                                    << "JPEG image";
    QTest::newRow("hidden") << ".cat.png"
                            << ".cat.png" << QByteArray("PNG") << false << "2"
                            << "PNG image";
    QTest::newRow("hidden and read-only") << ".cat.bmp"
                                          << ".cat.bmp" << QByteArray("BMP") << true << "3"
                                          << "Windows BMP image";
    QTest::newRow("name that is not UTF-8")
        << fromNative("c\xff.png") << QString::fromUtf8("c\xEF\xBF\xBD.png") << QByteArray("PNG")
        << false << "0"
        << "PNG image";
}

void tst_modbrowse::showProperty()
{
    // The properties box reads each property of the real file into its ten lines, ended by
    // carriage returns alone.
    QFETCH(QString, name);
    QFETCH(QString, shownName);
    QFETCH(QByteArray, format);
    QFETCH(bool, readOnly);
    QFETCH(QString, attr);
    QFETCH(QString, type);

    QImage image(23, 17, QImage::Format_RGB32);
    image.fill(QColor(0, 128, 128));
    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(image.save(&buffer, format.constData()));
    }
    const QString path = m_src + QLatin1Char('/') + name;
    writeFile(path, encoded);
    // Distinct modification and access times, so that a mix-up of the three dates shows.
    const timespec times[2] = {{1600000000, 0}, {1500000000, 0}};
    QVERIFY(::utimensat(AT_FDCWD, toNative(path).constData(), times, 0) == 0);
    if (readOnly)
        QVERIFY(::chmod(toNative(path).constData(), 0444) == 0);
    const QString callersPath = path;

    modBrowse::showProperty(path);

    // After the reads: reading the file for its type may itself move the access time.
    const Times t = statTimes(path);
    const QString shownPath = m_src + QLatin1Char('/') + shownName;
    const QString expected = QStringLiteral("Property of ") + shownName + QStringLiteral(":-\r")
        + QStringLiteral("\r") + QStringLiteral("Image path:- ") + shownPath + QStringLiteral("\r")
        + QStringLiteral("Image size:- ") + QString::number(encoded.size()) + QStringLiteral("\r")
        + QStringLiteral("Image type:- ") + type + QStringLiteral("\r") + QStringLiteral("\r")
        + QStringLiteral("Attribute:- ") + attr + QStringLiteral("\r")
        + QStringLiteral("Date created:- ") + t.created + QStringLiteral("\r")
        + QStringLiteral("Date last access:- ") + t.accessed + QStringLiteral("\r")
        + QStringLiteral("Date last modify:- ") + t.modified + QStringLiteral("\r");
    QVERIFY(!t.modified.isEmpty());
    QVERIFY(t.modified != t.accessed);

    QCOMPARE(m_desktop->boxes.size(), 1);
    const auto &box = m_desktop->boxes.at(0);
    QCOMPARE(box.text, expected);
    QCOMPARE(box.text.count(QLatin1Char('\r')), 10);
    QVERIFY(!box.text.contains(QLatin1Char('\n')));
    QCOMPARE(box.title, QStringLiteral("Property of selected image"));
    QCOMPARE(box.icon, MsgIcon::Information);
    QCOMPARE(box.buttons, MsgButtons::Ok);
    QCOMPARE(path, callersPath);
}

void tst_modbrowse::showProperty_vanishedFile()
{
    // A file removed meanwhile still gets its box: the given path as its name, every value
    // empty.
    const QString path = m_src + QStringLiteral("/gone.png");
    modBrowse::showProperty(path);
    const Box expected {QStringLiteral("Property of ") + path
                            + QStringLiteral(":-\r\rImage path:- \rImage size:- \r"
                                             "Image type:- \r\rAttribute:- \r"
                                             "Date created:- \rDate last access:- \r"
                                             "Date last modify:- \r"),
                        QStringLiteral("Property of selected image"), MsgIcon::Information,
                        MsgButtons::Ok};
    QCOMPARE(shownBoxes(*m_desktop), QList<Box> {expected});
}

QTEST_MAIN(tst_modbrowse)
#include "tst_modbrowse.moc"
