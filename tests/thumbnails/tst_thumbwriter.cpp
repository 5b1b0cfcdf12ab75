// The writer behind the folder loads: what it is handed is written once, on its thread or,
// past its bound, on the caller's; its end writes what waits, and drops it past a deadline.
// The writes here are real files in a temporary folder, written as the cache writes its
// entries.

#include "thumbnails/thumbwriter.h"

#include "platform/fs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

using namespace tavrin;

namespace {

// A gate a write waits at until the test opens it; the test can wait for the write to reach it.
class Gate
{
public:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void waitReached()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_reached; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

// Which thread wrote each file, and how often each was written.
struct Record
{
    std::mutex mutex;
    std::map<QString, std::thread::id> by;
    std::map<QString, int> times;
};

} // namespace

class tst_ThumbWriter : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    Record m_record;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    static QByteArray bytesOf(const QString &name) { return name.toUtf8().repeated(100); }

    // A write of the file name, as the cache writes an entry (a temporary file renamed into
    // place), noting where it ran.
    std::function<void()> writeOf(const QString &name, Gate *gate = nullptr)
    {
        return [this, name, gate] {
            if (gate)
                gate->pass();
            writeFileAtomically(path(name), bytesOf(name), {.mode = 0600, .sync = false});
            std::lock_guard lock(m_record.mutex);
            m_record.by[name] = std::this_thread::get_id();
            ++m_record.times[name];
        };
    }
    bool writtenWhole(const QString &name)
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) && f.readAll() == bytesOf(name);
    }
    QStringList filesThere() const
    {
        return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        std::lock_guard lock(m_record.mutex);
        m_record.by.clear();
        m_record.times.clear();
    }

    void writesRunOnTheWritersThread()
    {
        // Handed over, each write runs once on the writer's own thread, never the caller's.
        ThumbWriter writer(1 << 20);
        QStringList names;
        for (int i = 0; i < 20; ++i) {
            names.append(QStringLiteral("e%1.png").arg(i, 2, 10, QLatin1Char('0')));
            QVERIFY(writer.submit(1000, writeOf(names.last())));
        }
        QTRY_COMPARE_WITH_TIMEOUT(writer.waiting(), 0, 60000);
        QCOMPARE(writer.waitingBytes(), 0);
        QCOMPARE(filesThere(), names);
        std::lock_guard lock(m_record.mutex);
        for (const QString &name : names) {
            QVERIFY(writtenWhole(name));
            QCOMPARE(m_record.times[name], 1);
            QVERIFY(m_record.by[name] != std::this_thread::get_id());
        }
    }

    void aFullQueueWritesOnTheCallersThread()
    {
        // Past the bound, a write runs at once where it was handed over: what waits never
        // holds more than the bound.
        ThumbWriter writer(100);
        Gate gate;
        QVERIFY(writer.submit(60, writeOf(QStringLiteral("held"), &gate)));
        gate.waitReached(); // the writer's thread is in it; its 60 bytes still count
        QVERIFY(writer.submit(30, writeOf(QStringLiteral("queued"))));
        QCOMPARE(writer.waitingBytes(), 90);
        QVERIFY(!writer.submit(30, writeOf(QStringLiteral("inline"))));
        QVERIFY(writtenWhole(QStringLiteral("inline")));
        {
            std::lock_guard lock(m_record.mutex);
            QVERIFY(m_record.by[QStringLiteral("inline")] == std::this_thread::get_id());
            QVERIFY(!m_record.times.count(QStringLiteral("queued")));
        }
        QCOMPARE(writer.waitingBytes(), 90);
        gate.open();
        QVERIFY(writer.finish());
        QCOMPARE(filesThere(),
                 (QStringList {QStringLiteral("held"), QStringLiteral("inline"),
                               QStringLiteral("queued")}));
        std::lock_guard lock(m_record.mutex);
        for (const auto &[name, times] : m_record.times)
            QCOMPARE(times, 1);
    }

    void aBoundOfNothingWritesInline()
    {
        ThumbWriter writer(0);
        QVERIFY(!writer.submit(10, writeOf(QStringLiteral("a"))));
        QVERIFY(writtenWhole(QStringLiteral("a")));
        std::lock_guard lock(m_record.mutex);
        QVERIFY(m_record.by[QStringLiteral("a")] == std::this_thread::get_id());
    }

    void finishWritesWhatWaitsItself()
    {
        // The end does not wait for the writer's thread to get a core: the caller writes what
        // is waiting, then waits for the write under way.
        ThumbWriter writer(1 << 20);
        Gate gate;
        QVERIFY(writer.submit(10, writeOf(QStringLiteral("held"), &gate)));
        gate.waitReached();
        QStringList waiting;
        for (int i = 0; i < 5; ++i) {
            waiting.append(QStringLiteral("w%1").arg(i));
            QVERIFY(writer.submit(10, writeOf(waiting.last())));
        }
        // Opened once only the held write is left, from another thread: finish() waits for it.
        std::thread opener([&] {
            while (writer.waiting() != 1)
                std::this_thread::yield();
            gate.open();
        });
        const bool all = writer.finish();
        opener.join();
        QVERIFY(all);
        QCOMPARE(writer.waiting(), 0);
        std::lock_guard lock(m_record.mutex);
        for (const QString &name : waiting) {
            QVERIFY(writtenWhole(name));
            QVERIFY(m_record.by[name] == std::this_thread::get_id());
        }
        QVERIFY(writtenWhole(QStringLiteral("held")));
        QVERIFY(m_record.by[QStringLiteral("held")] != std::this_thread::get_id());
    }

    void finishDropsWhatIsLeftPastItsDeadline()
    {
        // Past the deadline what waits is dropped, never half-written; the write under way
        // is still waited for, so nothing runs after finish() returns.
        ThumbWriter writer(1 << 20);
        Gate gate;
        QVERIFY(writer.submit(10, writeOf(QStringLiteral("held"), &gate)));
        gate.waitReached();
        for (int i = 0; i < 5; ++i)
            QVERIFY(writer.submit(10, writeOf(QStringLiteral("w%1").arg(i))));
        std::thread opener([&] {
            while (writer.waiting() != 1)
                std::this_thread::yield();
            gate.open();
        });
        const bool all = writer.finish(std::chrono::seconds(0));
        opener.join();
        QVERIFY(!all);
        QCOMPARE(writer.waiting(), 0);
        QCOMPARE(writer.waitingBytes(), 0);
        QCOMPARE(filesThere(), QStringList {QStringLiteral("held")});
        QVERIFY(writtenWhole(QStringLiteral("held")));
        // Still usable after: the next write goes through as before.
        QVERIFY(writer.submit(10, writeOf(QStringLiteral("after"))));
        QVERIFY(writer.finish());
        QVERIFY(writtenWhole(QStringLiteral("after")));
    }

    void aClosedWriterWritesNothingMore()
    {
        // A process that is ending drops what waits and what comes later, and its end is not
        // held up by them.
        auto writer = std::make_unique<ThumbWriter>(1 << 20);
        Gate gate;
        QVERIFY(writer->submit(10, writeOf(QStringLiteral("held"), &gate)));
        gate.waitReached();
        QVERIFY(writer->submit(10, writeOf(QStringLiteral("waiting"))));
        std::thread opener([&] {
            while (writer->waitingBytes() != 10)
                std::this_thread::yield();
            gate.open();
        });
        writer->close();
        opener.join();
        QVERIFY(!writer->submit(10, writeOf(QStringLiteral("later"))));
        writer.reset(); // the thread ends
        QCOMPARE(filesThere(), QStringList {QStringLiteral("held")});
    }

    void aFailingWriteIsOnlyUnwritten()
    {
        // A write that throws (no memory, say) leaves the writer working.
        ThumbWriter writer(1 << 20);
        QVERIFY(writer.submit(10, [] { throw std::bad_alloc(); }));
        QVERIFY(writer.submit(10, writeOf(QStringLiteral("next"))));
        QVERIFY(writer.finish());
        QVERIFY(writtenWhole(QStringLiteral("next")));
    }
};

QTEST_GUILESS_MAIN(tst_ThumbWriter)
#include "tst_thumbwriter.moc"
