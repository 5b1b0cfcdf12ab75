// The program under the limits a quota, a limited login or a small machine sets: a write past
// the file-size limit fails like any other write, the process's signals stay its own, and a
// folder loads within a tight address space. Each case runs a driver process (it starts as the
// program does) with the limit set for it alone.

#include "browsertest.h"
#include "support/fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define TPV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TPV_SANITIZED 1
#endif
#endif

namespace {

struct Run
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString out;
    QString err;
};

// Runs the driver with one resource limit set in the child before it starts (none for
// resource -1), with the cache home given, and waits for it to end.
Run runDriver(const QStringList &arguments, const QString &cacheHome, int resource = -1,
              rlim_t limit = RLIM_INFINITY)
{
    QProcess driver;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
    driver.setProcessEnvironment(env);
    driver.setChildProcessModifier([resource, limit] {
        // No core file from a driver that a limit ends.
        const struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (resource >= 0) {
            const struct rlimit l = {limit, limit};
            ::setrlimit(resource, &l);
        }
    });
    driver.start(QStringLiteral(TPV_LIMITS_DRIVER), arguments);
    Run run;
    if (!driver.waitForStarted(60000))
        return run;
    // Generous: only a hang reaches it.
    run.finished = driver.waitForFinished(420000);
    run.status = driver.exitStatus();
    run.code = driver.exitCode();
    run.out = QString::fromLocal8Bit(driver.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(driver.readAllStandardError());
    return run;
}

QString describe(const Run &run)
{
    return QStringLiteral("finished %1, %2 with %3\n--- out:\n%4--- err:\n%5")
        .arg(run.finished ? QStringLiteral("yes") : QStringLiteral("no (still running)"))
        .arg(run.status == QProcess::NormalExit ? QStringLiteral("exit") : QStringLiteral("crash"))
        .arg(run.code)
        .arg(run.out, run.err.right(4000));
}

// Every file under folder, hidden ones included.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// A picture of noise, whose PNG thumbnail cannot be compressed below a few tens of kilobytes.
QImage noise(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
    }
    return image;
}

} // namespace

class tst_ProcessLimits : public QObject
{
    Q_OBJECT

private slots:
    void cacheWritePastFileSizeLimit()
    {
        // Every thumbnail the cache would write is larger than the limit: each write fails,
        // silently, and the load ends with "Done!" with a button for every file. A metafile
        // among them starts GraphicsMagick during the load.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("pictures"));
        QDir().mkpath(folder);
        const int photos = 12;
        for (int i = 0; i < photos; ++i) {
            tavrin::fixtures::writeImage(folder + QStringLiteral("/n%1.png").arg(i),
                                         noise(QSize(400, 300), quint32(i + 1)));
        }
        tavrin::fixtures::writeWmf(folder + QStringLiteral("/a.wmf"));
        const QString cacheHome = dir.filePath(QStringLiteral("cache"));
        const rlim_t limit = 16384;

        const Run run = runDriver({QStringLiteral("load"), folder}, cacheHome, RLIMIT_FSIZE, limit);
        QVERIFY2(run.finished && run.status == QProcess::NormalExit && run.code == 0,
                 qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("box: Done!")), qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("done with %1 of %1 buttons").arg(photos + 1)),
                 qPrintable(describe(run)));
        QVERIFY2(!run.err.contains(QStringLiteral("signal")), qPrintable(describe(run)));
        // No thumbnail, whole or in part, and nothing left behind by a failed write.
        const QString thumbnails = cacheHome + QStringLiteral("/thumbnails");
        for (const QString &size : {QStringLiteral("normal"), QStringLiteral("large")}) {
            const QStringList left = filesUnder(thumbnails + QLatin1Char('/') + size);
            QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
        }
        QVERIFY2(run.out.contains(QStringLiteral("written 0 ")), qPrintable(describe(run)));

        // Without the limit the same folder's thumbnails are written: the limit was what
        // stopped them.
        const QString freeCache = dir.filePath(QStringLiteral("cache-free"));
        const Run free = runDriver({QStringLiteral("load"), folder}, freeCache);
        QVERIFY2(free.finished && free.code == 0, qPrintable(describe(free)));
        QVERIFY2(!filesUnder(freeCache + QStringLiteral("/thumbnails/normal")).isEmpty(),
                 qPrintable(describe(free)));
    }

    void copyPastFileSizeLimit()
    {
        // A copy larger than the limit shows the copy warning and leaves the target as it was,
        // with nothing beside it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(QStringLiteral("big.png"));
        QByteArray bytes(256 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        tavrin::fixtures::writeBytes(source, bytes);
        const QString target = dir.filePath(QStringLiteral("to"));
        QDir().mkpath(target);
        const QByteArray old("the target as it was");
        tavrin::fixtures::writeBytes(target + QStringLiteral("/big.png"), old);

        const Run run = runDriver({QStringLiteral("copy"), source, target},
                                  dir.filePath(QStringLiteral("cache")), RLIMIT_FSIZE, 64 * 1024);
        QVERIFY2(run.finished && run.status == QProcess::NormalExit && run.code == 0,
                 qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("box: Can't copy selected file, please check!")),
                 qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("copy ended")), qPrintable(describe(run)));
        QFile kept(target + QStringLiteral("/big.png"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), old);
        QCOMPARE(filesUnder(target), QStringList {target + QStringLiteral("/big.png")});
    }

    void graphicsMagickLoadsWithItsFirstFile()
    {
        // The program starts and draws the empty browser without GraphicsMagick's library in
        // the process; the first metafile loads it (from the module beside the program) and
        // decodes through it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString wmf = tavrin::fixtures::writeWmf(dir.filePath(QStringLiteral("a.wmf")));
        const Run run =
            runDriver({QStringLiteral("module"), wmf}, dir.filePath(QStringLiteral("cache")));
        QVERIFY2(run.finished && run.status == QProcess::NormalExit && run.code == 0,
                 qPrintable(describe(run)));
        for (const char *line : {"at start-up: libGraphicsMagick not mapped", "empty browser drawn",
                                 "with the empty browser: libGraphicsMagick not mapped",
                                 "decoded 200 x 100", "after a decode: libGraphicsMagick mapped"})
            QVERIFY2(run.out.contains(QLatin1String(line)), qPrintable(line + (": " + run.out)));
    }

    void signalsStayTheProgramsOwn()
    {
        // GraphicsMagick starts with the first file of its kind and leaves every signal as it
        // was: the crash signals and SIGQUIT at their defaults (a core dump), SIGXFSZ ignored
        // as the program's start-up set it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString wmf = tavrin::fixtures::writeWmf(dir.filePath(QStringLiteral("a.wmf")));
        const Run run =
            runDriver({QStringLiteral("signals"), wmf}, dir.filePath(QStringLiteral("cache")));
        QVERIFY2(run.finished && run.status == QProcess::NormalExit && run.code == 0,
                 qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("at start-up: graphicsmagick not started")),
                 qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("decoded 200 x 100")), qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("after a decode: graphicsmagick started")),
                 qPrintable(run.out));
        // A decode changes no signal's disposition.
        const QStringList lines = run.out.split(QLatin1Char('\n'));
        for (const char *name :
             {"SIGQUIT", "SIGABRT", "SIGBUS", "SIGFPE", "SIGSEGV", "SIGXCPU", "SIGXFSZ"}) {
            const auto disposition = [&](const QString &when) {
                const QString prefix = when + QStringLiteral(": ") + QLatin1String(name) + u' ';
                for (const QString &line : lines) {
                    if (line.startsWith(prefix))
                        return line.mid(prefix.size());
                }
                return QString();
            };
            const QString before = disposition(QStringLiteral("at start-up"));
            QVERIFY2(!before.isEmpty(), qPrintable(run.out));
            QCOMPARE(disposition(QStringLiteral("after a decode")), before);
            // The sanitizers take the crash signals for their reports; elsewhere they stay at
            // their defaults, and SIGXFSZ is ignored as the start-up set it.
            const QString expected = QLatin1String(name) == QLatin1String("SIGXFSZ")
                ? QStringLiteral("ignored")
                : QStringLiteral("default");
#ifdef TPV_SANITIZED
            if (before.startsWith(QLatin1String("handled by")))
                continue;
#endif
            QCOMPARE(before, expected);
        }
    }

    void loadUnderAddressSpaceLimit()
    {
        // Under a 1 GiB address-space limit (a small machine, a limited login) a folder of
        // photographs loads to "Done!" with every thumbnail: the workers that cannot be made
        // are done without, and the allocator's arenas stay few.
#ifdef TPV_SANITIZED
        QSKIP("the sanitizers reserve terabytes of address space for their shadow memory, so "
              "no process of this build can run under an address-space limit");
#endif
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("photos"));
        QDir().mkpath(folder);
        const int photos = 400;
        for (int i = 0; i < photos; ++i) {
            tavrin::fixtures::writePicture(
                folder + QStringLiteral("/p%1.jpg").arg(i, 4, 10, QLatin1Char('0')),
                QSize(1600, 1200), QColor::fromHsv(i % 360, 160, 200));
        }
        const Run run =
            runDriver({QStringLiteral("load"), folder}, dir.filePath(QStringLiteral("cache")),
                      RLIMIT_AS, rlim_t(1) << 30);
        QVERIFY2(run.finished && run.status == QProcess::NormalExit && run.code == 0,
                 qPrintable(describe(run)));
        QVERIFY2(
            run.out.contains(
                QStringLiteral("done with %1 of %1 buttons; decodes %1 written %1 ").arg(photos)),
            qPrintable(describe(run)));
    }
};

QTEST_MAIN(tst_ProcessLimits)

#include "tst_processlimits.moc"
