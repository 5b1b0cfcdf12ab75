// The thumbnails kept in the process and in the desktop's shared thumbnail cache: the
// standard's names and fields, validity and invalidation, bad entries and folders, the off
// switch. What the browser window shows from them is tested with the window.

#include "platform/fileuri.h"
#include "thumbnails/thumbcache.h"
#include "thumbnails/thumbdrawing.h"

#include "platform/error.h"
#include "platform/fs.h"
#include "support/fixtures.h"
#include "support/hostile.h"
#include "support/thumbentries.h"

#include <QColorSpace>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::thumbtest;

namespace {

const QSize kFit(66, 66);

// The mode bits of a path (links not followed), or -1.
int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(toNative(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

QStringList filesUnder(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isDir())
            found.append(it.filePath().mid(folder.size() + 1));
    }
    found.sort();
    return found;
}

// Of a loaded picture, its colour in the middle.
QColor middleColor(const Picture &p)
{
    return p.image().pixelColor(p.image().width() / 2, p.image().height() / 2);
}

struct Difference
{
    int largest = 0;
    double mean = 0;
};

Difference difference(const QImage &a, const QImage &b)
{
    Difference d;
    qint64 sum = 0;
    // As the window shows them: over its grey.
    auto shown = [](const QImage &image) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(QColor(240, 240, 240));
        QPainter(&flat).drawImage(0, 0, image);
        return flat;
    };
    const QImage x = shown(a);
    const QImage y = shown(b);
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            for (int c : {qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)),
                          qAbs(qBlue(p) - qBlue(q))}) {
                d.largest = qMax(d.largest, c);
                sum += c;
            }
        }
    }
    d.mean = double(sum) / (3.0 * x.width() * x.height());
    return d;
}

} // namespace

class tst_ThumbCache : public QObject, protected CacheFixture
{
    Q_OBJECT

private:
    QString failEntry(const QString &file) const
    {
        return entry(QStringLiteral("fail/") + ThumbCache::failFolderName(), file);
    }

private slots:
    void init() { QVERIFY(startCache()); }
    void cleanup() { endCache(); }

    // ---- Names

    void uriOfAPath_data()
    {
        QTest::addColumn<QByteArray>("path"); // the file system's bytes
        QTest::addColumn<QByteArray>("uri");
        QTest::newRow("plain") << QByteArray("/home/jens/photos/me.png")
                               << QByteArray("file:///home/jens/photos/me.png");
        QTest::newRow("what GLib keeps and escapes")
            << QByteArray("/tmp/a b!$&'()*+,;=:@~[]#%^{}`\"<>?|x.png")
            << QByteArray(
                   "file:///tmp/a%20b!$&'()*+,%3B=:@~%5B%5D%23%25%5E%7B%7D%60%22%3C%3E%3F%7Cx."
                   "png");
        QTest::newRow("UTF-8") << QByteArray("/p/\xc3\xa9.png")
                               << QByteArray("file:///p/%C3%A9.png");
        QTest::newRow("not UTF-8")
            << QByteArray("/p/caf\xe9.png") << QByteArray("file:///p/caf%E9.png");
    }

    void uriOfAPath()
    {
        // The URI is built from the name's own bytes, escaped as the desktop's other programs
        // escape it, so that they and we find each other's thumbnails.
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, uri);
        QCOMPARE(fileUri(fromNative(path)), uri);
        QCOMPARE(ThumbCache::entryName(uri),
                 QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex())
                     + QStringLiteral(".png"));
    }

    void entryNameOfTheStandardsExample()
    {
        // The standard's own example name.
        QCOMPARE(ThumbCache::entryName("file:///home/jens/photos/me.png"),
                 QStringLiteral("c6ee772d9e49320e97ec29a7eb5b1697.png"));
    }

    void drawnSize_data()
    {
        QTest::addColumn<QSize>("natural");
        QTest::addColumn<QSize>("fit");
        QTest::addColumn<QSize>("drawn");
        QTest::newRow("32x32") << QSize(32, 32) << kFit << QSize(32, 32);
        QTest::newRow("66x66") << QSize(66, 66) << kFit << QSize(66, 66);
        QTest::newRow("200x100") << QSize(200, 100) << kFit << QSize(66, 33);
        QTest::newRow("100x200") << QSize(100, 200) << kFit << QSize(33, 66);
        QTest::newRow("132x99") << QSize(132, 99) << kFit << QSize(66, 50);
        QTest::newRow("132x97") << QSize(132, 97) << kFit << QSize(66, 48);
        QTest::newRow("640x480") << QSize(640, 480) << kFit << QSize(66, 49);
        QTest::newRow("800x600") << QSize(800, 600) << kFit << QSize(66, 50);
        QTest::newRow("67x10") << QSize(67, 10) << kFit << QSize(66, 10);
        // A side that rounds to nothing is drawn one pixel wide.
        QTest::newRow("6600x10") << QSize(6600, 10) << kFit << QSize(66, 1);
        QTest::newRow("10x40000") << QSize(10, 40000) << kFit << QSize(1, 66);
        QTest::newRow("6600x10 at scale 2") << QSize(6600, 10) << QSize(132, 132) << QSize(132, 2);
        QTest::newRow("640x480 at scale 2") << QSize(640, 480) << QSize(132, 132) << QSize(132, 98);
        QTest::newRow("32x32 at scale 2") << QSize(32, 32) << QSize(132, 132) << QSize(64, 64);
    }

    void drawnSize()
    {
        // The pixels kept of a picture are those the window draws, by the window's own rule.
        QFETCH(QSize, natural);
        QFETCH(QSize, fit);
        QFETCH(QSize, drawn);
        QCOMPARE(ThumbCache::drawnSize(natural, fit), drawn);
    }

    // ---- Kept in the process

    void aLoadedThumbnailIsKept()
    {
        // The second load of an unchanged file takes the kept thumbnail: the same natural size,
        // no more pixels than the window draws, and no decode.
        qputenv(ThumbCache::kSwitchVariable, "off");
        const QString file = photo(QStringLiteral("a.jpg"), QSize(640, 480));
        const Picture first = cache().loadForBox(file, kFit);
        QCOMPARE(cache().counts().decodes, 1);
        const Picture again = cache().loadForBox(file, kFit);
        QCOMPARE(cache().counts().decodes, 1);
        QCOMPARE(cache().counts().memoryHits, 1);
        QCOMPARE(again.size(), QSize(640, 480));
        QCOMPARE(again.image().size(), QSize(66, 49));
        QVERIFY(fixtures::sameColor(middleColor(again), middleColor(first), 2));
        // Another box is another thumbnail.
        cache().loadForBox(file, QSize(132, 132));
        QCOMPARE(cache().counts().decodes, 2);
    }

    void aChangedFileIsDecodedAgain_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("disk");
        for (bool disk : {false, true}) {
            const char *where = disk ? "disk" : "memory";
            QTest::addRow("rewritten, same size (%s)", where) << "rewrite" << disk;
            QTest::addRow("modification time set back (%s)", where) << "touch" << disk;
            QTest::addRow("replaced by another file (%s)", where) << "replace" << disk;
        }
    }

    void aChangedFileIsDecodedAgain()
    {
        // Whatever changes a file's contents or times makes its next load decode it again, from
        // the kept thumbnails as from the disk cache.
        QFETCH(QString, change);
        QFETCH(bool, disk);
        const QString file = photo(QStringLiteral("c.jpg"));
        QVERIFY(fixtures::sameColor(middleColor(cache().loadForBox(file, kFit)), kFileColor, 8));
        QVERIFY(cache().finishWrites());
        QCOMPARE(QFileInfo::exists(entry(QStringLiteral("normal"), file)), true);
        const QColor now(20, 200, 40);
        if (change == QLatin1String("rewrite")) {
            const QByteArray bytes =
                fixtures::solidPictureBytes(QStringLiteral("jpg"), QSize(1600, 1200), now);
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(0));
            QVERIFY(f.write(bytes) == bytes.size());
        } else if (change == QLatin1String("touch")) {
            // Contents and size as they were, only the time differs.
            const struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
            QCOMPARE(::utimes(toNative(file).constData(), times), 0);
        } else {
            const QString other = fixtures::writePicture(m_files + QStringLiteral("/other.jpg"),
                                                         QSize(1600, 1200), now);
            QVERIFY(::rename(toNative(other).constData(), toNative(file).constData()) == 0);
        }
        if (disk)
            newProcess();
        const Picture p = cache().loadForBox(file, kFit);
        QVERIFY(cache().finishWrites());
        QCOMPARE(cache().counts().decodes, disk ? 1 : 2);
        const QColor expected = change == QLatin1String("touch") ? kFileColor : now;
        QVERIFY(fixtures::sameColor(middleColor(p), expected, 8));
        if (disk) {
            // The old entry was replaced by one of the file as it is now, and nothing else is
            // left beside it.
            QCOMPARE(cache().counts().written, 1);
            QCOMPARE(
                filesUnder(thumbnails()),
                QStringList {QStringLiteral("normal/") + ThumbCache::entryName(fileUri(file))});
            newProcess();
            const Picture again = cache().loadForBox(file, kFit);
            QCOMPARE(cache().counts().diskHits, 1);
            QVERIFY(fixtures::sameColor(middleColor(again), expected, 8));
        }
    }

    void theKeptThumbnailsAreBounded()
    {
        // However many thumbnails are made, the kept ones stay within their bound, the least
        // recently used going first.
        qputenv(ThumbCache::kSwitchVariable, "off");
        // A box this large makes each kept picture 3 MB, so a few dozen pass the bound.
        const QSize fit(1000, 1000);
        QStringList files;
        for (int i = 0; i < 30; ++i)
            files.append(photo(QStringLiteral("m%1.jpg").arg(i), QSize(1600, 1200)));
        for (const QString &f : files)
            cache().loadForBox(f, fit);
        QVERIFY(cache().keptBytes() <= ThumbCache::kMemoryBytes);
        QVERIFY(cache().keptCount() < 30);
        QVERIFY(cache().keptCount() >= 10);
        const int decodes = cache().counts().decodes;
        cache().loadForBox(files.last(), fit); // the most recent is kept
        QCOMPARE(cache().counts().decodes, decodes);
        cache().loadForBox(files.first(), fit); // the oldest went first
        QCOMPARE(cache().counts().decodes, decodes + 1);
    }

    void aFailureIsRememberedInTheProcess()
    {
        // A file that cannot be decoded is not tried again while it stays the same.
        qputenv(ThumbCache::kSwitchVariable, "off");
        const QString bad =
            fixtures::writeCorrupt(m_files + QStringLiteral("/bad.png"), QSize(300, 200), Qt::red);
        QVERIFY_THROWS_EXCEPTION(PlatformError, cache().loadForBox(bad, kFit));
        QVERIFY_THROWS_EXCEPTION(PlatformError, cache().loadForBox(bad, kFit));
        QCOMPARE(cache().counts().decodes, 1);
        fixtures::writePicture(bad, QSize(300, 200), kFileColor);
        QVERIFY(fixtures::sameColor(middleColor(cache().loadForBox(bad, kFit)), kFileColor, 2));
    }

    // ---- Written to the disk cache

    void aDecodeWritesAStandardThumbnail()
    {
        // After a decode, the normal-size thumbnail is written with the standard's fields, as a
        // PNG of 128 pixels on the long side, mode 0600 in folders of 0700, nothing else left.
        const QString file = photo(QStringLiteral("w.jpg"), QSize(1600, 1200));
        cache().loadForBox(file, kFit);
        QVERIFY(cache().finishWrites());
        QCOMPARE(cache().counts().written, 1);
        const QString path = entry(QStringLiteral("normal"), file);
        QCOMPARE(filesUnder(thumbnails()),
                 QStringList {QStringLiteral("normal/") + QFileInfo(path).fileName()});
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(thumbnails()), 0700);
        QCOMPARE(modeOf(thumbnails() + QStringLiteral("/normal")), 0700);
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage thumb = reader.read();
        QCOMPARE(thumb.size(), QSize(128, 96));
        QCOMPARE(thumb.text(QStringLiteral("Thumb::URI")), QString::fromLatin1(fileUri(file)));
        QCOMPARE(thumb.text(QStringLiteral("Thumb::MTime")), QString::number(mtimeSeconds(file)));
        QCOMPARE(thumb.text(QStringLiteral("Thumb::Size")),
                 QString::number(QFileInfo(file).size()));
        QCOMPARE(thumb.text(QStringLiteral("Thumb::Image::Width")), QStringLiteral("1600"));
        QCOMPARE(thumb.text(QStringLiteral("Thumb::Image::Height")), QStringLiteral("1200"));
        QVERIFY(thumb.text(QStringLiteral("Software"))
                    .startsWith(QStringLiteral("Tavrin Pictor View")));
        QVERIFY(fixtures::sameColor(thumb.pixelColor(64, 48), kFileColor, 8));
    }

    void entriesWrittenBehindAreTheInlineOnes()
    {
        // The writer behind the loads writes the very bytes a decode writing its own entry
        // does, a whole PNG that Qt's reader reads, and a next process finds every one; the
        // load's pictures are the same either way.
        QStringList files;
        for (int i = 0; i < 6; ++i)
            files.append(
                fixtures::writeImage(m_files + QStringLiteral("/b%1.jpg").arg(i),
                                     photoLike(i % 3 ? QSize(1600, 1200) : QSize(1200, 1600), i)));
        auto loadAll = [&] {
            QList<QImage> shown;
            for (const QString &f : files)
                shown.append(cache().loadForBox(f, kFit).image());
            return shown;
        };
        auto entries = [&] {
            QList<QByteArray> bytes;
            for (const QString &f : files) {
                QFile e(entry(QStringLiteral("normal"), f));
                bytes.append(e.open(QIODevice::ReadOnly) ? e.readAll() : QByteArray());
            }
            return bytes;
        };
        cache().setWriteBehindBytes(0);
        const QList<QImage> inlineShown = loadAll();
        QCOMPARE(cache().waitingWrites(), 0); // written by the decodes themselves
        QCOMPARE(cache().counts().written, files.size());
        const QList<QByteArray> inlineEntries = entries();
        QVERIFY(QDir(thumbnails()).removeRecursively());

        newProcess();
        cache().setWriteBehindBytes(ThumbCache::kWriteBehindBytes);
        const QList<QImage> behindShown = loadAll();
        // Written by the writer's thread alone: nothing here writes them.
        QTRY_COMPARE_WITH_TIMEOUT(cache().waitingWrites(), 0, 60000);
        QCOMPARE(cache().counts().written, files.size());
        QCOMPARE(entries(), inlineEntries);
        QCOMPARE(behindShown, inlineShown);
        for (int i = 0; i < files.size(); ++i) {
            QImageReader reader(entry(QStringLiteral("normal"), files[i]), "png");
            const QImage read = reader.read();
            QVERIFY2(!read.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(qMax(read.width(), read.height()), 128);
            QCOMPARE(modeOf(entry(QStringLiteral("normal"), files[i])), 0600);
        }
        QCOMPARE(filesUnder(thumbnails()).size(), files.size()); // no temporary left

        newProcess();
        QCOMPARE(loadAll(), inlineShown);
        QCOMPARE(cache().counts().diskHits, files.size());
        QCOMPARE(cache().counts().decodes, 0);
    }

    void theEntryOfATaggedPictureIsSrgb()
    {
        // The standard's entries are sRGB: a photo in Adobe RGB with its profile is stored
        // converted, within a few levels of the entry of the sRGB picture it was made from.
        QImage picture = photoLike(QSize(1600, 1200), 3);
        picture.setColorSpace(QColorSpace::SRgb);
        const QImage adobe = picture.convertedToColorSpace(QColorSpace::AdobeRgb);
        const QString original =
            fixtures::writeImage(m_files + QStringLiteral("/srgb.jpg"), picture);
        QString tagged = m_files + QStringLiteral("/adobe.jpg");
        QVERIFY(QImageWriter(tagged, "jpeg").write(adobe)); // Qt embeds the profile
        QVERIFY(QImageReader(tagged).read().colorSpace() == QColorSpace(QColorSpace::AdobeRgb));
        cache().loadForBox(original, kFit);
        cache().loadForBox(tagged, kFit);
        QVERIFY(cache().finishWrites());
        QCOMPARE(cache().counts().written, 2);
        const QImage want = QImageReader(entry(QStringLiteral("normal"), original)).read();
        const QImage got = QImageReader(entry(QStringLiteral("normal"), tagged)).read();
        QCOMPARE(got.size(), QSize(128, 96));
        auto meanDifference = [](const QImage &a, const QImage &b) {
            qint64 sum = 0;
            for (int y = 0; y < a.height(); ++y) {
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                        + std::abs(qBlue(p) - qBlue(q));
                }
            }
            return double(sum) / (3.0 * a.width() * a.height());
        };
        const double difference = meanDifference(got, want);
        QVERIFY2(difference <= 3, qPrintable(QString::number(difference)));
        // Unconverted, the entry would be far off.
        const QImage stored =
            adobe.scaled(got.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY(meanDifference(stored, want) > 4);
    }

    void writtenOnlyFromEnoughPixels_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("written");
        QTest::newRow("PNG 300x200") << QSize(300, 200) << "png" << true;
        QTest::newRow("PNG 128x40") << QSize(128, 40) << "png" << true;
        QTest::newRow("PNG 127x127") << QSize(127, 127) << "png" << false;
        QTest::newRow("small PNG") << QSize(40, 30) << "png" << false;
        QTest::newRow("JPEG 1600x1200") << QSize(1600, 1200) << "jpg" << true;
        // Reduced by 8 both for the box and for 128 x 96 pixels.
        QTest::newRow("JPEG 1024x768") << QSize(1024, 768) << "jpg" << true;
        QTest::newRow("JPEG 768x1024") << QSize(768, 1024) << "jpg" << true;
        // Reduced by 8 for the box, its decode has fewer than 128 pixels: 128 would take a
        // decode reduced by 4, twice the work.
        QTest::newRow("JPEG 1016x762") << QSize(1016, 762) << "jpg" << false;
        QTest::newRow("JPEG 800x600") << QSize(800, 600) << "jpg" << false;
        // Reduced by 4 for the box and by 2 for 128 pixels; by 2 for both.
        QTest::newRow("JPEG 500x375") << QSize(500, 375) << "jpg" << false;
        QTest::newRow("JPEG 260x200") << QSize(260, 200) << "jpg" << true;
        QTest::newRow("progressive JPEG 1600x1200")
            << QSize(1600, 1200) << "jpg-progressive" << true;
        // Reduced to the box it is read from its DC scans alone; at 128 pixels it is not.
        QTest::newRow("progressive JPEG 800x600") << QSize(800, 600) << "jpg-progressive" << false;
    }

    void writtenOnlyFromEnoughPixels()
    {
        // A thumbnail is written from the decode's own pixels, so only for a picture of at least
        // 128 pixels on its long side; the window gets no more pixels than it draws.
        QFETCH(QSize, size);
        QFETCH(QString, kind);
        QFETCH(bool, written);
        const QString file = fixtures::writePicture(m_files + QStringLiteral("/e.") + kind.left(3),
                                                    size, kFileColor, kind);
        const Picture p = cache().loadForBox(file, kFit);
        QCOMPARE(p.size(), size);
        QCOMPARE(p.image().size(), ThumbCache::drawnSize(size, kFit));
        QVERIFY(cache().finishWrites());
        QCOMPARE(cache().counts().written, written ? 1 : 0);
        QCOMPARE(QFileInfo::exists(entry(QStringLiteral("normal"), file)), written);
    }

    void aSecondVisitComesFromTheDisk_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("kind");
        QTest::newRow("JPEG 1600x1200") << QSize(1600, 1200) << "jpg";
        QTest::newRow("progressive JPEG 2400x1800") << QSize(2400, 1800) << "jpg-progressive";
        QTest::newRow("PNG 500x700") << QSize(500, 700) << "png";
        QTest::newRow("BMP 1000x300") << QSize(1000, 300) << "bmp";
        QTest::newRow("PNG with alpha 640x480") << QSize(640, 480) << "png-alpha";
    }

    void aSecondVisitComesFromTheDisk()
    {
        // In a new process the thumbnail written by the first is used: no decode, the same
        // natural size, exactly the pixels the first process had, and close to what a decode
        // without the disk cache gives.
        QFETCH(QSize, size);
        QFETCH(QString, kind);
        QImage image = photoLike(size, 3);
        if (kind == QLatin1String("png-alpha")) {
            // Opaque at the top, clear at the bottom.
            image = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                const int a = 255 - 255 * y / (image.height() - 1);
                for (int x = 0; x < image.width(); ++x)
                    line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), a);
            }
            kind = QStringLiteral("png");
        }
        const QString file =
            fixtures::writeImage(m_files + QStringLiteral("/s.") + kind.left(3), image, kind);
        const Picture first = cache().loadForBox(file, kFit);
        newProcess();
        const Picture cached = cache().loadForBox(file, kFit);
        QCOMPARE(cache().counts().decodes, 0);
        QCOMPARE(cache().counts().diskHits, 1);
        QCOMPARE(cached.size(), size);
        QCOMPARE(cached.image().size(), ThumbCache::drawnSize(size, kFit));
        QVERIFY(cached.image().convertToFormat(QImage::Format_RGB32)
                == first.image().convertToFormat(QImage::Format_RGB32));
        // Without the disk cache the box's pixels come from the decode directly.
        qputenv(ThumbCache::kSwitchVariable, "off");
        newProcess();
        const Picture direct = cache().loadForBox(file, kFit);
        const QImage directDrawn = direct.image().scaled(
            cached.image().size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const Difference d = difference(cached.image(), directDrawn);
        qInfo("from the disk cache against a direct decode: largest %d, mean %.2f", d.largest,
              d.mean);
        QVERIFY2(d.largest <= 6 && d.mean <= 1.0,
                 qPrintable(QStringLiteral("largest %1, mean %2").arg(d.largest).arg(d.mean)));
    }

    void theBoxsPixelsAreShownAgain_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("fit"); // the box at the screen's scale
        const QSize scale15(99, 99), scale2(132, 132);
        QTest::newRow("JPEG 1600x1200") << QSize(1600, 1200) << "jpg" << kFit;
        QTest::newRow("JPEG 1200x1600") << QSize(1200, 1600) << "jpg" << kFit;
        QTest::newRow("JPEG 1600x1200 at scale 1.5") << QSize(1600, 1200) << "jpg" << scale15;
        QTest::newRow("JPEG 2400x1800 at scale 2") << QSize(2400, 1800) << "jpg" << scale2;
        QTest::newRow("JPEG 6000x400") << QSize(6000, 400) << "jpg" << kFit;
        QTest::newRow("progressive JPEG 2400x1800")
            << QSize(2400, 1800) << "jpg-progressive" << kFit;
        QTest::newRow("PNG 500x700") << QSize(500, 700) << "png" << kFit;
        QTest::newRow("PNG 300x2000 at scale 2") << QSize(300, 2000) << "png" << scale2;
        QTest::newRow("BMP 1000x300") << QSize(1000, 300) << "bmp" << kFit;
        QTest::newRow("PNG with alpha 640x480") << QSize(640, 480) << "png-alpha" << kFit;
        QTest::newRow("PNG with alpha 640x480 at scale 2")
            << QSize(640, 480) << "png-alpha" << scale2;
    }

    void theBoxsPixelsAreShownAgain()
    {
        // A first visit stores the pixels it draws for the box with the thumbnail; the next
        // process with the same box takes them from the entry's head, scales nothing, and
        // shows exactly what the first visit and a re-list showed, which is also exactly what
        // the standard's 128 pixels alone give (the entry without those pixels, as before).
        QFETCH(QSize, size);
        QFETCH(QString, kind);
        QFETCH(QSize, fit);
        QImage image = photoLike(size, 5);
        if (kind == QLatin1String("png-alpha")) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]),
                                    255 * x / (image.width() - 1));
            }
            kind = QStringLiteral("png");
        }
        const QString file =
            fixtures::writeImage(m_files + QStringLiteral("/x.") + kind.left(3), image, kind);
        const QString thumb =
            entry(fit.width() > 128 ? QStringLiteral("large") : QStringLiteral("normal"), file);
        const ThumbLook look {QColor(240, 240, 240), QColor(255, 255, 255), fit.width() / 66.0};

        const Picture first = cache().loadForBox(file, fit);
        QVERIFY(cache().finishWrites());
        QCOMPARE(cache().counts().written, 1);
        const Picture relisted = cache().loadForBox(file, fit);
        QCOMPARE(cache().counts().memoryHits, 1);
        newProcess();
        const Picture boxed = cache().loadForBox(file, fit);
        QCOMPARE(cache().counts().decodes, 0);
        QCOMPARE(cache().counts().boxHits, 1);
        // The standard's thumbnail alone.
        QVERIFY(removePngChunk(thumb, kBoxChunk));
        newProcess();
        const Picture scaled = cache().loadForBox(file, fit);
        QCOMPARE(cache().counts().decodes, 0);
        QCOMPARE(cache().counts().diskHits, 1);
        QCOMPARE(cache().counts().boxHits, 0);

        QCOMPARE(first.image().size(), ThumbCache::drawnSize(size, fit));
        const QImage drawn = createThumbPic(first, look).image();
        for (const Picture *p : {&relisted, &boxed, &scaled}) {
            QCOMPARE(p->size(), size);
            QCOMPARE(p->image().format(), first.image().format());
            QVERIFY(p->image() == first.image());
            QVERIFY(createThumbPic(*p, look).image() == drawn);
        }
    }

    void anEntryWithoutTheBoxsPixelsIsReadAsBefore_data()
    {
        QTest::addColumn<QString>("what");
        for (const char *what : {"another box", "the box's pixels damaged", "the file grown",
                                 "the standard's pixels cut off"})
            QTest::newRow(what) << what;
    }

    void anEntryWithoutTheBoxsPixelsIsReadAsBefore()
    {
        // The box's pixels are taken only when they are whole and for this very box; else the
        // entry is read as any other, and the window draws what the standard's thumbnail gives
        // (or, when that is broken too, what the decode gives).
        QFETCH(QString, what);
        const QString file = photo(QStringLiteral("o.jpg"), QSize(1600, 1200));
        const QString thumb = entry(QStringLiteral("normal"), file);
        QSize fit = kFit;
        cache().loadForBox(file, fit);
        QVERIFY(cache().finishWrites());
        QFile f(thumb);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray written = f.readAll();
        f.close();
        const qsizetype box = pngChunkAt(written, kBoxChunk);
        QVERIFY(box > 0);
        // What the standard's thumbnail alone gives for the box.
        if (what == QLatin1String("another box"))
            fit = QSize(99, 99);
        QVERIFY(removePngChunk(thumb, kBoxChunk));
        newProcess();
        const Picture plain = cache().loadForBox(file, fit);
        QCOMPARE(cache().counts().diskHits, 1);

        QByteArray bytes = written;
        bool fromEntry = true;
        if (what == QLatin1String("the box's pixels damaged")) {
            bytes[box + 8 + 40] = char(bytes[box + 8 + 40] ^ 0x01);
        } else if (what == QLatin1String("the file grown")) {
            bytes.append(QByteArray(12, '\0'));
            fromEntry = false;
        } else if (what == QLatin1String("the standard's pixels cut off")) {
            bytes.remove(bytes.size() - 100, 88);
            fromEntry = false;
        }
        fixtures::writeBytes(thumb, bytes);
        ::chmod(toNative(thumb).constData(), 0600);
        newProcess();
        const Picture p = cache().loadForBox(file, fit);
        QCOMPARE(cache().counts().boxHits, 0);
        QCOMPARE(cache().counts().diskHits, fromEntry ? 1 : 0);
        QCOMPARE(cache().counts().decodes, fromEntry ? 0 : 1);
        if (fromEntry)
            QVERIFY(p.image() == plain.image());
        QCOMPARE(p.size(), QSize(1600, 1200));
    }

    void thumbnailsFromTheDiskAreTheirOwn_data()
    {
        QTest::addColumn<QSize>("fit");
        QTest::newRow("scaled to the box") << kFit;
        QTest::newRow("the entry's own size") << QSize(128, 128);
    }

    void thumbnailsFromTheDiskAreTheirOwn()
    {
        // What a thumbnail from the disk hands on and keeps, scaled or of the entry's own size,
        // is its own: it stays as it was when the next entries are read (a reader that reused
        // its memory between entries would change it).
        QFETCH(QSize, fit);
        QStringList files;
        QList<QImage> firsts;
        for (int i = 0; i < 3; ++i) {
            files << fixtures::writeImage(m_files + QStringLiteral("/own%1.png").arg(i),
                                          photoLike(QSize(1000, 1000), 20 + i), "png");
            firsts << cache()
                          .loadForBox(files.last(), fit)
                          .image()
                          .convertToFormat(QImage::Format_RGB32);
        }
        QVERIFY(firsts[0] != firsts[1]);
        newProcess();
        QList<Picture> cached;
        for (const QString &file : files)
            cached << cache().loadForBox(file, fit);
        QCOMPARE(cache().counts().diskHits, 3);
        for (qsizetype i = 0; i < files.size(); ++i) {
            QCOMPARE(cached[i].image().size(), ThumbCache::drawnSize(QSize(1000, 1000), fit));
            QVERIFY(cached[i].image().convertToFormat(QImage::Format_RGB32) == firsts[i]);
            // And as the process keeps it.
            QVERIFY(cache().loadForBox(files[i], fit).image().convertToFormat(QImage::Format_RGB32)
                    == firsts[i]);
        }
        QCOMPARE(cache().counts().memoryHits, 3);
    }

    void aScaledScreenUsesTheLargeSize()
    {
        // With a box larger than 128 pixels (a screen scaled by 2) the large thumbnail is the
        // one written, and read back in the next process.
        const QSize fit(132, 132);
        const QString file = photo(QStringLiteral("l.jpg"), QSize(2400, 1800));
        const Picture first = cache().loadForBox(file, fit);
        QVERIFY(cache().finishWrites());
        QCOMPARE(QImageReader(entry(QStringLiteral("large"), file)).size(), QSize(256, 192));
        QVERIFY(!QFileInfo::exists(entry(QStringLiteral("normal"), file)));
        newProcess();
        const Picture again = cache().loadForBox(file, fit);
        QCOMPARE(cache().counts().diskHits, 1);
        QCOMPARE(again.image().size(), QSize(132, 98));
        QVERIFY(again.image() == first.image());
    }

    void aNameThatIsNotUtf8()
    {
        // A file whose name is not UTF-8 has its thumbnail under the URI of its own bytes.
        const QString plain = photo(QStringLiteral("plain.jpg"));
        const QByteArray native = QFile::encodeName(m_files) + "/caf\xe9.jpg";
        QCOMPARE(::rename(QFile::encodeName(plain).constData(), native.constData()), 0);
        // QTemporaryDir cannot remove a name that is not UTF-8.
        const auto remove = qScopeGuard([&] { ::unlink(native.constData()); });
        const QString file = fromNative(native);
        cache().loadForBox(file, kFit);
        QVERIFY(cache().finishWrites());
        const QByteArray uri = fileUri(file);
        QVERIFY(uri.endsWith("/caf%E9.jpg"));
        QVERIFY(QFileInfo::exists(thumbnails() + QStringLiteral("/normal/")
                                  + ThumbCache::entryName(uri)));
        newProcess();
        cache().loadForBox(file, kFit);
        QCOMPARE(cache().counts().diskHits, 1);
    }

    void othersThumbnailsAreUsed_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("imageSize");
        QTest::addColumn<QString>("fileSize");
        QTest::newRow("normal") << "normal" << QSize(128, 96) << true << "";
        QTest::newRow("normal, with the file's size") << "normal" << QSize(128, 96) << true << "*";
        QTest::newRow("normal, size from the file's header")
            << "normal" << QSize(128, 96) << false << "";
        QTest::newRow("normal, rounded the other way") << "normal" << QSize(128, 97) << true << "";
        QTest::newRow("large") << "large" << QSize(256, 192) << true << "";
        QTest::newRow("large, size from the file's header")
            << "large" << QSize(256, 192) << false << "";
    }

    void othersThumbnailsAreUsed()
    {
        // A thumbnail another program wrote with the standard's fields, at 128 or 256 pixels,
        // stands in for the decode.
        QFETCH(QString, folder);
        QFETCH(QSize, size);
        QFETCH(bool, imageSize);
        QFETCH(QString, fileSize);
        const QString file = photo(QStringLiteral("o.jpg"));
        Foreign f;
        f.size = size;
        f.imageSize = imageSize;
        if (fileSize == QLatin1String("*"))
            f.fileSize = QString::number(QFileInfo(file).size());
        writeForeign(entry(folder, file), file, f);
        const Picture p = cache().loadForBox(file, kFit);
        QCOMPARE(cache().counts().decodes, 0);
        QCOMPARE(p.size(), QSize(1600, 1200));
        QCOMPARE(p.image().size(), QSize(66, 50));
        QVERIFY(fixtures::sameColor(middleColor(p), kEntryColor, 2));
        QCOMPARE(cache().counts().written, 0);
    }

    void staleOrWrongEntriesAreNotUsed_data()
    {
        QTest::addColumn<QString>("what");
        for (const char *what : {"another file's URI", "no URI", "an older time", "no time",
                                 "a time that is no number", "another size",
                                 "too small for the box", "another shape", "larger than the file"})
            QTest::newRow(what) << what;
    }

    void staleOrWrongEntriesAreNotUsed()
    {
        // An entry whose fields do not describe the file as it is now, or whose pixels cannot
        // be the file's thumbnail, is passed over and the file decoded (and its entry made new).
        QFETCH(QString, what);
        const QString file = photo(QStringLiteral("x.jpg"));
        Foreign f;
        if (what == QLatin1String("another file's URI"))
            f.uri = QString::fromLatin1(fileUri(m_files + QStringLiteral("/y.jpg")));
        else if (what == QLatin1String("no URI"))
            f.uri = QString();
        else if (what == QLatin1String("an older time"))
            f.mtime = QString::number(mtimeSeconds(file) - 1);
        else if (what == QLatin1String("no time"))
            f.mtime = QString();
        else if (what == QLatin1String("a time that is no number"))
            f.mtime = QStringLiteral("yesterday");
        else if (what == QLatin1String("another size"))
            f.fileSize = QString::number(QFileInfo(file).size() + 1);
        else if (what == QLatin1String("too small for the box"))
            f.size = QSize(60, 45);
        else if (what == QLatin1String("another shape"))
            f.size = QSize(128, 128);
        else if (what == QLatin1String("larger than the file")) {
            // The file, as its header says, is smaller than its thumbnail.
            photo(QStringLiteral("x.jpg"), QSize(100, 75));
            f.imageSize = false;
        }
        writeForeign(entry(QStringLiteral("normal"), file), file, f);
        const Picture p = cache().loadForBox(file, kFit);
        QCOMPARE(cache().counts().decodes, 1);
        QVERIFY(fixtures::sameColor(middleColor(p), kFileColor, 8));
    }

    void entriesOfOurOlderColourRulesAreMadeAgain_data()
    {
        QTest::addColumn<QString>("software");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("madeAgain");
        const QString ours = QStringLiteral("Tavrin Pictor View 1.0.0");
        QTest::newRow("ours, from before the rules") << ours << QString() << true;
        QTest::newRow("ours, older rules") << ours << QStringLiteral("0") << true;
        QTest::newRow("ours, rules no number") << ours << QStringLiteral("one") << true;
        QTest::newRow("ours, these rules") << ours << QStringLiteral("1") << false;
        QTest::newRow("ours, later rules") << ours << QStringLiteral("7") << false;
        QTest::newRow("another program's")
            << QStringLiteral("Another Viewer 2.1") << QString() << false;
        QTest::newRow("a program named like ours")
            << QStringLiteral("Tavrin Pictor Viewer 3") << QString() << false;
    }

    void entriesOfOurOlderColourRulesAreMadeAgain()
    {
        // An entry this program wrote before photos' colours were converted as they are now
        // shows them as they were shown then: it is made again, once. Other programs' entries
        // are sRGB by the standard, and taken.
        QFETCH(QString, software);
        QFETCH(QString, rules);
        QFETCH(bool, madeAgain);
        const QString file = photo(QStringLiteral("x.jpg"));
        Foreign f;
        f.software = software;
        f.colourRules = rules;
        writeForeign(entry(QStringLiteral("normal"), file), file, f);
        const Picture p = cache().loadForBox(file, kFit);
        QCOMPARE(cache().counts().decodes, madeAgain ? 1 : 0);
        QVERIFY(fixtures::sameColor(middleColor(p), madeAgain ? kFileColor : kEntryColor, 8));
        if (!madeAgain)
            return;
        // Made again under these rules, the next process takes it.
        QVERIFY(cache().finishWrites());
        newProcess();
        const Picture again = cache().loadForBox(file, kFit);
        QCOMPARE(cache().counts().decodes, 0);
        QVERIFY(fixtures::sameColor(middleColor(again), kFileColor, 8));
    }

    void badEntriesAreIgnored_data()
    {
        QTest::addColumn<QString>("what");
        for (const char *what :
             {"not a PNG", "cut off", "empty", "damaged pixels", "huge", "a large one in normal",
              "a link", "a folder", "a FIFO", "over a megabyte"})
            QTest::newRow(what) << what;
    }

    void badEntriesAreIgnored()
    {
        // Whatever lies in the cache under the file's name, a bad entry never stops the load
        // nor shows in it: the picture is decoded as usual.
        QFETCH(QString, what);
        const QString file = photo(QStringLiteral("b.jpg"));
        const QString thumb = entry(QStringLiteral("normal"), file);
        writeForeign(thumb, file); // a good one first, spoilt below
        QFile f(thumb);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray good = f.readAll();
        f.close();
        QByteArray bytes = good;
        bool asBytes = true;
        if (what == QLatin1String("not a PNG")) {
            bytes = fixtures::solidPictureBytes(QStringLiteral("jpg"), QSize(128, 96), kEntryColor);
        } else if (what == QLatin1String("cut off")) {
            bytes = good.left(good.size() * 2 / 3);
        } else if (what == QLatin1String("empty")) {
            bytes.clear();
        } else if (what == QLatin1String("damaged pixels")) {
            const qsizetype idat = good.indexOf("IDAT");
            QVERIFY(idat > 0);
            for (qsizetype i = idat + 8; i < idat + 60; ++i)
                bytes[i] = char(0x5a ^ bytes[i]);
        } else if (what == QLatin1String("huge")) {
            // A header that announces 60000 x 60000 pixels.
            const qsizetype ihdr = good.indexOf("IHDR");
            bytes[ihdr + 4] = 0, bytes[ihdr + 5] = 0, bytes[ihdr + 6] = char(0xea),
                         bytes[ihdr + 7] = 0x60;
            bytes[ihdr + 8] = 0, bytes[ihdr + 9] = 0, bytes[ihdr + 10] = char(0xea),
                         bytes[ihdr + 11] = 0x60;
        } else if (what == QLatin1String("a large one in normal")) {
            Foreign big;
            big.size = QSize(256, 192);
            writeForeign(thumb, file, big);
            asBytes = false;
        } else if (what == QLatin1String("over a megabyte")) {
            bytes.insert(good.size() - 12, QByteArray(1100000, 'x'));
        } else {
            QVERIFY(QFile::remove(thumb));
            asBytes = false;
            if (what == QLatin1String("a link")) {
                const QString target = m_dir->filePath(QStringLiteral("elsewhere.png"));
                fixtures::writeBytes(target, good);
                QVERIFY(QFile::link(target, thumb));
            } else if (what == QLatin1String("a folder")) {
                QVERIFY(QDir().mkpath(thumb));
            } else {
                fixtures::makeFifo(thumb);
            }
        }
        if (asBytes) {
            fixtures::writeBytes(thumb, bytes);
            ::chmod(toNative(thumb).constData(), 0600);
        }
        const Picture p = cache().loadForBox(file, kFit);
        QCOMPARE(cache().counts().decodes, 1);
        QCOMPARE(cache().counts().diskHits, 0);
        QVERIFY(fixtures::sameColor(middleColor(p), kFileColor, 8));
    }

    void anyDamageToAnEntryIsSafe()
    {
        // Whatever an entry's bytes are damaged into (bytes changed, chunks cut or lengthened,
        // the file cut short), a load gives the file's picture: from the entry when it still
        // holds, else decoded. 300 damaged entries, the same ones every run.
        const QString file = photo(QStringLiteral("d.jpg"));
        const QString thumb = entry(QStringLiteral("normal"), file);
        writeForeign(thumb, file);
        QFile f(thumb);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray good = f.readAll();
        f.close();
        QRandomGenerator random(17);
        int fromEntry = 0;
        // libpng's complaints about each damaged chunk would fill the log.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio=false"));
        const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes = good;
            const int damages = 1 + int(random.bounded(4));
            for (int k = 0; k < damages && !bytes.isEmpty(); ++k) {
                const qsizetype at = qsizetype(random.bounded(quint32(bytes.size())));
                switch (random.bounded(4)) {
                case 0:
                    bytes[at] = char(random.bounded(256));
                    break;
                case 1:
                    bytes.truncate(at);
                    break;
                case 2:
                    bytes.insert(
                        at, QByteArray(int(random.bounded(64)) + 1, char(random.bounded(256))));
                    break;
                default:
                    bytes.remove(at, qMin<qsizetype>(random.bounded(64) + 1, bytes.size() - at));
                    break;
                }
            }
            fixtures::writeBytes(thumb, bytes);
            newProcess();
            const Picture p = cache().loadForBox(file, kFit);
            QCOMPARE(p.size(), QSize(1600, 1200));
            const QColor c = middleColor(p);
            const bool entryColor = fixtures::sameColor(c, kEntryColor, 8);
            QVERIFY2(entryColor || fixtures::sameColor(c, kFileColor, 8),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(c.name())));
            fromEntry += entryColor ? 1 : 0;
        }
        qInfo("%d of 300 damaged entries still held", fromEntry);
    }

    void aFileThatCannotBeDecodedGetsAFailureEntry()
    {
        // A file that does not decode leaves a failure entry in the program's own folder, and
        // is not decoded again in the next process until it changes.
        const QString bad =
            fixtures::writeCorrupt(m_files + QStringLiteral("/bad.jpg"), QSize(800, 600), Qt::red);
        QVERIFY_THROWS_EXCEPTION(PlatformError, cache().loadForBox(bad, kFit));
        QVERIFY(cache().finishWrites());
        QCOMPARE(cache().counts().failWritten, 1);
        const QString fail = failEntry(bad);
        QCOMPARE(modeOf(fail), 0600);
        QCOMPARE(modeOf(thumbnails() + QStringLiteral("/fail")), 0700);
        const QImage entryImage(fail);
        QCOMPARE(entryImage.text(QStringLiteral("Thumb::URI")), QString::fromLatin1(fileUri(bad)));
        QCOMPARE(entryImage.text(QStringLiteral("Thumb::MTime")),
                 QString::number(mtimeSeconds(bad)));
        newProcess();
        QVERIFY_THROWS_EXCEPTION(PlatformError, cache().loadForBox(bad, kFit));
        QCOMPARE(cache().counts().decodes, 0);
        QCOMPARE(cache().counts().failHits, 1);
        // Mended, it is decoded.
        fixtures::writePicture(bad, QSize(800, 600), kFileColor);
        newProcess();
        QVERIFY(fixtures::sameColor(middleColor(cache().loadForBox(bad, kFit)), kFileColor, 8));
        QCOMPARE(cache().counts().decodes, 1);
    }

    void missingEntriesInExistingFoldersAreDecoded()
    {
        // The first visit's ordinary case once the cache's folders exist: neither the
        // thumbnail nor the failure entry is there. The picture is decoded as usual, nothing is
        // counted as found, and its entry is written and read back by Qt's own PNG reader;
        // the next process finds it.
        const QString bad =
            fixtures::writeCorrupt(m_files + QStringLiteral("/bad.jpg"), QSize(800, 600), Qt::red);
        QVERIFY_THROWS_EXCEPTION(PlatformError, cache().loadForBox(bad, kFit));
        cache().loadForBox(photo(QStringLiteral("first.jpg"), QSize(1600, 1200)), kFit);
        QVERIFY(cache().finishWrites());
        QCOMPARE(cache().counts().written, 1);
        QCOMPARE(cache().counts().failWritten, 1);
        newProcess();
        const QString file = photo(QStringLiteral("new.jpg"), QSize(900, 1200));
        QVERIFY(!QFileInfo::exists(entry(QStringLiteral("normal"), file)));
        QVERIFY(!QFileInfo::exists(failEntry(file)));
        const Picture p = cache().loadForBox(file, kFit);
        QCOMPARE(p.size(), QSize(900, 1200));
        QVERIFY(fixtures::sameColor(middleColor(p), kFileColor, 8));
        QCOMPARE(cache().counts().decodes, 1);
        QCOMPARE(cache().counts().diskHits, 0);
        QCOMPARE(cache().counts().failHits, 0);
        QVERIFY(cache().finishWrites());
        QCOMPARE(cache().counts().written, 1);
        QImageReader reader(entry(QStringLiteral("normal"), file));
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage thumb = reader.read();
        QCOMPARE(thumb.size(), QSize(96, 128));
        QCOMPARE(thumb.text(QStringLiteral("Thumb::URI")), QString::fromLatin1(fileUri(file)));
        QVERIFY(fixtures::sameColor(thumb.pixelColor(48, 64), kFileColor, 8));
        newProcess();
        cache().loadForBox(file, kFit);
        QCOMPARE(cache().counts().decodes, 0);
        QCOMPARE(cache().counts().boxHits, 1);
    }

    void aMemoryFailureIsNotRemembered()
    {
        // A picture the decode budget refuses (it would take more memory than a thumbnail's
        // decode may) failed for memory, not for what the file holds: no failure entry, and it
        // is tried again, in this process too. A file that cannot be decoded beside it still
        // gets its entry.
        const QString huge = fixtures::writeBytes(m_files + QStringLiteral("/huge.png"),
                                                  hostile::pngDeclaring(QSize(40000, 40000)));
        const QString bad =
            fixtures::writeCorrupt(m_files + QStringLiteral("/bad.png"), QSize(300, 200), Qt::red);
        try {
            cache().loadForBox(huge, kFit);
            QFAIL("a picture past the budget decoded");
        } catch (const PlatformError &e) {
            QCOMPARE(e.code(), ENOMEM);
        }
        QVERIFY_THROWS_EXCEPTION(PlatformError, cache().loadForBox(huge, kFit));
        QCOMPARE(cache().counts().decodes, 2);
        QCOMPARE(cache().counts().failWritten, 0);
        QCOMPARE(filesUnder(thumbnails() + QStringLiteral("/fail")), QStringList());

        QVERIFY_THROWS_EXCEPTION(PlatformError, cache().loadForBox(bad, kFit));
        QVERIFY(cache().finishWrites());
        QCOMPARE(cache().counts().failWritten, 1);
        QCOMPARE(filesUnder(thumbnails() + QStringLiteral("/fail")),
                 QStringList {QStringLiteral("%1/%2").arg(ThumbCache::failFolderName(),
                                                          QFileInfo(failEntry(bad)).fileName())});
        newProcess();
        QVERIFY_THROWS_EXCEPTION(PlatformError, cache().loadForBox(huge, kFit));
        QCOMPARE(cache().counts().decodes, 1);
        QCOMPARE(cache().counts().failHits, 0);
    }

    void aMissingFileLeavesNoEntry()
    {
        // A file that is not there is no fault of its contents: nothing is remembered of it.
        const QString missing = m_files + QStringLiteral("/gone.jpg");
        QVERIFY_THROWS_EXCEPTION(PlatformError, cache().loadForBox(missing, kFit));
        QCOMPARE(cache().counts().failWritten, 0);
        QCOMPARE(filesUnder(m_cacheHome), QStringList());
    }

    void cacheFoldersOthersCouldTouchAreNotUsed_data()
    {
        QTest::addColumn<QString>("folder"); // under thumbnails/, "" for thumbnails/ itself
        QTest::addColumn<QString>("what");
        for (const char *folder : {"", "normal"}) {
            QTest::addRow("%s owned by another user", *folder ? folder : "thumbnails")
                << folder << "owner";
            QTest::addRow("%s open to all", *folder ? folder : "thumbnails") << folder << "0777";
            QTest::addRow("%s readable by the group", *folder ? folder : "thumbnails")
                << folder << "0750";
        }
    }

    void cacheFoldersOthersCouldTouchAreNotUsed()
    {
        // A cache folder that another user owns or others may open is neither read nor
        // written: its entries could have been planted, and what is written there is seen.
        QFETCH(QString, folder);
        QFETCH(QString, what);
        const QString file = photo(QStringLiteral("p.jpg"));
        writeForeign(entry(QStringLiteral("normal"), file), file);
        QCOMPARE(::chmod(toNative(thumbnails()).constData(), 0700), 0);
        QCOMPARE(::chmod(toNative(thumbnails() + QStringLiteral("/normal")).constData(), 0700), 0);
        const QString target =
            folder.isEmpty() ? thumbnails() : thumbnails() + QLatin1Char('/') + folder;
        if (what == QLatin1String("owner")) {
            if (::chown(toNative(target).constData(), 4242, 4242) != 0)
                QSKIP("only root can give a folder to another user");
        } else {
            QCOMPARE(::chmod(toNative(target).constData(), what.toUInt(nullptr, 8)), 0);
        }
        const QStringList before = filesUnder(thumbnails());
        const QString other = photo(QStringLiteral("q.jpg"));
        QVERIFY(fixtures::sameColor(middleColor(cache().loadForBox(file, kFit)), kFileColor, 8));
        cache().loadForBox(other, kFit);
        QCOMPARE(cache().counts().decodes, 2);
        QCOMPARE(cache().counts().written, 0);
        QCOMPARE(filesUnder(thumbnails()), before);
    }

    void anUnusableCacheIsNoCache_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("thumbnails is a file") << "root file";
        QTest::newRow("normal is a file") << "normal file";
        QTest::newRow("the cache home is a file") << "home file";
        QTest::newRow("the disk is full") << "full";
        QTest::newRow("normal may not be written") << "read-only";
    }

    void anUnusableCacheIsNoCache()
    {
        // A cache that cannot be written is no cache: every picture loads as usual, nothing
        // half-written is left, and after the first failure nothing more is tried.
        QFETCH(QString, what);
        QStringList files;
        for (int i = 0; i < 3; ++i)
            files.append(photo(QStringLiteral("u%1.jpg").arg(i)));
        if (what == QLatin1String("root file")) {
            QVERIFY(QDir().mkpath(m_cacheHome));
            fixtures::writeBytes(thumbnails(), "not a folder");
        } else if (what == QLatin1String("normal file")) {
            QVERIFY(QDir().mkpath(thumbnails()));
            QCOMPARE(::chmod(toNative(thumbnails()).constData(), 0700), 0);
            fixtures::writeBytes(thumbnails() + QStringLiteral("/normal"), "not a folder");
        } else if (what == QLatin1String("home file")) {
            fixtures::writeBytes(m_cacheHome, "not a folder");
        } else if (what == QLatin1String("read-only")) {
            if (::geteuid() == 0)
                QSKIP("root may write into any folder");
            QVERIFY(QDir().mkpath(thumbnails() + QStringLiteral("/normal")));
            QCOMPARE(::chmod(toNative(thumbnails()).constData(), 0700), 0);
            QCOMPARE(::chmod(toNative(thumbnails() + QStringLiteral("/normal")).constData(), 0500),
                     0);
        }
        // Files past this size cannot be written by this process: a full disk, as writes see it.
        struct rlimit old;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        void (*oldHandler)(int) = SIG_DFL;
        if (what == QLatin1String("full")) {
            oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = old;
            small.rlim_cur = 100;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        QList<Picture> pictures;
        for (const QString &f : files)
            pictures.append(cache().loadForBox(f, kFit));
        // Before the limit goes: the writes it must stop are the load's.
        QVERIFY(cache().finishWrites());
        if (what == QLatin1String("full")) {
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &old), 0);
            std::signal(SIGXFSZ, oldHandler);
        }
        for (const Picture &p : pictures)
            QVERIFY(fixtures::sameColor(middleColor(p), kFileColor, 8));
        QCOMPARE(cache().counts().written, 0);
        if (what == QLatin1String("full")) {
            // The folders were made, the write tried failed and left nothing behind; with room
            // again, this process writes no more.
            QVERIFY(QFileInfo(thumbnails() + QStringLiteral("/normal")).isDir());
            QCOMPARE(filesUnder(thumbnails()), QStringList());
            cache().loadForBox(photo(QStringLiteral("later.jpg")), kFit);
            QVERIFY(cache().finishWrites());
            QCOMPARE(filesUnder(thumbnails()), QStringList());
        }
    }

    void theSwitchLeavesTheDiskAlone_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("off");
        QTest::newRow("off") << QByteArray("off") << true;
        QTest::newRow("0") << QByteArray("0") << true;
        QTest::newRow("no") << QByteArray("no") << true;
        QTest::newRow("FALSE") << QByteArray("FALSE") << true;
        QTest::newRow("on") << QByteArray("on") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }

    void theSwitchLeavesTheDiskAlone()
    {
        // Switched off, the disk cache is neither read nor written, not even made; the kept
        // thumbnails of the process still work.
        QFETCH(QByteArray, value);
        QFETCH(bool, off);
        qputenv(ThumbCache::kSwitchVariable, value);
        cache().reset();
        const QString file = photo(QStringLiteral("k.jpg"));
        const QString planted = photo(QStringLiteral("planted.jpg"));
        writeForeign(entry(QStringLiteral("normal"), planted), planted);
        const QStringList before = filesUnder(m_cacheHome);
        cache().loadForBox(file, kFit);
        const Picture p = cache().loadForBox(planted, kFit);
        QVERIFY(cache().finishWrites());
        QVERIFY(fixtures::sameColor(middleColor(p), off ? kFileColor : kEntryColor, 8));
        QCOMPARE(cache().folder().isEmpty(), off);
        if (off)
            QCOMPARE(filesUnder(m_cacheHome), before);
        else
            QCOMPARE(cache().counts().written, 1);
        cache().loadForBox(file, kFit);
        QCOMPARE(cache().counts().memoryHits, 1);
    }

    void theCacheHomeFollowsTheEnvironment_data()
    {
        QTest::addColumn<QString>("xdg"); // "*" for this test's folder
        QTest::addColumn<QString>("expected"); // under HOME when it starts with "~"
        QTest::newRow("set") << "*"
                             << "*/thumbnails";
        QTest::newRow("unset") << ""
                               << "~/.cache/thumbnails";
        QTest::newRow("relative") << "relative/cache"
                                  << "~/.cache/thumbnails";
    }

    void theCacheHomeFollowsTheEnvironment()
    {
        // The folder is $XDG_CACHE_HOME/thumbnails, or ~/.cache/thumbnails when that is unset
        // or relative; the folders it needs are made 0700.
        QFETCH(QString, xdg);
        QFETCH(QString, expected);
        const QByteArray oldHome = qgetenv("HOME");
        const QString home = m_dir->filePath(QStringLiteral("home"));
        qputenv("HOME", QFile::encodeName(home));
        if (xdg.isEmpty())
            qunsetenv("XDG_CACHE_HOME");
        else if (xdg != QLatin1String("*"))
            qputenv("XDG_CACHE_HOME", xdg.toUtf8());
        cache().reset();
        expected.replace(QLatin1Char('*'), m_cacheHome).replace(QLatin1Char('~'), home);
        const QString folder = cache().folder();
        const QString file = photo(QStringLiteral("h.jpg"));
        cache().loadForBox(file, kFit);
        QVERIFY(cache().finishWrites());
        qputenv("HOME", oldHome);
        QCOMPARE(folder, expected);
        QVERIFY(QFileInfo::exists(expected + QStringLiteral("/normal/")
                                  + ThumbCache::entryName(fileUri(file))));
        QCOMPARE(modeOf(expected), 0700);
        QCOMPARE(modeOf(QFileInfo(expected).path()), 0700);
    }

    void noThumbnailsOfTheCacheItself_data()
    {
        QTest::addColumn<bool>("throughALink");
        QTest::newRow("the folder itself") << false;
        QTest::newRow("through a link") << true;
    }

    void noThumbnailsOfTheCacheItself()
    {
        // Browsing the thumbnail folder makes no thumbnails of thumbnails, however it is
        // reached.
        QFETCH(bool, throughALink);
        const QString file = photo(QStringLiteral("t.jpg"));
        cache().loadForBox(file, kFit);
        QVERIFY(cache().finishWrites());
        const QString normal = thumbnails() + QStringLiteral("/normal");
        // A larger picture inside the cache, enough for a thumbnail of its own.
        fixtures::writePicture(normal + QStringLiteral("/big.png"), QSize(400, 300), kFileColor);
        QString folder = normal;
        if (throughALink) {
            folder = m_dir->filePath(QStringLiteral("shortcut"));
            QVERIFY(QFile::link(normal, folder));
        }
        const QStringList before = filesUnder(thumbnails());
        newProcess();
        for (const QString &name : QDir(folder).entryList(QDir::Files))
            cache().loadForBox(folder + QLatin1Char('/') + name, kFit);
        QCOMPARE(cache().counts().decodes, 2);
        QCOMPARE(cache().counts().written, 0);
        QCOMPARE(filesUnder(thumbnails()), before);
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    initPictureServices(argv[0]);
    tst_ThumbCache tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_thumbcache.moc"
