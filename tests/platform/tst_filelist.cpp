// The folder file list on real folders: which entries it lists, in which order, and how its
// Path and Pattern behave.

#include "platform/error.h"
#include "platform/filelist.h"
#include "platform/fs.h"
#include "support/hostile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tavrin;
using namespace Qt::StringLiterals;

namespace {

using hostile::Sandbox;

const QString kPicturePattern =
    u"*.CUR;*.ICO;*.BMP;*.JFIF;*.JPE;*.JPEG;*.JPG;*.GIF;*.PCX;*.PNG;*.TGA;*.WMF"_s;

void touch(const QByteArray &path, const QByteArray &data = QByteArray())
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    if (!data.isEmpty())
        QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
    ::close(fd);
}

QStringList listed(const FileList &list)
{
    QStringList out;
    for (int i = 0; i < list.ListCount(); ++i)
        out.append(list.List(i));
    return out;
}

// Restores the current folder when a test that changes it ends.
class CurrentFolder
{
public:
    explicit CurrentFolder(const QString &path)
        : m_before(QDir::currentPath())
    {
        QDir::setCurrent(path);
    }
    ~CurrentFolder() { QDir::setCurrent(m_before); }

private:
    QString m_before;
};

} // namespace

class tst_FileList : public QObject
{
    Q_OBJECT

private slots:
    void matching_data();
    void matching();
    void order();
    void refreshAfterDeletion();
    void readWhenAskedFor();
    void specialFiles();
    void oddNames();
    void pathForms_data();
    void pathForms();
    void emptyPathKeepsFolderAndRelists();
    void relativePath();
    void startsAtCurrentFolder();
    void missingFolderListsNothing();
    void patternChangeRelists();
    void indexOutOfRange();
    void capsAtMaxEntries();
};

void tst_FileList::matching_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("upper-case wildcard matches lower and mixed case")
        << QStringList {u"photo.jpg"_s, u"B.Jpg"_s, u"c.JPG"_s, u"d.png"_s} << u"*.JPG"_s
        << QStringList {u"B.Jpg"_s, u"c.JPG"_s, u"photo.jpg"_s};
    QTest::newRow("lower-case wildcard matches upper case")
        << QStringList {u"A.GIF"_s, u"b.gif"_s} << u"*.gif"_s
        << QStringList {u"A.GIF"_s, u"b.gif"_s};
    QTest::newRow("several wildcards")
        << QStringList {u"a.jpg"_s, u"b.png"_s, u"c.bmp"_s, u"d.txt"_s} << u"*.JPG;*.PNG;*.BMP"_s
        << QStringList {u"a.jpg"_s, u"b.png"_s, u"c.bmp"_s};
    QTest::newRow("spaces around wildcards")
        << QStringList {u"a.jpg"_s, u"b.png"_s, u"c.bmp"_s} << u" *.JPG ; *.PNG "_s
        << QStringList {u"a.jpg"_s, u"b.png"_s};
    QTest::newRow("empty parts ignored")
        << QStringList {u"a.jpg"_s, u"b.png"_s} << u";;*.PNG;"_s << QStringList {u"b.png"_s};
    QTest::newRow("question mark is one character")
        << QStringList {u"a.gif"_s, u"ab.gif"_s, u".gif"_s, u"é.gif"_s} << u"?.GIF"_s
        << QStringList {u"a.gif"_s, u"é.gif"_s};
    QTest::newRow("question marks in the extension")
        << QStringList {u"a.jpg"_s, u"a.jpeg"_s, u"a.jp"_s} << u"*.J??"_s
        << QStringList {u"a.jpg"_s};
    QTest::newRow("star matches nothing too")
        << QStringList {u".gif"_s, u"x.gif"_s} << u"*.GIF"_s << QStringList {u".gif"_s, u"x.gif"_s};
    QTest::newRow("extension must end the name")
        << QStringList {u"a.jpg.txt"_s, u"a.jpgx"_s, u"ajpg"_s} << u"*.JPG"_s << QStringList();
    QTest::newRow("several stars")
        << QStringList {u"img_001_small.png"_s, u"img_big.png"_s, u"logo_small.png"_s}
        << u"img*small*"_s << QStringList {u"img_001_small.png"_s};
    QTest::newRow("no wildcard is an exact name without case")
        << QStringList {u"readme"_s, u"readme.txt"_s} << u"README"_s << QStringList {u"readme"_s};
    QTest::newRow("brackets are plain characters")
        << QStringList {u"[a].jpg"_s, u"a.jpg"_s} << u"[a].JPG"_s << QStringList {u"[a].jpg"_s};
    QTest::newRow("non-Latin letters without case")
        << QStringList {u"фото.JPG"_s, u"ФОТО.jpg"_s, u"фото.png"_s} << u"ФОТО.JPG"_s
        << QStringList {u"ФОТО.jpg"_s, u"фото.JPG"_s}; // equal but for case: by bytes
    QTest::newRow("nothing matches")
        << QStringList {u"a.txt"_s, u"b.doc"_s} << kPicturePattern << QStringList();
    QTest::newRow("the picture kinds")
        << QStringList {u"a.cur"_s,  u"b.ico"_s, u"c.bmp"_s, u"d.jfif"_s, u"e.jpe"_s,
                        u"f.jpeg"_s, u"g.jpg"_s, u"h.gif"_s, u"i.pcx"_s,  u"j.png"_s,
                        u"k.tga"_s,  u"l.wmf"_s, u"m.tif"_s, u"n.svg"_s,  u"o.webp"_s}
        << kPicturePattern
        << QStringList {u"a.cur"_s, u"b.ico"_s, u"c.bmp"_s, u"d.jfif"_s, u"e.jpe"_s, u"f.jpeg"_s,
                        u"g.jpg"_s, u"h.gif"_s, u"i.pcx"_s, u"j.png"_s,  u"k.tga"_s, u"l.wmf"_s};
}

void tst_FileList::matching()
{
    // A file is listed when its name matches any wildcard of the pattern, whatever the case.
    QFETCH(QStringList, files);
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    Sandbox dir;
    for (const QString &f : std::as_const(files))
        touch(toNative(dir.path() + u'/' + f));
    FileList list;
    list.setPattern(pattern);
    list.setPath(dir.path());
    QCOMPARE(listed(list), expected);
}

void tst_FileList::order()
{
    // Names are ordered without regard to case, ties by their bytes, and the order is the
    // same at every listing.
    Sandbox dir;
    const QStringList names {u"b.png"_s,  u"A.png"_s, u"a.png"_s,  u"B.png"_s, u"_x.png"_s,
                             u"10.png"_s, u"9.png"_s, u"Ab.png"_s, u"aa.png"_s};
    for (const QString &n : names)
        touch(toNative(dir.path() + u'/' + n));
    FileList list;
    list.setPath(dir.path());
    list.setPattern(u"*.PNG"_s);
    const QStringList expected {u"10.png"_s, u"9.png"_s,  u"_x.png"_s, u"A.png"_s, u"a.png"_s,
                                u"aa.png"_s, u"Ab.png"_s, u"B.png"_s,  u"b.png"_s};
    QCOMPARE(listed(list), expected);
    list.Refresh();
    QCOMPARE(listed(list), expected);
    FileList other;
    other.setPattern(u"*.PNG"_s);
    other.setPath(dir.path());
    QCOMPARE(listed(other), expected);
}

void tst_FileList::refreshAfterDeletion()
{
    // The names stay as they are until the folder is read again; Refresh then no longer
    // lists a deleted file and lists a new one.
    Sandbox dir;
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg"})
        touch(toNative(dir.path() + u'/' + QLatin1StringView(n)));
    FileList list;
    list.setPattern(kPicturePattern);
    list.setPath(dir.path());
    QCOMPARE(list.ListCount(), 3);
    QVERIFY(QFile::remove(dir.path() + u"/b.jpg"_s));
    touch(toNative(dir.path() + u"/d.JPG"_s));
    QCOMPARE(listed(list), (QStringList {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}));
    list.Refresh();
    QCOMPARE(listed(list), (QStringList {u"a.jpg"_s, u"c.jpg"_s, u"d.JPG"_s}));
}

// Counts the openings of one folder, as the kernel reports them.
class FolderOpenings
{
public:
    explicit FolderOpenings(const QString &folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, toNative(folder).constData(), IN_OPEN | IN_ONLYDIR);
    }
    ~FolderOpenings()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0 && m_watch >= 0; }
    // The openings since the last call (the kernel queues them as they happen).
    int taken()
    {
        int n = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + got;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                if (e->mask & IN_OPEN && e->len == 0) // the folder itself, not a file in it
                    ++n;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return n;
    }

private:
    int m_fd;
    int m_watch = -1;
};

void tst_FileList::readWhenAskedFor()
{
    // The folder is read at the first question after a setting or a Refresh, once however
    // many came before it, and shows the folder as it is then; a new list's own folder is
    // never read unless asked for.
    Sandbox dir;
    touch(toNative(dir.path() + u"/a.jpg"_s));
    FolderOpenings openings(dir.path());
    QVERIFY(openings.isValid());
    {
        CurrentFolder cd(dir.path());
        FileList unused;
        QCOMPARE(unused.Path(), QDir(dir.path()).canonicalPath());
    }
    QCOMPARE(openings.taken(), 0);
    FileList list;
    list.setPath(dir.path());
    list.setPattern(kPicturePattern);
    list.Refresh();
    QCOMPARE(openings.taken(), 0);
    touch(toNative(dir.path() + u"/b.jpg"_s));
    QCOMPARE(list.ListCount(), 2);
    QCOMPARE(list.List(1), u"b.jpg"_s);
    QCOMPARE(openings.taken(), 1);
    list.Refresh();
    list.Refresh();
    QVERIFY(QFile::remove(dir.path() + u"/a.jpg"_s));
    QCOMPARE(list.List(0), u"b.jpg"_s);
    QCOMPARE(list.ListCount(), 1);
    QCOMPARE(openings.taken(), 1);
}

void tst_FileList::specialFiles()
{
    // Only regular files are listed (a link to one counts); folders, FIFOs, sockets, devices
    // and broken or looping links never are, and listing opens none of them.
    Sandbox dir;
    const QByteArray d = QFile::encodeName(dir.path());
    touch(d + "/regular.jpg");
    touch(d + "/real.png");
    QVERIFY(::symlink("real.png", d + "/link.jpg") == 0);
    QVERIFY(::symlink(d + "/real.png", d + "/absolute link.jpg") == 0);
    QVERIFY(::mkfifo(d + "/fifo.jpg", 0644) == 0);
    QVERIFY(::symlink("fifo.jpg", d + "/fifolink.jpg") == 0);
    QVERIFY(::mkdir(d + "/folder.jpg", 0755) == 0);
    QVERIFY(::symlink("folder.jpg", d + "/folderlink.jpg") == 0);
    QVERIFY(::symlink("missing.png", d + "/dangling.jpg") == 0);
    QVERIFY(::symlink("loop.jpg", d + "/loop.jpg") == 0);
    QVERIFY(::symlink("/dev/null", d + "/device.jpg") == 0);

    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(sock >= 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = d + "/socket.jpg";
    QVERIFY(size_t(sockPath.size()) < sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
    QVERIFY(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);

    FileList list;
    list.setPattern(u"*.JPG"_s);
    list.setPath(dir.path());
    ::close(sock);
    QCOMPARE(listed(list), (QStringList {u"absolute link.jpg"_s, u"link.jpg"_s, u"regular.jpg"_s}));
}

void tst_FileList::oddNames()
{
    // Names with blanks, line breaks, a leading dash, shell characters, non-Latin letters or
    // bytes that are not UTF-8 are listed, and each listed name opens its very own file.
    Sandbox dir;
    const QList<QByteArray> names {
        "with space.jpg",
        "  leading and trailing  .jpg",
        "line\nbreak.jpg",
        "-leading-dash.jpg",
        "$(echo hi);`x`&|<>'\"*?\\.jpg",
        "\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe.JPG",
        "\xe5\x86\x99\xe7\x9c\x9f.jpg",
        "caf\xe9.jpg",
        "\xff\xfe.jpg",
        "caf\xc3\xa9.jpg",
        "tab\there.jpg",
    };
    for (const QByteArray &n : names)
        touch(QFile::encodeName(dir.path()) + '/' + n, "content of " + n);
    FileList list;
    list.setPattern(u"*.JPG"_s);
    list.setPath(dir.path());
    QCOMPARE(list.ListCount(), int(names.size()));
    QSet<QByteArray> seen;
    for (int i = 0; i < list.ListCount(); ++i) {
        const QString full = list.Path() + u'/' + list.List(i);
        const QByteArray native = toNative(list.List(i));
        QVERIFY2(names.contains(native), native.toHex().constData());
        QCOMPARE(readFileBytes(full, 1000), "content of " + native);
        seen.insert(native);
    }
    QCOMPARE(seen.size(), names.size());
}

void tst_FileList::pathForms_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");
    QTest::newRow("root stays root") << "/"
                                     << "/";
    QTest::newRow("doubled root") << "//"
                                  << "/";
    QTest::newRow("trailing separator dropped") << "@/"
                                                << "@";
    QTest::newRow("several trailing separators dropped") << "@///"
                                                         << "@";
    QTest::newRow("no trailing separator") << "@"
                                           << "@";
}

void tst_FileList::pathForms()
{
    // Path reads back without a trailing separator, except the root.
    QFETCH(QString, given);
    QFETCH(QString, expected);
    Sandbox dir;
    given.replace(u'@', dir.path());
    expected.replace(u'@', dir.path());
    FileList list;
    list.setPath(given);
    QCOMPARE(list.Path(), expected);
}

void tst_FileList::emptyPathKeepsFolderAndRelists()
{
    // Setting Path to "" keeps the folder and lists it again.
    Sandbox dir;
    touch(toNative(dir.path() + u"/a.png"_s));
    FileList list;
    list.setPattern(u"*.PNG"_s);
    list.setPath(dir.path() + u'/');
    QCOMPARE(list.ListCount(), 1);
    touch(toNative(dir.path() + u"/b.png"_s));
    list.setPath(QString());
    QCOMPARE(list.Path(), dir.path());
    QCOMPARE(listed(list), (QStringList {u"a.png"_s, u"b.png"_s}));
}

void tst_FileList::relativePath()
{
    // A relative Path is taken from the current folder.
    Sandbox dir;
    QVERIFY(QDir(dir.path()).mkdir(u"sub"_s));
    touch(toNative(dir.path() + u"/sub/x.gif"_s));
    const QString canonical = QDir(dir.path()).canonicalPath();
    CurrentFolder cd(dir.path());
    FileList list;
    list.setPattern(u"*.GIF"_s);
    list.setPath(u"sub/"_s);
    QCOMPARE(list.Path(), canonical + u"/sub"_s);
    QCOMPARE(listed(list), QStringList {u"x.gif"_s});
}

void tst_FileList::startsAtCurrentFolder()
{
    // A new list shows the current folder.
    Sandbox dir;
    touch(toNative(dir.path() + u"/x.gif"_s));
    const QString canonical = QDir(dir.path()).canonicalPath();
    CurrentFolder cd(dir.path());
    FileList list;
    QCOMPARE(list.Path(), canonical);
    QCOMPARE(listed(list), QStringList {u"x.gif"_s});
}

void tst_FileList::missingFolderListsNothing()
{
    // A folder that does not exist, or a file given as the folder, lists nothing.
    Sandbox dir;
    touch(toNative(dir.path() + u"/a.jpg"_s));
    FileList list;
    list.setPattern(u"*.JPG"_s);
    list.setPath(dir.path());
    QCOMPARE(list.ListCount(), 1);
    list.setPath(dir.path() + u"/missing"_s);
    QCOMPARE(list.ListCount(), 0);
    QCOMPARE(list.Path(), dir.path() + u"/missing"_s);
    list.setPath(dir.path() + u"/a.jpg"_s);
    QCOMPARE(list.ListCount(), 0);
}

void tst_FileList::patternChangeRelists()
{
    // Setting Pattern lists the same folder again with the new wildcards.
    Sandbox dir;
    touch(toNative(dir.path() + u"/a.jpg"_s));
    touch(toNative(dir.path() + u"/b.png"_s));
    FileList list;
    list.setPath(dir.path());
    list.setPattern(u"*.JPG"_s);
    QCOMPARE(listed(list), QStringList {u"a.jpg"_s});
    list.setPattern(u"*.PNG"_s);
    QCOMPARE(listed(list), QStringList {u"b.png"_s});
    QCOMPARE(list.Pattern(), u"*.PNG"_s);
}

void tst_FileList::indexOutOfRange()
{
    // An index outside 0..ListCount-1 is an error, not a crash.
    Sandbox dir;
    touch(toNative(dir.path() + u"/a.jpg"_s));
    FileList list;
    list.setPath(dir.path());
    QCOMPARE(list.List(0), u"a.jpg"_s);
    QVERIFY_THROWS_EXCEPTION(PlatformError, list.List(1));
    QVERIFY_THROWS_EXCEPTION(PlatformError, list.List(-1));
}

void tst_FileList::capsAtMaxEntries()
{
    // A folder with more matching files than a 16-bit count holds lists the first ones in
    // order and no more.
    Sandbox dir;
    const QByteArray d = QFile::encodeName(dir.path());
    const int total = FileList::kMaxEntries + 3;
    for (int i = 0; i < total; ++i)
        touch(d + '/' + QByteArray::number(i).rightJustified(6, '0') + ".png");
    FileList list;
    list.setPattern(u"*.PNG"_s);
    list.setPath(dir.path());
    QCOMPARE(list.ListCount(), FileList::kMaxEntries);
    QCOMPARE(list.List(0), u"000000.png"_s);
    QCOMPARE(list.List(FileList::kMaxEntries - 1),
             QString::number(FileList::kMaxEntries - 1).rightJustified(6, u'0') + u".png"_s);
}

QTEST_GUILESS_MAIN(tst_FileList)
#include "tst_filelist.moc"
