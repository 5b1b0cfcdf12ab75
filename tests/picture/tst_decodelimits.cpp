// What decoding may cost: each decode's estimate from the header against its limit (higher at
// natural size than for a thumbnail), the budget that decodes on worker threads share, and
// GraphicsMagick kept to the one reader asked for and away from outside programs.

#include "picture/decode.h"
#include "picture/picture.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "support/deadline.h"
#include "support/fixtures.h"
#include "support/hostile.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace tavrin;
namespace hs = tavrin::hostile;

namespace {

const QSize kBox(66, 66);

qint64 statusBytes(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong()
                * 1024;
    }
    return 0;
}

// The process's peak memory from here on, measured from what it holds now; -1 where the
// system cannot start the peak over.
class PeakMemory
{
public:
    PeakMemory()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        m_ok = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        m_base = statusBytes("VmRSS:");
    }
    qint64 growth() const { return m_ok ? statusBytes("VmHWM:") - m_base : -1; }

private:
    bool m_ok = false;
    qint64 m_base = 0;
};

QByteArray jpegOf(QSize size, bool progressive)
{
    QImage image(size, QImage::Format_RGB888);
    image.fill(QColor(10, 200, 30));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        qFatal("cannot write a JPEG");
    return out;
}

// A metafile of that size in pixels at 96 units per inch, with nothing but its background.
QByteArray wmfOf(QSize pixels)
{
    return fixtures::solidPictureBytes(QStringLiteral("wmf"), pixels, Qt::blue);
}

// A TGA header (a 2 x 2 picture of 24 bits) whose first bytes are another format's signature.
// A whole TGA of 2 x 2 pixels of grey 0x40 whose first byte (the length of its image
// identification, which follows the header) is another format's signature.
QByteArray tgaStartingWith(const QByteArray &signature, bool mapped)
{
    QByteArray tga(18, '\0');
    tga.replace(0, signature.size(), signature);
    const QByteArray id(qsizetype(uchar(signature.at(0))), 'i');
    tga[1] = char(mapped ? 1 : 0);
    tga[2] = char(mapped ? 1 : 2);
    if (mapped) {
        tga[5] = char(2); // two colours of 24 bits
        tga[7] = char(24);
    }
    tga[12] = char(2);
    tga[14] = char(2);
    tga[16] = char(mapped ? 8 : 24);
    tga[17] = char(0x20);
    if (mapped)
        return tga + id + QByteArray(6, '\x40') + QByteArray(4, '\x01');
    return tga + id + QByteArray(12, '\x40');
}

} // namespace

class tst_DecodeLimits : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void cleanup() { m_dir.reset(); }

    void hugeHeadersFailBeforeAllocating_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("PNG") << "a.png" << hs::pngDeclaring(QSize(30000, 30000));
        QTest::newRow("baseline JPEG") << "a.jpg" << hs::jpegDeclaring(QSize(65500, 65500), false);
        QTest::newRow("progressive JPEG")
            << "a.jpg" << hs::jpegDeclaring(QSize(16000, 16000), true);
        QTest::newRow("GIF screen") << "a.gif" << hs::gifDeclaring(QSize(65535, 65535));
        QTest::newRow("run-length BMP") << "a.bmp" << hs::bmpDeclaring(QSize(50000, 50000));
        QTest::newRow("TGA") << "a.tga" << hs::tgaDeclaring(QSize(60000, 60000));
        QTest::newRow("PCX") << "a.pcx" << hs::pcxDeclaring(QSize(30000, 30000));
        QTest::newRow("WMF of 32000 inches") << "a.wmf" << hs::wmfDeclaring(QSize(32000, 32000), 1);
        QTest::newRow("icon holding a huge PNG")
            << "a.ico" << hs::iconHolding(hs::pngDeclaring(QSize(30000, 30000)));
    }

    void hugeHeadersFailBeforeAllocating()
    {
        // A small file that declares a huge picture fails, at natural size and for a box,
        // without the memory it declares ever being taken.
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        hs::writeFile(path(name), bytes);
        for (const bool box : {false, true}) {
            const PeakMemory peak;
            QVERIFY_THROWS_EXCEPTION(
                PlatformError, box ? LoadPictureForBox(path(name), kBox) : LoadPicture(path(name)));
            QVERIFY2(peak.growth() < (qint64(64) << 20),
                     qPrintable(QStringLiteral("%1 MiB").arg(peak.growth() >> 20)));
        }
        QCOMPARE(decode::BudgetHold::heldBytes(), 0);
    }

    void costDecidesWhatDecodes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("forBox");
        QTest::addColumn<bool>("atNaturalSize");
        // A JPEG decoded for a box costs an eighth of each side, unless it is progressive:
        // then libjpeg keeps every coefficient of the whole picture.
        QTest::newRow("baseline JPEG of 90 million pixels")
            << "baseline.jpg" << jpegOf(QSize(9500, 9500), false) << true << true;
        QTest::newRow("progressive JPEG of 90 million pixels")
            << "progressive.jpg" << jpegOf(QSize(9500, 9500), true) << false << true;
        // The kinds decoded whole: a thumbnail costs the whole picture.
        QTest::newRow("PNG of 81 million pixels")
            << "big.png" << hs::pngBomb(QSize(9000, 9000)) << false << true;
        QTest::newRow("PNG of 16 million pixels")
            << "medium.png" << hs::pngBomb(QSize(4000, 4000)) << true << true;
        QTest::newRow("TGA of 289 million pixels")
            << "huge.tga" << hs::tgaRunLengthBomb(QSize(17000, 17000)) << false << false;
        QTest::newRow("TGA of 81 million pixels")
            << "big.tga" << hs::tgaRunLengthBomb(QSize(9000, 9000)) << false << true;
        QTest::newRow("TGA of 4 million pixels")
            << "medium.tga" << hs::tgaRunLengthBomb(QSize(2000, 2000)) << true << true;
        // A metafile is drawn at the size it is wanted.
        QTest::newRow("WMF of 72 million pixels")
            << "big.wmf" << wmfOf(QSize(8500, 8500)) << true << false;
    }

    void costDecidesWhatDecodes()
    {
        // Whether a picture decodes follows from what its decode costs at its peak, and the
        // memory the process really takes stays within the limit it was allowed.
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, forBox);
        QFETCH(bool, atNaturalSize);
        hs::writeFile(path(name), bytes);
        for (const bool box : {true, false}) {
            const PeakMemory peak;
            bool decoded = true;
            try {
                const Picture p =
                    box ? LoadPictureForBox(path(name), kBox) : LoadPicture(path(name));
                QVERIFY(!p.isNull());
            } catch (const PlatformError &e) {
                decoded = false;
                QVERIFY2(QByteArray(e.what()).contains("too large"), e.what());
            }
            QCOMPARE(decoded, box ? forBox : atNaturalSize);
            const qint64 limit = box ? kMaxBoxDecodeBytes : kMaxDecodedBytes;
            // The allowance, its file's bytes, and what the allocator keeps besides.
            QVERIFY2(peak.growth() < limit + bytes.size() + (qint64(96) << 20),
                     qPrintable(QStringLiteral("%1 MiB").arg(peak.growth() >> 20)));
        }
    }

    void workersShareOneBudget()
    {
        // Decodes on many threads at once together hold no more than the budget (the oldest
        // one may add its decode to its file's bytes past it), and nothing once they end.
        const QByteArray big = hs::pngBomb(QSize(7000, 7000), QImage::Format_RGB888);
        hs::writeFile(path("big.png"), big);
        std::atomic<qint64> most {0};
        std::atomic<bool> done {false};
        std::atomic<int> decoded {0};
        std::thread watch([&] {
            while (!done) {
                most = std::max(most.load(), decode::BudgetHold::heldBytes());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::vector<std::thread> workers;
        for (int i = 0; i < 12; ++i)
            workers.emplace_back([&] {
                if (!LoadPictureForBox(path("big.png"), kBox).isNull())
                    ++decoded;
            });
        for (std::thread &t : workers)
            t.join();
        done = true;
        watch.join();
        QCOMPARE(decoded.load(), 12);
        QVERIFY(most > 0);
        QVERIFY2(most <= kConcurrentDecodeBytes + kMaxBoxDecodeBytes,
                 qPrintable(QStringLiteral("%1 MiB").arg(most >> 20)));
        QCOMPARE(decode::BudgetHold::heldBytes(), 0);
    }

    void budgetWaitsOnlyOnWorkers()
    {
        // With the budget taken by a worker, another worker's thumbnail decode waits for it,
        // while a decode that the window may be waiting for goes on at once; and the oldest
        // decode never waits, so two decodes that each need the other's share both end.
        std::atomic<int> step {0};
        std::atomic<bool> secondHeld {false};
        std::thread first([&] {
            const decode::BudgetHold hold(kConcurrentDecodeBytes);
            step = 1;
            while (step < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        QTRY_COMPARE_WITH_TIMEOUT(step.load(), 1, kDeadlineMs);
        std::thread second([&] {
            const decode::BudgetHold hold(1);
            secondHeld = true;
        });
        // Neither the user-interface thread nor a natural-size decode on a worker (which the
        // window may be waiting for) is held up; a thumbnail's decode on a worker is.
        hs::writeFile(path("small.png"), hs::picture("png", Qt::red));
        QVERIFY(!LoadPicture(path("small.png")).isNull());
        std::atomic<bool> boxDecoded {false};
        std::thread box([&] { boxDecoded = !LoadPictureForBox(path("small.png"), kBox).isNull(); });
        std::atomic<bool> naturalDecoded {false};
        std::thread natural([&] { naturalDecoded = !LoadPicture(path("small.png")).isNull(); });
        natural.join();
        QVERIFY(naturalDecoded);
        QVERIFY(!secondHeld);
        QVERIFY(!boxDecoded);
        step = 2;
        first.join();
        second.join();
        box.join();
        QVERIFY(secondHeld);
        QVERIFY(boxDecoded);

        // Two decodes whose files together fill the budget, each then needing more.
        std::atomic<int> ready {0};
        auto decodeAfterFile = [&](qint64 file, qint64 decode) {
            const decode::BudgetHold outer(file);
            ++ready;
            while (ready < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const decode::BudgetHold inner(decode);
        };
        std::thread a(
            [&] { decodeAfterFile(kConcurrentDecodeBytes / 2, kConcurrentDecodeBytes / 2); });
        std::thread b(
            [&] { decodeAfterFile(kConcurrentDecodeBytes / 2, kConcurrentDecodeBytes / 2); });
        a.join();
        b.join();
        QCOMPARE(decode::BudgetHold::heldBytes(), 0);
    }

    void runningOutOfMemoryFailsLikeAnyLoad()
    {
        // A file whose bytes cannot be held fails to load with PlatformError, as an unreadable
        // file does, rather than with an error no command handles. Run in a child process
        // whose address space is kept small.
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer's shadow memory needs an unlimited address space");
#else
        const QString file = path("large.bmp");
        hs::writeFile(file, hs::bmpDeclaring(QSize(10000, 10000)).left(54));
        QVERIFY(::truncate(toNative(file).constData(), 300 << 20) == 0); // sparse
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit room {rlim_t(statusBytes("VmSize:") + (64 << 20)),
                               rlim_t(statusBytes("VmSize:") + (64 << 20))};
            ::setrlimit(RLIMIT_AS, &room);
            try {
                LoadPicture(file);
                ::_exit(3);
            } catch (const PlatformError &e) {
                ::_exit(e.code() == ENOMEM ? 0 : 4);
            } catch (...) {
                ::_exit(2);
            }
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status), "the load crashed");
        QCOMPARE(WEXITSTATUS(status), 0);
#endif
    }

    void graphicsMagickReadsOnlyTheKindAsked_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Both are well-formed TGA headers as far as TGA's few fields go.
        QTest::newRow("a Windows icon bitmap's header")
            << tgaStartingWith(QByteArray("\x28", 1), false);
        QTest::newRow("a Khoros VIFF signature") << tgaStartingWith(QByteArray("\xAB", 1), true);
    }

    void graphicsMagickReadsOnlyTheKindAsked()
    {
        // GraphicsMagick goes by a file's signature over the kind it is asked for; a TGA whose
        // first bytes are another format's signature never reaches that format's reader: our
        // own TGA reader reads it as the TGA it is.
        QFETCH(QByteArray, bytes);
        QVERIFY(decode::looksLike(decode::Kind::Tga, bytes));
        const Picture p = decodePicture(bytes, QStringLiteral("x.tga"));
        QCOMPARE(p.size(), QSize(2, 2));
        QCOMPARE(p.image().pixel(1, 1), qRgb(0x40, 0x40, 0x40));
    }

    void noOutsideProgramIsRun()
    {
        // GraphicsMagick's configuration as the program sets it up names no outside program:
        // a PostScript file given to it runs no interpreter (a stand-in on PATH would leave a
        // mark), where its own configuration would run one.
        const QString gm = QStandardPaths::findExecutable(QStringLiteral("gm"));
        if (gm.isEmpty())
            QSKIP("GraphicsMagick's gm program is not installed (Debian package graphicsmagick)");
        const QByteArray configure = qgetenv("MAGICK_CONFIGURE_PATH");
        QVERIFY(!configure.isEmpty());
        const QString ours = QFile::decodeName(configure.split(':').first());
        QVERIFY(QFile::exists(ours + QStringLiteral("/delegates.mgk")));
        QFile delegates(ours + QStringLiteral("/delegates.mgk"));
        QVERIFY(delegates.open(QIODevice::ReadOnly));
        QVERIFY(!delegates.readAll().contains("<delegate "));

        const QString bin = path("bin");
        hs::makeFolder(bin);
        const QString mark = path("mark");
        for (const char *program : {"gs", "gsc", "gsx"})
            hs::writeFile(bin + QLatin1Char('/') + QLatin1String(program),
                          "#!/bin/sh\ntouch '" + toNative(mark) + "'\nexit 1\n", 0755);
        hs::writeFile(path("a.ps"),
                      "%!PS-Adobe-3.0\nnewpath 0 0 moveto 10 10 lineto stroke "
                      "showpage\n");
        auto run = [&](bool withOurs) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value("PATH"));
            if (withOurs)
                env.insert(QStringLiteral("MAGICK_CONFIGURE_PATH"), QFile::decodeName(configure));
            else
                env.remove(QStringLiteral("MAGICK_CONFIGURE_PATH"));
            p.setProcessEnvironment(env);
            p.start(gm, {QStringLiteral("convert"), path("a.ps"), path("out.png")});
            return p.waitForFinished(60000);
        };
        QVERIFY(run(true));
        QVERIFY(!QFile::exists(mark));
        QVERIFY(run(false));
        QVERIFY2(QFile::exists(mark), "the stand-in interpreter was not run without our map");
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    initPictureServices(argv[0]);
    tst_DecodeLimits tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_decodelimits.moc"
