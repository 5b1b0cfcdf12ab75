// How long the browser takes from the chosen folder to "Done!", how long the event loop is
// kept waiting at most during that load, and the process's peak memory, for two folders of
// generated photographs: 300 of about 12 megapixels and 1000 of about 2 megapixels.
//
//   bench_browse <cache-folder> [12mp|2mp ...]
//
// The pictures are generated once into the cache folder (noise over gradients and shapes, so
// that they compress like photographs) and reused by later runs. Each folder is measured in a
// process of its own, so that the peak memory is that load's. Runs offscreen with the scripted
// seam, which answers the picker with the folder and the "Done!" box at once.

#include "browser/frmthumb.h"
#include "controls/picturebox.h"
#include "picture/picture.h"
#include "platform/desktop.h"
#include "platform/scripteddesktop.h"
#include "thumbnails/thumbdrawing.h"
#include "thumbnails/thumbpipeline.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>

namespace {

struct Scenario
{
    const char *name;
    int count;
    QSize size;
};

const Scenario kScenarios[] = {
    {"12mp", 300, QSize(4000, 3000)},
    {"2mp", 1000, QSize(1632, 1224)},
};

const Scenario *scenarioNamed(const QString &name)
{
    for (const Scenario &s : kScenarios) {
        if (name == QLatin1String(s.name))
            return &s;
    }
    return nullptr;
}

// A picture that compresses like a photograph: smooth gradients, a few soft shapes and
// per-pixel noise.
QImage photo(QSize size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, size.width() * 0.3, size.height());
    sky.setColorAt(0, QColor::fromHsv(int(rng.bounded(360)), 120, 230));
    sky.setColorAt(1, QColor::fromHsv(int(rng.bounded(360)), 180, 90));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        QRadialGradient blob(QPointF(rng.bounded(size.width()), rng.bounded(size.height())),
                             size.width() * (0.05 + rng.bounded(0.2)));
        blob.setColorAt(0, QColor::fromHsv(int(rng.bounded(360)), 200, 200, 200));
        blob.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(image.rect(), blob);
    }
    p.end();
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const quint32 r = rng.generate();
            const int n = int(r & 15) - 8;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + n, 255),
                           qBound(0, qGreen(c) + int((r >> 4) & 15) - 8, 255),
                           qBound(0, qBlue(c) + int((r >> 8) & 15) - 8, 255));
        }
    }
    return image;
}

QString folderOf(const QString &cache, const Scenario &s)
{
    return cache + QLatin1Char('/') + QLatin1String(s.name);
}

bool generate(const QString &cache, const Scenario &s)
{
    const QString dir = folderOf(cache, s);
    const QString stamp = dir + QStringLiteral("/.complete");
    if (QFile::exists(stamp))
        return true;
    QDir().mkpath(dir);
    std::printf("generating %d pictures of %dx%d into %s ...\n", s.count, s.size.width(),
                s.size.height(), qPrintable(dir));
    std::fflush(stdout);
    QList<int> indexes;
    for (int i = 0; i < s.count; ++i)
        indexes.append(i);
    QtConcurrent::blockingMap(indexes, [&](int i) {
        const QString path = dir + QStringLiteral("/photo%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        if (QFileInfo(path).size() > 0)
            return;
        QImageWriter writer(path + QStringLiteral(".part"), "jpeg");
        writer.setQuality(90);
        if (writer.write(photo(s.size, quint32(i) * 7919u + quint32(s.count))))
            QFile::rename(path + QStringLiteral(".part"), path);
    });
    QFile f(stamp);
    return f.open(QIODevice::WriteOnly);
}

qint64 folderBytes(const QString &dir)
{
    qint64 total = 0;
    const QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files);
    for (const QFileInfo &f : files)
        total += f.size();
    return total;
}

// The drawing the browser does on the user-interface thread for one thumbnail, from a reduced
// decode held by a picture box: what the workers leave to that thread.
double drawingMicroseconds(const QString &file)
{
    const tavrin::Picture reduced = tavrin::LoadPictureForBox(file, QSize(66, 66));
    tavrin::PictureBox source;
    source.setBorder(false);
    source.setAutoSize(true);
    source.setPicture(reduced);
    tavrin::PictureBox box;
    box.resize(68, 68);
    const int rounds = 200;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        box.Cls();
        tavrin::StretchBlt(box, 1, 9, 66, 50, source, 0, 0, source.Width(), source.Height(),
                           tavrin::SRCCOPY);
        box.Line(1, 9, 66, 50, Qt::black);
        (void)box.image();
    }
    std::printf("  reduced decode of one picture: %dx%d pixels for a %dx%d picture\n",
                reduced.image().width(), reduced.image().height(), reduced.width(),
                reduced.height());
    return double(t.nsecsElapsed()) / 1000.0 / rounds;
}

// What one thread alone spends decoding each picture reduced, over the first files.
double serialDecodeMilliseconds(const QString &dir, int files)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < files; ++i)
        (void)tavrin::LoadPictureForBox(
            dir + QStringLiteral("/photo%1.jpg").arg(i, 4, 10, QLatin1Char('0')), QSize(66, 66));
    return double(t.nsecsElapsed()) / 1e6 / files;
}

// The peak resident size of this process. Not getrusage's maxrss: Linux keeps that across
// exec, so a child started by a large parent would report the parent's peak.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// One measured load, in this process.
int run(const QString &cache, const Scenario &s)
{
    const QString dir = folderOf(cache, s);
    auto &seam = tavrin::installScriptedDesktop();
    seam.folders.enqueue(dir);

    tavrin::frmThumb w;
    w.show();
    // The window's first painting (fonts, style) happens before the measured load, as it does
    // for a person who picks a folder in a window already on the screen.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    QElapsedTimer clock;
    qint64 doneAt = -1;
    seam.onBox = [&](const tavrin::ScriptedDesktop::Box &box) {
        if (box.text == QLatin1String("Done!") && doneAt < 0)
            doneAt = clock.nsecsElapsed();
    };

    // A zero-interval timer fires at every turn of the event loop; the longest gap between two
    // firings is the longest time the loop was kept waiting.
    QElapsedTimer gapClock;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setInterval(0);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGap = qMax(longestGap, gapClock.nsecsElapsed());
        gapClock.restart();
    });

    QTimer::singleShot(0, &w, [&] {
        ticks.start();
        gapClock.start();
        clock.start();
        w.mnuOpen_Click();
        ticks.stop();
        // Not quit(): that would close the window, which runs the browser's shut-down.
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();

    const double seconds = double(doneAt) / 1e9;
    std::printf("%s: %d pictures of %dx%d (%.0f MB of JPEG), %d workers, %d decoded ahead\n",
                s.name, w.thumbCount(), s.size.width(), s.size.height(),
                double(folderBytes(dir)) / 1e6, tavrin::ThumbPipeline::workerCount(),
                tavrin::ThumbPipeline::aheadForDrawings(
                    QSize(tavrin::kThumbBoxSide, tavrin::kThumbBoxSide) * w.devicePixelRatioF()));
    std::printf("  chosen folder to \"Done!\": %.2f s (%.1f ms a picture)\n", seconds,
                1000.0 * seconds / qMax(1, w.thumbCount()));
    std::printf("  longest wait of the event loop: %.1f ms\n", double(longestGap) / 1e6);
    std::printf("  peak memory (resident): %.0f MB\n", double(peakResidentKiB()) / 1024.0);
    std::printf("  one reduced decode after another, for comparison: %.1f ms a picture\n",
                serialDecodeMilliseconds(dir, 30));
    std::printf("  drawing one thumbnail on the user-interface thread: %.0f us\n",
                drawingMicroseconds(dir + QStringLiteral("/photo0000.jpg")));
    std::fflush(stdout);
    return doneAt >= 0 && w.thumbCount() == s.count ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every load decodes, as on a first visit: the desktop's thumbnail cache is left alone
    // unless asked for (TAVRIN_THUMBNAIL_CACHE=on).
    if (!qEnvironmentVariableIsSet("TAVRIN_THUMBNAIL_CACHE"))
        qputenv("TAVRIN_THUMBNAIL_CACHE", "off");
    QApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    const QStringList args = QCoreApplication::arguments().mid(1);

    if (args.size() == 3 && args[0] == QLatin1String("--run")) {
        const Scenario *s = scenarioNamed(args[2]);
        return s ? run(args[1], *s) : 64;
    }
    if (args.isEmpty() || args[0].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: %s <cache-folder> [12mp|2mp ...]\n", argv[0]);
        return 64;
    }
    const QString cache = QFileInfo(args[0]).absoluteFilePath();
    QStringList wanted = args.mid(1);
    if (wanted.isEmpty())
        wanted = {QStringLiteral("12mp"), QStringLiteral("2mp")};
    int status = 0;
    for (const QString &name : std::as_const(wanted)) {
        const Scenario *s = scenarioNamed(name);
        if (!s) {
            std::fprintf(stderr, "unknown folder %s\n", qPrintable(name));
            return 64;
        }
        if (!generate(cache, *s))
            return 1;
        // Each load in a fresh process: its peak memory is its own.
        const int rc = QProcess::execute(QCoreApplication::applicationFilePath(),
                                         {QStringLiteral("--run"), cache, name});
        status = qMax(status, rc);
    }
    return status;
}
