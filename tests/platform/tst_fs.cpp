// The file-system functions on real files: name encoding, reading without blocking, atomic
// writes and copies that never damage what is there, deleting one path, and file details.

#include "platform/error.h"
#include "platform/fs.h"
#include "support/hostile.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLocale>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavrin;
using namespace Qt::StringLiterals;

namespace {

using hostile::Sandbox;

// Writes bytes under a native name, by the system call, whatever the name holds.
void writeNative(const QByteArray &path, const QByteArray &data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
    ::close(fd);
}

QByteArray readNative(const QByteArray &path)
{
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

bool existsNative(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// Names of the hidden files in a folder (left-over temporary files would be among them).
QStringList hiddenEntries(const QString &folder)
{
    return QDir(folder)
        .entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.")));
}

QByteArray jpegBytes()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return data;
}

// Runs body in a child process whose files may not grow past limit bytes; returns whether
// body threw PlatformError there (the child's exit status carries it).
bool failsUnderSizeLimit(rlim_t limit, const std::function<void()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN); // so that write() fails with EFBIG instead of a signal
        rlimit rl {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        int code = 2;
        try {
            body();
        } catch (const PlatformError &e) {
            code = e.code() == EFBIG ? 0 : 3;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

class tst_Fs : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void roundTripRandom();
    void displayTextReplacesCarriedBytes();
    void existence();
    void readFileBytes_data();
    void readFileBytes();
    void readFileBytesOddName();
    void readerRefusesLinksAndOthersFilesWhenAsked();
    void writeAtomically();
    void writeAtomicallyFaults();
    void copy_data();
    void copy();
    void copyKeepsTimeAndMode();
    void copyUnderSizeLimitKeepsOldTarget();
    void copyKeepsHoles();
    void copyReportsProgressAndStops();
    void killedCopyLeavesNothing_data();
    void killedCopyLeavesNothing();
    void remove_data();
    void remove();
    void getFileDetails();
    void identity_data();
    void identity();
    void getFileAttributes_data();
    void getFileAttributes();
    void getFileRelativePath();
    void getFileRefuses_data();
    void getFileRefuses();
    void dateTextIsShortLocaleForm();
};

void tst_Fs::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    const QChar c80(char16_t(0xDC80)), cFF(char16_t(0xDCFF));
    QTest::newRow("ascii") << QByteArray("photo 1.jpg") << QStringLiteral("photo 1.jpg");
    QTest::newRow("two-byte utf-8") << QByteArray("caf\xc3\xa9") << QStringLiteral("café");
    QTest::newRow("three-byte utf-8")
        << QByteArray("\xe5\x86\x99\xe7\x9c\x9f") << QStringLiteral("写真");
    QTest::newRow("four-byte utf-8")
        << QByteArray("\xf0\x9f\x93\xb7") << QString::fromUcs4(U"\U0001F4F7", 1);
    QTest::newRow("lone continuation byte") << QByteArray("a\x80") << (u"a"_s + c80);
    QTest::newRow("byte ff") << QByteArray("\xff") << QString(cFF);
    QTest::newRow("latin-1 name") << QByteArray("caf\xe9.jpg")
                                  << (u"caf"_s + QChar(char16_t(0xDCE9)) + u".jpg"_s);
    QTest::newRow("truncated sequence at end")
        << QByteArray("x\xe6\x97") << (u"x"_s + QChar(char16_t(0xDCE6)) + QChar(char16_t(0xDC97)));
    QTest::newRow("truncated sequence before ascii")
        << QByteArray("\xe6\x97z")
        << (QString(QChar(char16_t(0xDCE6))) + QChar(char16_t(0xDC97)) + u"z"_s);
    QTest::newRow("overlong slash")
        << QByteArray("\xc0\xaf") << (QString(QChar(char16_t(0xDCC0))) + QChar(char16_t(0xDCAF)));
    QTest::newRow("overlong three-byte")
        << QByteArray("\xe0\x80\xaf")
        << (QString(QChar(char16_t(0xDCE0))) + c80 + QChar(char16_t(0xDCAF)));
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xa0\x80")
        << (QString(QChar(char16_t(0xDCED))) + QChar(char16_t(0xDCA0)) + c80);
    QTest::newRow("above U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80")
        << (QString(QChar(char16_t(0xDCF4))) + QChar(char16_t(0xDC90)) + c80 + c80);
    QTest::newRow("pair ending in DC80 then a carried byte")
        << QByteArray("\xf0\x90\x82\x80\x80") << (QString::fromUcs4(U"\U00010080", 1) + c80);
    QTest::newRow("empty") << QByteArray() << QString();
}

void tst_Fs::roundTrip()
{
    // Every name read from the file system converts back to its exact bytes, and valid
    // UTF-8 reads as its characters.
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const QString s = fromNative(bytes);
    QCOMPARE(s, expected);
    QCOMPARE(toNative(s), bytes);
}

void tst_Fs::roundTripRandom()
{
    // Any byte string without NUL survives the round trip, however broken its UTF-8.
    QRandomGenerator random(20240613);
    for (int n = 0; n < 20000; ++n) {
        QByteArray bytes(int(random.bounded(1, 12)), Qt::Uninitialized);
        for (char &c : bytes) {
            // Bias towards the bytes that make and break multi-byte sequences.
            const quint32 r = random.bounded(4);
            c = char(r == 0 ? random.bounded(1, 0x80) : random.bounded(0x80, 0x100));
        }
        const QByteArray back = toNative(fromNative(bytes));
        if (back != bytes)
            QFAIL(qPrintable(QStringLiteral("lost: ") + QString::fromLatin1(bytes.toHex())));
    }
}

void tst_Fs::displayTextReplacesCarriedBytes()
{
    // A person sees a replacement character for a byte that is not UTF-8, and real
    // characters (outside the BMP too) unchanged.
    const QString name = fromNative(QByteArray("caf\xe9 \xf0\x9f\x93\xb7.jpg"));
    QCOMPARE(displayText(name), u"caf\uFFFD "_s + QString::fromUcs4(U"\U0001F4F7", 1) + u".jpg"_s);
}

void tst_Fs::existence()
{
    // folderExists and fileExists follow links and tell folders, files and others apart.
    Sandbox dir;
    const QByteArray d = QFile::encodeName(dir.path());
    writeNative(d + "/file", "x");
    QVERIFY(::mkdir(d + "/folder", 0755) == 0);
    QVERIFY(::symlink("folder", d + "/folderLink") == 0);
    QVERIFY(::symlink("file", d + "/fileLink") == 0);
    QVERIFY(::symlink("missing", d + "/dangling") == 0);
    QVERIFY(::mkfifo(d + "/fifo", 0644) == 0);
    const QString p = dir.path();
    QVERIFY(folderExists(p));
    QVERIFY(folderExists(p + u"/folder"_s));
    QVERIFY(folderExists(p + u"/folderLink"_s));
    QVERIFY(folderExists(QStringLiteral("/")));
    QVERIFY(!folderExists(p + u"/file"_s));
    QVERIFY(!folderExists(p + u"/missing"_s));
    QVERIFY(!folderExists(QString()));
    QVERIFY(fileExists(p + u"/file"_s));
    QVERIFY(fileExists(p + u"/fileLink"_s));
    QVERIFY(!fileExists(p + u"/folder"_s));
    QVERIFY(!fileExists(p + u"/dangling"_s));
    QVERIFY(!fileExists(p + u"/fifo"_s));
}

void tst_Fs::readFileBytes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("ok");
    QTest::newRow("regular file") << "file" << qint64(100) << true;
    QTest::newRow("exactly at the limit") << "file" << qint64(10) << true;
    QTest::newRow("one byte over the limit") << "file" << qint64(9) << false;
    QTest::newRow("empty file") << "empty" << qint64(10) << true;
    QTest::newRow("link to a file") << "link" << qint64(100) << true;
    QTest::newRow("fifo without writer does not block") << "fifo" << qint64(100) << false;
    QTest::newRow("folder") << "folder" << qint64(100) << false;
    QTest::newRow("missing") << "missing" << qint64(100) << false;
    QTest::newRow("character device") << "device" << qint64(100) << false;
}

void tst_Fs::readFileBytes()
{
    // A whole regular file is read; anything else fails at once with an error, never blocks.
    QFETCH(QString, kind);
    QFETCH(qint64, limit);
    QFETCH(bool, ok);
    Sandbox dir;
    const QByteArray d = QFile::encodeName(dir.path());
    writeNative(d + "/file", "0123456789");
    writeNative(d + "/empty", "");
    QVERIFY(::symlink("file", d + "/link") == 0);
    QVERIFY(::mkfifo(d + "/fifo", 0644) == 0);
    QVERIFY(::mkdir(d + "/folder", 0755) == 0);
    QVERIFY(::symlink("/dev/zero", d + "/device") == 0);

    const QString path = dir.path() + u'/' + kind;
    if (ok) {
        const QByteArray data = tavrin::readFileBytes(path, limit);
        QCOMPARE(data, kind == u"empty" ? QByteArray() : QByteArray("0123456789"));
    } else {
        QVERIFY_THROWS_EXCEPTION(PlatformError, tavrin::readFileBytes(path, limit));
        try {
            tavrin::readFileBytes(path, limit);
        } catch (const PlatformError &e) {
            QVERIFY(e.code() != 0);
            if (kind == u"missing")
                QCOMPARE(e.code(), ENOENT);
            QVERIFY(!QString::fromStdString(e.what()).isEmpty());
        }
    }
    // The reader that throws nothing (for files that may well be missing) refuses the same
    // files for the same reasons, and reads the others alike.
    FileReader quiet(toNative(path), limit, {}, std::nothrow);
    QCOMPARE(quiet.opened(), ok);
    if (ok) {
        QCOMPARE(quiet.openError(), 0);
        QByteArray data;
        quiet.appendRest(data);
        QCOMPARE(data, tavrin::readFileBytes(path, limit));
    } else {
        try {
            FileReader(path, limit);
            QFAIL("the throwing reader opened what the quiet one refused");
        } catch (const PlatformError &e) {
            QCOMPARE(quiet.openError(), e.code());
        }
    }
}

void tst_Fs::readerRefusesLinksAndOthersFilesWhenAsked()
{
    // A cache shared with other programs is read through no link and from no file of another
    // user; without the options both read as any file does.
    Sandbox dir;
    const QByteArray d = QFile::encodeName(dir.path());
    writeNative(d + "/a.png", "bytes");
    QVERIFY(::symlink("a.png", d + "/link.png") == 0);
    const QString link = dir.path() + u"/link.png"_s;
    QByteArray got;
    FileReader(link, 100).appendRest(got);
    QCOMPARE(got, QByteArray("bytes"));
    QVERIFY_THROWS_EXCEPTION(PlatformError, FileReader(link, 100, {.followLinks = false}));
    QVERIFY(!FileReader(d + "/link.png", 100, {.followLinks = false}, std::nothrow).opened());
    const QString own = dir.path() + u"/a.png"_s;
    got.clear();
    FileReader(own, 100, {.followLinks = false, .ownOnly = true}).appendRest(got);
    QCOMPARE(got, QByteArray("bytes"));
    if (::geteuid() != 0)
        QSKIP("only the superuser can give a file to another user here");
    QVERIFY(::chown(d + "/a.png", 65534, 65534) == 0);
    QVERIFY_THROWS_EXCEPTION(PlatformError, FileReader(own, 100, {.ownOnly = true}));
    const FileReader quiet(d + "/a.png", 100, {.ownOnly = true}, std::nothrow);
    QVERIFY(!quiet.opened());
    QCOMPARE(quiet.openError(), EACCES);
    got.clear();
    FileReader(own, 100).appendRest(got);
    QCOMPARE(got, QByteArray("bytes"));
}

void tst_Fs::readFileBytesOddName()
{
    // A name that is not UTF-8 reaches its own file through the carried bytes.
    Sandbox dir;
    const QByteArray d = QFile::encodeName(dir.path());
    writeNative(d + "/caf\xe9.jpg", "latin-1");
    writeNative(d + "/caf\xc3\xa9.jpg", "utf-8");
    const QString latin = dir.path() + u'/' + fromNative("caf\xe9.jpg");
    QCOMPARE(tavrin::readFileBytes(latin, 100), QByteArray("latin-1"));
    QCOMPARE(tavrin::readFileBytes(dir.path() + u"/café.jpg"_s, 100), QByteArray("utf-8"));
}

void tst_Fs::writeAtomically()
{
    // A write creates or replaces the file whole, keeps an existing file's permissions and
    // leaves no temporary file behind.
    Sandbox dir;
    const QString path = dir.path() + u"/wall.bmp"_s;
    const mode_t mask = ::umask(027);
    writeFileAtomically(path, "first");
    ::umask(mask);
    QCOMPARE(readNative(QFile::encodeName(path)), QByteArray("first"));
    struct stat created;
    QVERIFY(::stat(QFile::encodeName(path), &created) == 0);
    QCOMPARE(created.st_mode & 0777, mode_t(0640)); // a new file as the mask makes it
    QVERIFY(::chmod(QFile::encodeName(path), 0604) == 0);
    writeFileAtomically(path, QByteArray(300000, 'x'));
    QCOMPARE(readNative(QFile::encodeName(path)), QByteArray(300000, 'x'));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(path), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0604)); // the old file's, not the mask's
    QCOMPARE(hiddenEntries(dir.path()), QStringList());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList {u"wall.bmp"_s});
}

void tst_Fs::writeAtomicallyFaults()
{
    // A write that cannot finish throws, keeps the old file whole and leaves no temporary
    // file: a missing folder, a target that is a folder, and a file size limit hit mid-way.
    Sandbox dir;
    QVERIFY_THROWS_EXCEPTION(PlatformError,
                             writeFileAtomically(dir.path() + u"/missing/x.bmp"_s, "data"));
    QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
    QVERIFY_THROWS_EXCEPTION(PlatformError, writeFileAtomically(dir.path() + u"/folder"_s, "data"));
    QVERIFY(folderExists(dir.path() + u"/folder"_s));

    const QString path = dir.path() + u"/wall.bmp"_s;
    writeFileAtomically(path, "old contents");
    QVERIFY(
        failsUnderSizeLimit(4096, [&] { writeFileAtomically(path, QByteArray(1 << 20, 'n')); }));
    QCOMPARE(readNative(QFile::encodeName(path)), QByteArray("old contents"));
    QCOMPARE(hiddenEntries(dir.path()), QStringList());
}

void tst_Fs::copy_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("ok");
    // Sandbox: src/a.jpg ("source bytes"), dst/a.jpg ("old target"), dst/folder.jpg/ (a
    // folder), src/hard.jpg (a hard link to src/a.jpg), src/link.jpg -> a.jpg, src/fifo.jpg,
    // dst is writable.
    QTest::newRow("into an empty folder") << "src/a.jpg"
                                          << "dst/new.jpg" << true;
    QTest::newRow("replaces an existing file") << "src/a.jpg"
                                               << "dst/a.jpg" << true;
    QTest::newRow("onto itself, same path") << "src/a.jpg"
                                            << "src/a.jpg" << false;
    QTest::newRow("onto itself, other spelling") << "src/a.jpg"
                                                 << "src/./a.jpg" << false;
    QTest::newRow("onto itself, double separator") << "src/a.jpg"
                                                   << "src//a.jpg" << false;
    QTest::newRow("onto a hard link of itself") << "src/a.jpg"
                                                << "src/hard.jpg" << false;
    QTest::newRow("onto a link to itself") << "src/a.jpg"
                                           << "src/link.jpg" << false;
    QTest::newRow("target is a folder") << "src/a.jpg"
                                        << "dst/folder.jpg" << false;
    QTest::newRow("target with empty file name") << "src/a.jpg"
                                                 << "dst/" << false;
    QTest::newRow("target folder missing") << "src/a.jpg"
                                           << "nowhere/a.jpg" << false;
    QTest::newRow("missing source") << "src/none.jpg"
                                    << "dst/none.jpg" << false;
    QTest::newRow("source is a folder") << "dst/folder.jpg"
                                        << "dst/b.jpg" << false;
    QTest::newRow("source is a fifo") << "src/fifo.jpg"
                                      << "dst/b.jpg" << false;
    QTest::newRow("source through a link") << "src/link.jpg"
                                           << "dst/c.jpg" << true;
}

void tst_Fs::copy()
{
    // A copy replaces the target whole or fails, and never touches the source; a copy onto
    // the same file in any spelling fails.
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, ok);
    Sandbox dir;
    const QByteArray d = QFile::encodeName(dir.path());
    QVERIFY(::mkdir(d + "/src", 0755) == 0 && ::mkdir(d + "/dst", 0755) == 0);
    const char raw[] = "source bytes \x00\xff binary";
    const QByteArray sourceBytes(raw, sizeof raw - 1);
    writeNative(d + "/src/a.jpg", sourceBytes);
    writeNative(d + "/dst/a.jpg", "old target");
    QVERIFY(::mkdir(d + "/dst/folder.jpg", 0755) == 0);
    QVERIFY(::link(d + "/src/a.jpg", d + "/src/hard.jpg") == 0);
    QVERIFY(::symlink("a.jpg", d + "/src/link.jpg") == 0);
    QVERIFY(::mkfifo(d + "/src/fifo.jpg", 0644) == 0);
    const QByteArray targetBefore = readNative(d + '/' + target.toUtf8());

    const QString from = dir.path() + u'/' + source;
    const QString to = dir.path() + u'/' + target;
    if (ok) {
        copyFileReplacing(from, to);
        QCOMPARE(readNative(QFile::encodeName(to)), sourceBytes);
    } else {
        QVERIFY_THROWS_EXCEPTION(PlatformError, copyFileReplacing(from, to));
        QCOMPARE(readNative(d + '/' + target.toUtf8()), targetBefore);
    }
    QCOMPARE(readNative(d + "/src/a.jpg"), sourceBytes);
    QVERIFY(folderExists(dir.path() + u"/dst/folder.jpg"_s));
    QCOMPARE(hiddenEntries(dir.path() + u"/src"_s), QStringList());
    QCOMPARE(hiddenEntries(dir.path() + u"/dst"_s), QStringList());
}

void tst_Fs::copyKeepsTimeAndMode()
{
    // The copy keeps the source's modification time and its permission bits (without
    // set-id bits).
    Sandbox dir;
    const QByteArray src = QFile::encodeName(dir.path() + u"/a.png"_s);
    writeNative(src, "png");
    QVERIFY(::chmod(src, 04754) == 0);
    const timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
    QVERIFY(::utimensat(AT_FDCWD, src, times, 0) == 0);
    const mode_t mask = ::umask(022);
    ::umask(mask);

    const QString target = dir.path() + u"/b.png"_s;
    copyFileReplacing(QString::fromLocal8Bit(src), target);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(target), &st) == 0);
    QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(1234567890));
    QCOMPARE(qint64(st.st_mtim.tv_nsec), qint64(123456789));
    QCOMPARE(st.st_mode & 07777, mode_t(0754 & ~mask));
}

void tst_Fs::copyUnderSizeLimitKeepsOldTarget()
{
    // A copy that fails half-way (the file system refuses to grow the file) leaves the old
    // target whole and no temporary file.
    Sandbox dir;
    const QString source = dir.path() + u"/big.jpg"_s;
    const QString target = dir.path() + u"/dst/big.jpg"_s;
    QVERIFY(QDir(dir.path()).mkdir(u"dst"_s));
    writeNative(QFile::encodeName(source), QByteArray(3 << 20, 's'));
    writeNative(QFile::encodeName(target), "old target");
    QVERIFY(failsUnderSizeLimit(64 * 1024, [&] { copyFileReplacing(source, target); }));
    QCOMPARE(readNative(QFile::encodeName(target)), QByteArray("old target"));
    QCOMPARE(hiddenEntries(dir.path() + u"/dst"_s), QStringList());
    QCOMPARE(readNative(QFile::encodeName(source)), QByteArray(3 << 20, 's'));
}

void tst_Fs::identity_data()
{
    QTest::addColumn<QString>("change"); // what happens to a.png between the two readings
    QTest::addColumn<bool>("same");
    QTest::newRow("nothing") << "none" << true;
    QTest::newRow("read, renamed away and back") << "away and back" << true;
    QTest::newRow("another file put in its place") << "replace" << false;
    QTest::newRow("rewritten in place, same size") << "rewrite" << false;
    QTest::newRow("grown in place") << "append" << false;
    QTest::newRow("removed") << "remove" << false;
    QTest::newRow("a folder put in its place") << "folder" << false;
}

void tst_Fs::identity()
{
    // A file's identity stays the same while the file does, and differs as soon as the name
    // holds another file or the file was rewritten; a name with no regular file behind it has
    // no valid identity.
    QFETCH(QString, change);
    QFETCH(bool, same);
    Sandbox dir;
    const QByteArray d = QFile::encodeName(dir.path());
    const QString path = dir.path() + u"/a.png"_s;
    writeNative(d + "/a.png", "first bytes");
    const timespec old[2] = {{1000000000, 0}, {1000000000, 5}};
    QVERIFY(::utimensat(AT_FDCWD, d + "/a.png", old, 0) == 0);
    const FileIdentity before = FileIdentity::of(path);
    QVERIFY(before.valid);
    QCOMPARE(before.size, qint64(11));
    QCOMPARE(before.mtimeNs, qint64(1000000000) * 1000000000 + 5);

    if (change == u"away and back"_s) {
        QCOMPARE(readNative(d + "/a.png"), QByteArray("first bytes"));
        QVERIFY(::rename(d + "/a.png", d + "/b.png") == 0);
        QVERIFY(::rename(d + "/b.png", d + "/a.png") == 0);
    } else if (change == u"replace"_s) {
        writeNative(d + "/b.png", "first bytes");
        QVERIFY(::utimensat(AT_FDCWD, d + "/b.png", old, 0) == 0);
        QVERIFY(::rename(d + "/b.png", d + "/a.png") == 0);
    } else if (change == u"rewrite"_s) {
        writeNative(d + "/a.png", "other bytes");
    } else if (change == u"append"_s) {
        const int fd = ::open(d + "/a.png", O_WRONLY | O_APPEND | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "!", 1), ssize_t(1));
        ::close(fd);
        QVERIFY(::utimensat(AT_FDCWD, d + "/a.png", old, 0) == 0);
    } else if (change == u"remove"_s) {
        QVERIFY(::unlink(d + "/a.png") == 0);
    } else if (change == u"folder"_s) {
        QVERIFY(::unlink(d + "/a.png") == 0);
        QVERIFY(::mkdir(d + "/a.png", 0755) == 0);
    }
    const FileIdentity after = FileIdentity::of(path);
    QCOMPARE(after == before, same);
    if (!same)
        QVERIFY(!after.sameVersion(before));
    QCOMPARE(after.valid, change != u"remove"_s && change != u"folder"_s);
    // Through a symbolic link it is the file the link leads to.
    QVERIFY(::symlink("a.png", d + "/link.png") == 0);
    QVERIFY(FileIdentity::of(dir.path() + u"/link.png"_s) == after);
}

void tst_Fs::copyKeepsHoles()
{
    // A sparse file is copied sparse: its holes are not written as zeros, and every byte
    // reads back the same.
    Sandbox dir;
    const QByteArray source = QFile::encodeName(dir.path() + u"/sparse.jpg"_s);
    const qint64 size = qint64(1) << 30;
    const int fd = ::open(source, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    const qint64 at[] = {0, size / 2 + 12345, size - 4};
    for (qint64 offset : at)
        QCOMPARE(::pwrite(fd, "data", 4, off_t(offset)), ssize_t(4));
    QCOMPARE(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
    struct stat st;
    QVERIFY(::stat(source, &st) == 0);
    if (qint64(st.st_blocks) * 512 > size / 2)
        QSKIP("this file system does not keep holes");

    const QString target = dir.path() + u"/copy.jpg"_s;
    copyFileReplacing(QString::fromLocal8Bit(source), target);
    QVERIFY(::stat(QFile::encodeName(target), &st) == 0);
    QCOMPARE(qint64(st.st_size), size);
    QVERIFY2(qint64(st.st_blocks) * 512 <= qint64(1) << 20, "the holes were written");
    QFile copy(target);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    for (qint64 offset : at) {
        QVERIFY(copy.seek(offset));
        QCOMPARE(copy.read(4), QByteArray("data"));
    }
    QVERIFY(copy.seek(size / 4));
    QCOMPARE(copy.read(8), QByteArray(8, '\0'));
}

void tst_Fs::copyReportsProgressAndStops()
{
    // A copy tells how far it got, from 0 to the whole size, and one asked to stop throws
    // and leaves the old target whole and no temporary file.
    Sandbox dir;
    const QString source = dir.path() + u"/big.jpg"_s;
    const QString target = dir.path() + u"/dst/big.jpg"_s;
    QVERIFY(QDir(dir.path()).mkdir(u"dst"_s));
    const QByteArray bytes(20 << 20, 'b');
    writeNative(QFile::encodeName(source), bytes);
    writeNative(QFile::encodeName(target), "old target");

    QList<qint64> seen;
    CopyControl control;
    control.progress = [&](qint64 done, qint64 total) {
        QCOMPARE(total, qint64(bytes.size()));
        seen.append(done);
    };
    copyFileReplacing(source, target, &control);
    QVERIFY(seen.size() >= 3);
    QCOMPARE(seen.first(), qint64(0));
    QCOMPARE(seen.last(), qint64(bytes.size()));
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QCOMPARE(readNative(QFile::encodeName(target)), bytes);

    writeNative(QFile::encodeName(target), "old target");
    CopyControl stopping;
    stopping.progress = [&](qint64 done, qint64) {
        if (done > 0)
            stopping.stop = true;
    };
    try {
        copyFileReplacing(source, target, &stopping);
        QFAIL("the copy went on after it was asked to stop");
    } catch (const PlatformError &e) {
        QCOMPARE(e.code(), ECANCELED);
    }
    QCOMPARE(readNative(QFile::encodeName(target)), QByteArray("old target"));
    QCOMPARE(hiddenEntries(dir.path() + u"/dst"_s), QStringList());
}

void tst_Fs::killedCopyLeavesNothing_data()
{
    QTest::addColumn<QString>("when"); // where the copying process is killed
    QTest::addColumn<bool>("oldTarget");
    for (bool old : {true, false}) {
        const char *what = old ? "replacing a file" : "a new file";
        QTest::addRow("%s, before the first byte", what) << "start" << old;
        QTest::addRow("%s, half-way", what) << "half" << old;
        QTest::addRow("%s, all written but not yet named", what) << "end" << old;
    }
}

void tst_Fs::killedCopyLeavesNothing()
{
    // A copy killed at any moment before its new file is named leaves the target folder as it
    // was: the old target whole (or no target), and no temporary file of any size.
    QFETCH(QString, when);
    QFETCH(bool, oldTarget);
    Sandbox dir;
    const QString source = dir.path() + u"/big.jpg"_s;
    const QString folder = dir.path() + u"/dst"_s;
    const QString target = folder + u"/big.jpg"_s;
    QVERIFY(QDir(dir.path()).mkdir(u"dst"_s));
    {
        const int probe = ::open(QFile::encodeName(folder), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (probe < 0)
            QSKIP("no unnamed files on this file system: a kill leaves the named temporary");
        ::close(probe);
    }
    const QByteArray bytes(24 << 20, 'k');
    writeNative(QFile::encodeName(source), bytes);
    if (oldTarget)
        writeNative(QFile::encodeName(target), "old target");

    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        CopyControl control;
        control.progress = [&](qint64 done, qint64 total) {
            const bool here = when == u"start"_s ? done == 0
                : when == u"half"_s              ? done >= total / 2 && done < total
                                                 : done == total;
            if (!here)
                return;
            // Held here until killed, the copy as far as it got.
            const char c = 'x';
            (void)!::write(ready[1], &c, 1);
            for (;;)
                ::pause();
        };
        try {
            copyFileReplacing(source, target, &control);
        } catch (...) { }
        ::_exit(3); // never reached the chosen moment
    }
    ::close(ready[1]);
    char c = 0;
    const ssize_t got = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    QCOMPARE(got, ssize_t(1));
    QVERIFY(WIFSIGNALED(status));

    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                    | QDir::NoDotAndDotDot);
    QCOMPARE(left, oldTarget ? QStringList {u"big.jpg"_s} : QStringList());
    if (oldTarget)
        QCOMPARE(readNative(QFile::encodeName(target)), QByteArray("old target"));
}

void tst_Fs::remove_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ok");
    QTest::newRow("regular file") << "file.jpg" << true;
    QTest::newRow("link removes the link, not its target") << "link.jpg" << true;
    QTest::newRow("dangling link") << "dangling.jpg" << true;
    QTest::newRow("link to a folder") << "folderLink.jpg" << true;
    QTest::newRow("fifo") << "fifo.jpg" << true;
    QTest::newRow("folder refused") << "folder.jpg" << false;
    QTest::newRow("missing") << "missing.jpg" << false;
    QTest::newRow("not UTF-8") << QString(u"caf"_s + QChar(char16_t(0xDCE9)) + u".jpg"_s) << true;
}

void tst_Fs::remove()
{
    // A delete removes that one path and nothing else; a folder is never removed.
    QFETCH(QString, name);
    QFETCH(bool, ok);
    Sandbox dir;
    const QByteArray d = QFile::encodeName(dir.path());
    writeNative(d + "/file.jpg", "file");
    writeNative(d + "/target.jpg", "target");
    writeNative(d + "/caf\xe9.jpg", "latin");
    QVERIFY(::symlink("target.jpg", d + "/link.jpg") == 0);
    QVERIFY(::symlink("missing-target", d + "/dangling.jpg") == 0);
    QVERIFY(::mkdir(d + "/folder.jpg", 0755) == 0);
    writeNative(d + "/folder.jpg/inside", "inside");
    QVERIFY(::symlink("folder.jpg", d + "/folderLink.jpg") == 0);
    QVERIFY(::mkfifo(d + "/fifo.jpg", 0644) == 0);

    const QString path = dir.path() + u'/' + name;
    if (ok) {
        removeFile(path);
        QVERIFY(!existsNative(toNative(path)));
    } else {
        QVERIFY_THROWS_EXCEPTION(PlatformError, removeFile(path));
    }
    QCOMPARE(readNative(d + "/target.jpg"), QByteArray("target"));
    QCOMPARE(readNative(d + "/folder.jpg/inside"), QByteArray("inside"));
    if (name != u"file.jpg")
        QVERIFY(existsNative(d + "/file.jpg"));
}

void tst_Fs::getFileDetails()
{
    // The file object's fields: name, absolute path, size, the type's description and the
    // three dates.
    Sandbox dir;
    const QString path = dir.path() + u"/Photo One.JPG"_s;
    const QByteArray jpeg = jpegBytes();
    writeNative(QFile::encodeName(path), jpeg);
    const timespec times[2] = {{1600000000, 0}, {1500000000, 0}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path), times, 0) == 0);

    const FileDetails d = getFile(path);
    QCOMPARE(d.name, u"Photo One.JPG"_s);
    QCOMPARE(d.path, path);
    QCOMPARE(d.size, qint64(jpeg.size()));
    QCOMPARE(d.type, u"JPEG image"_s);
    QCOMPARE(d.modified, QDateTime::fromSecsSinceEpoch(1500000000));
    QCOMPARE(d.accessed, QDateTime::fromSecsSinceEpoch(1600000000));
    QVERIFY(d.created.isValid());
    QVERIFY(d.created > QDateTime::fromSecsSinceEpoch(1600000000)); // birth or change: now
    QCOMPARE(d.attributes, quint32(0));

    // The type comes from the content as well as the name.
    const QString png = dir.path() + u"/picture"_s;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(png, "PNG"));
    QCOMPARE(getFile(png).type, u"PNG image"_s);
}

void tst_Fs::getFileAttributes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::addColumn<quint32>("attributes");
    QTest::newRow("ordinary") << "a.jpg" << 0644 << quint32(0);
    QTest::newRow("owner may not write") << "a.jpg" << 0444 << quint32(1);
    QTest::newRow("others may write, owner not") << "a.jpg" << 0466 << quint32(1);
    QTest::newRow("hidden name") << ".a.jpg" << 0644 << quint32(2);
    QTest::newRow("hidden and read-only") << ".a.jpg" << 0400 << quint32(3);
}

void tst_Fs::getFileAttributes()
{
    // Attributes: 1 when the owner may not write (by the mode, whoever asks), 2 for a name
    // starting with a dot.
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(quint32, attributes);
    Sandbox dir;
    const QByteArray path = QFile::encodeName(dir.path() + u'/' + name);
    writeNative(path, "x");
    QVERIFY(::chmod(path, mode_t(mode)) == 0);
    QCOMPARE(getFile(QString::fromLocal8Bit(path)).attributes, attributes);
}

void tst_Fs::getFileRelativePath()
{
    // A relative path is reported made absolute from the current folder.
    Sandbox dir;
    writeNative(QFile::encodeName(dir.path() + u"/rel.gif"_s), "GIF89a");
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const FileDetails d = getFile(u"rel.gif"_s);
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(d.path, QDir(dir.path()).canonicalPath() + u"/rel.gif"_s);
    QCOMPARE(d.name, u"rel.gif"_s);
}

void tst_Fs::getFileRefuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << "missing.jpg";
    QTest::newRow("folder") << "folder";
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("empty path") << "";
}

void tst_Fs::getFileRefuses()
{
    // GetFile fails for a path that is not an existing file.
    QFETCH(QString, name);
    Sandbox dir;
    const QByteArray d = QFile::encodeName(dir.path());
    QVERIFY(::mkdir(d + "/folder", 0755) == 0);
    QVERIFY(::mkfifo(d + "/fifo", 0644) == 0);
    QVERIFY(::symlink("nothing", d + "/dangling") == 0);
    const QString path = name.isEmpty() ? QString() : dir.path() + u'/' + name;
    QVERIFY_THROWS_EXCEPTION(PlatformError, getFile(path));
}

void tst_Fs::dateTextIsShortLocaleForm()
{
    // All dates are shown in the locale's short date-and-time form.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1500000000);
    QCOMPARE(dateText(t), QLocale().toString(t, QLocale::ShortFormat));
    QVERIFY(!dateText(t).isEmpty());
}

QTEST_GUILESS_MAIN(tst_Fs)
#include "tst_fs.moc"
