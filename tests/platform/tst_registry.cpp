// The registry stand-in: the calling contract of opening keys, reading typed values into a
// caller's buffer and closing, and the Linux backend's one key.

#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavrin;
using namespace Qt::StringLiterals;

namespace {

const QString kMsinfo = u"SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"_s;
// KEY_READ shows up as 0x20019 in recordsCalls(), so this mask holds all of its bits plus 0x26. A
// key that grants reading alone has to refuse it.
const quint32 kAskedAccess = 0x2003F; // more than reading

// Writes a small shell script that does nothing and succeeds. Owner execute permission is set
// explicitly because a newly written file lacks it, and a PATH search looks for executables.
void makeProgram(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    // Closing flushes the script to disk before its mode is changed.
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Sets PATH for the scope of one test.
class PathVariable
{
public:
    // The old value is read in the initialiser list, which runs before the body overwrites the
    // variable.
    explicit PathVariable(const QString &value)
        : m_before(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(value));
    }
    // Runs on early exits too: a failed QCOMPARE returns from the test function, and PATH is still
    // put back for the tests that follow.
    ~PathVariable() { qputenv("PATH", m_before); }

private:
    QByteArray m_before;
};

} // namespace

// Qt Test runs a slot ending in _data first and then its partner once per row. Each test makes its
// own registry object, so stored keys and open handles do not carry over between tests.
class tst_Registry : public QObject
{
    Q_OBJECT

private slots:
    void openKey_data();
    void openKey();
    void queryValue_data();
    void queryValue();
    void badHandles();
    void recordsCalls();
    void linuxTool_data();
    void linuxTool();
    void linuxHasNoOtherKey();
};

void tst_Registry::openKey_data()
{
    // The column types have to match both the streamed values and the types named in QFETCH, since
    // Qt Test checks them at run time and not when compiling.
    QTest::addColumn<QString>("subKey");
    QTest::addColumn<quint32>("root");
    QTest::addColumn<quint32>("access");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<long>("expected");
    QTest::newRow("read access") << kMsinfo << HKEY_LOCAL_MACHINE << KEY_READ << false
                                 << ERROR_SUCCESS;
    QTest::newRow("query value only")
        << kMsinfo << HKEY_LOCAL_MACHINE << KEY_QUERY_VALUE << false << ERROR_SUCCESS;
    QTest::newRow("key names without case")
        << u"software\\MICROSOFT\\shared tools\\msinfo"_s << HKEY_LOCAL_MACHINE << KEY_READ << false
        << ERROR_SUCCESS;
    // The same key and mask appear in the next row with only the writable flag changed, so the
    // pair shows that the flag alone decides between refusal and success.
    QTest::newRow("more than read access refused")
        << kMsinfo << HKEY_LOCAL_MACHINE << kAskedAccess << false << ERROR_ACCESS_DENIED;
    QTest::newRow("more than read access on a writable key")
        << kMsinfo << HKEY_LOCAL_MACHINE << kAskedAccess << true << ERROR_SUCCESS;
    QTest::newRow("missing key") << u"SOFTWARE\\Nothing"_s << HKEY_LOCAL_MACHINE << KEY_READ
                                 << false << ERROR_FILE_NOT_FOUND;
    // Existence is decided before access: a missing key answers "not found" even when the mask
    // would have been refused on an existing one.
    QTest::newRow("missing key, more access asked")
        << u"SOFTWARE\\Nothing"_s << HKEY_LOCAL_MACHINE << kAskedAccess << false
        << ERROR_FILE_NOT_FOUND;
    // The value is stored under HKEY_LOCAL_MACHINE, so the same path under a different root must
    // not match.
    QTest::newRow("other root") << kMsinfo << quint32(0x80000001u) << KEY_READ << false
                                << ERROR_FILE_NOT_FOUND;
}

void tst_Registry::openKey()
{
    // A key opens only when it exists and the access asked for is granted.
    QFETCH(QString, subKey);
    QFETCH(quint32, root);
    QFETCH(quint32, access);
    QFETCH(bool, writable);
    QFETCH(long, expected);
    InMemoryRegistry reg;
    reg.writable = writable;
    // Storing a value is enough to make its key exist; there is no separate step to create one.
    reg.setString(HKEY_LOCAL_MACHINE, kMsinfo, u"PATH"_s, u"/usr/bin/tool"_s);
    // Starts at a value that is neither zero nor a result, so the check in the failure branch
    // proves that openKey() wrote 0 and did not just leave the variable alone.
    RegKey key = 12345;
    QCOMPARE(reg.openKey(root, subKey, access, &key), expected);
    if (expected == ERROR_SUCCESS) {
        QVERIFY(key != 0);
        QCOMPARE(reg.closeKey(key), ERROR_SUCCESS);
    } else {
        QCOMPARE(key, RegKey(0));
    }
}

void tst_Registry::queryValue_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<QString>("valueName");
    QTest::addColumn<long>("expected");
    QTest::addColumn<quint32>("expectedBytes");
    // The explicit length keeps the zero at the end: 21 characters plus the terminator make 22.
    // Without it the constructor would stop at the first zero byte. The number row below passes 4
    // for the same reason.
    const QByteArray text("C:\\Tools\\msinfo32.exe\0", 22);
    QTest::newRow("text with terminating zero")
        << REG_SZ << text << 1024 << "PATH" << ERROR_SUCCESS << quint32(22);
    // The count is that of the stored bytes, so text stored without a terminator is reported as 3
    // and gets none added.
    QTest::newRow("text without terminating zero")
        << REG_SZ << QByteArray("abc") << 1024 << "PATH" << ERROR_SUCCESS << quint32(3);
    QTest::newRow("value names without case")
        << REG_SZ << QByteArray("abc") << 1024 << "path" << ERROR_SUCCESS << quint32(3);
    QTest::newRow("32-bit number") << REG_DWORD << QByteArray("\x10\x00\x00\x00", 4) << 1024
                                   << "PATH" << ERROR_SUCCESS << quint32(4);
    QTest::newRow("other type") << REG_BINARY << QByteArray("\x01\x02", 2) << 1024 << "PATH"
                                << ERROR_SUCCESS << quint32(2);
    QTest::newRow("zero bytes") << REG_SZ << QByteArray() << 1024 << "PATH" << ERROR_SUCCESS
                                << quint32(0);
    // This row and the next fix the boundary: 1024 bytes fit a 1024-byte buffer, while 1025 copy
    // nothing and report 1025, the size a caller would need.
    QTest::newRow("exactly the buffer size")
        << REG_SZ << QByteArray(1024, 'x') << 1024 << "PATH" << ERROR_SUCCESS << quint32(1024);
    QTest::newRow("one byte over the buffer")
        << REG_SZ << QByteArray(1025, 'x') << 1024 << "PATH" << ERROR_MORE_DATA << quint32(1025);
    // A missing value leaves the byte count untouched, so the expected number is the 7777 that
    // queryValue() puts there beforehand.
    QTest::newRow("missing value")
        << REG_SZ << QByteArray("abc") << 1024 << "OTHER" << ERROR_FILE_NOT_FOUND << quint32(7777);
}

void tst_Registry::queryValue()
{
    // A value is copied into the caller's buffer up to its size with its type and byte count;
    // a longer one copies nothing and says how long it is.
    QFETCH(quint32, type);
    QFETCH(QByteArray, data);
    QFETCH(int, bufferSize);
    QFETCH(QString, valueName);
    QFETCH(long, expected);
    QFETCH(quint32, expectedBytes);
    InMemoryRegistry reg;
    reg.setValue(HKEY_LOCAL_MACHINE, kMsinfo, u"PATH"_s, type, data);
    RegKey key = 0;
    QCOMPARE(reg.openKey(HKEY_LOCAL_MACHINE, kMsinfo, KEY_READ, &key), ERROR_SUCCESS);
    QByteArray buffer(bufferSize, '\0');
    // Both start at 7777 so that a count of zero, as in the "zero bytes" row, can be told from one
    // that was never written.
    quint32 gotType = 7777, bytes = 7777;
    QCOMPARE(reg.queryValue(key, valueName, &gotType, &buffer, &bytes), expected);
    QCOMPARE(bytes, expectedBytes);
    // The call may fill the buffer but must not resize it; its size is the limit the caller set.
    QCOMPARE(buffer.size(), bufferSize);
    if (expected == ERROR_SUCCESS) {
        QCOMPARE(gotType, type);
        QCOMPARE(buffer.left(int(bytes)), data);
        // Bytes past the copied ones stay as they were. In the 22-byte row that leaves 1002 zeros.
        QCOMPARE(buffer.mid(int(bytes)), QByteArray(bufferSize - int(bytes), '\0'));
    } else {
        QCOMPARE(buffer, QByteArray(bufferSize, '\0'));
    }
    // The handle stays valid after a failed query, so the caller still has to close it.
    QCOMPARE(reg.closeKey(key), ERROR_SUCCESS);
}

void tst_Registry::badHandles()
{
    // Handles that were never opened or are already closed are refused.
    InMemoryRegistry reg;
    reg.setString(HKEY_LOCAL_MACHINE, kMsinfo, u"PATH"_s, u"x"_s);
    QByteArray buffer(16, '\0');
    quint32 type = 0, bytes = 0;
    // No key has been opened yet, so 99 cannot be a live handle.
    QCOMPARE(reg.queryValue(99, u"PATH"_s, &type, &buffer, &bytes), ERROR_INVALID_HANDLE);
    QCOMPARE(reg.closeKey(99), ERROR_INVALID_HANDLE);
    RegKey key = 0;
    QCOMPARE(reg.openKey(HKEY_LOCAL_MACHINE, kMsinfo, KEY_READ, &key), ERROR_SUCCESS);
    QCOMPARE(reg.closeKey(key), ERROR_SUCCESS);
    // Closing retires the handle for good: a second close and a later query both fail, although
    // the key itself still exists.
    QCOMPARE(reg.closeKey(key), ERROR_INVALID_HANDLE);
    QCOMPARE(reg.queryValue(key, u"PATH"_s, &type, &buffer, &bytes), ERROR_INVALID_HANDLE);
    // 0 is what a failed openKey() leaves behind, so closing it without checking is refused like
    // any other bad handle.
    QCOMPARE(reg.closeKey(0), ERROR_INVALID_HANDLE);
}

void tst_Registry::recordsCalls()
{
    // Every call is recorded in order, so a test can tell which lookups were made.
    InMemoryRegistry reg;
    reg.setString(HKEY_LOCAL_MACHINE, kMsinfo, u"PATH"_s, u"x"_s);
    RegKey key = 0;
    reg.openKey(HKEY_LOCAL_MACHINE, kMsinfo, KEY_READ, &key);
    QByteArray buffer(16, '\0');
    quint32 type = 0, bytes = 0;
    reg.queryValue(key, u"PATH"_s, &type, &buffer, &bytes);
    reg.closeKey(key);
    // This key was never stored, so the open fails, yet it must still appear in the list below.
    reg.openKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Shared Tools Location"_s, kAskedAccess,
                &key);
    // An open is logged with its path and the access mask in lower-case hex, a query with the
    // value name, a close with nothing more. The setString() call leaves no entry.
    QCOMPARE(
        reg.calls,
        (QStringList {u"open SOFTWARE\\Microsoft\\Shared Tools\\MSINFO 0x20019"_s, u"query PATH"_s,
                      u"close"_s, u"open SOFTWARE\\Microsoft\\Shared Tools Location 0x2003f"_s}));
    // Clearing also drops the stored keys, so an open that succeeded above now finds nothing.
    reg.clear();
    QCOMPARE(reg.openKey(HKEY_LOCAL_MACHINE, kMsinfo, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

void tst_Registry::linuxTool_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("expected");
    // The installed names run opposite to the order of preference, so a backend that took the
    // first file created would fail here.
    QTest::newRow("kinfocenter first")
        << QStringList {u"hardinfo"_s, u"hardinfo2"_s, u"kinfocenter"_s} << "kinfocenter";
    QTest::newRow("hardinfo2 before hardinfo")
        << QStringList {u"hardinfo"_s, u"hardinfo2"_s} << "hardinfo2";
    QTest::newRow("hardinfo alone") << QStringList {u"hardinfo"_s} << "hardinfo";
    QTest::newRow("none") << QStringList() << "";
}

void tst_Registry::linuxTool()
{
    // The Linux backend's MSINFO PATH value holds the full path of the first system
    // information program on PATH, as text with its terminating zero; without one the key is
    // missing.
    QFETCH(QStringList, installed);
    QFETCH(QString, expected);
    QTemporaryDir first, second;
    // Spread over two PATH folders: the order of the tools, not of the folders, decides.
    for (int i = 0; i < installed.size(); ++i)
        makeProgram((i % 2 ? second.path() : first.path()) + u'/' + installed.at(i));
    // PATH holds just the two folders, so tools installed on the host cannot affect the result.
    // Declared after them, it is restored before they are deleted.
    PathVariable path(first.path() + u':' + second.path());

    LinuxRegistry reg;
    RegKey key = 0;
    const long opened = reg.openKey(HKEY_LOCAL_MACHINE, kMsinfo, KEY_READ, &key);
    if (expected.isEmpty()) {
        QCOMPARE(opened, ERROR_FILE_NOT_FOUND);
        return;
    }
    QCOMPARE(opened, ERROR_SUCCESS);
    QByteArray buffer(1024, '\0');
    quint32 type = 0, bytes = 0;
    QCOMPARE(reg.queryValue(key, u"PATH"_s, &type, &buffer, &bytes), ERROR_SUCCESS);
    QCOMPARE(type, REG_SZ);
    // Repeats the even and odd rule used when installing. With hardinfo and hardinfo2, the
    // expected hardinfo2 has index 1 and so lies in the second folder, though hardinfo sits in the
    // first.
    const int index = int(installed.indexOf(expected));
    const QString full = (index % 2 ? second.path() : first.path()) + u'/' + expected;
    QCOMPARE(buffer.left(int(bytes)), full.toUtf8() + '\0');
    QCOMPARE(reg.closeKey(key), ERROR_SUCCESS);
    // Keys are read-only, as the system's are for an ordinary user.
    QCOMPARE(reg.openKey(HKEY_LOCAL_MACHINE, kMsinfo, kAskedAccess, &key), ERROR_ACCESS_DENIED);
}

void tst_Registry::linuxHasNoOtherKey()
{
    // The second lookup's key does not exist on Linux.
    LinuxRegistry reg;
    RegKey key = 0;
    // PATH is left alone here, since the answer must not depend on which tools the host has.
    QCOMPARE(reg.openKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Shared Tools Location"_s,
                         KEY_READ, &key),
             ERROR_FILE_NOT_FOUND);
}

// No widgets or screen are used, so a core application without a display is enough.
QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
