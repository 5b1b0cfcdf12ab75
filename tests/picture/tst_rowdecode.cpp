// The decode whose rows come from the top down: for the files it takes, LoadPicture's picture
// exactly, rows announced as they are written; everything else declined, so that LoadPicture
// decodes it as always; data libjpeg has to repair reported as a fault. Real files written by
// libjpeg, real decoders.

#include "picture/rowdecode.h"

#include "picture/picture.h"
#include "support/fixtures.h"
#include "support/jpegfixtures.h"
#include "support/profilebytes.h"

#include <QColorSpace>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace tavrin;

Q_DECLARE_METATYPE(tavrin::fixtures::LibjpegEncoding)

namespace {

// Detail in every block and both colour planes, so a difference in the inverse DCT, the
// upsampling or the colour conversion shows in the pixels.
QImage busyPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) & 63);
            image.setPixel(x, y,
                           qRgb((x * 255 / size.width() + noise) & 255,
                                (y * 255 / size.height() + 2 * noise) & 255, (x ^ y) & 255));
        }
    }
    return image;
}

} // namespace

class tst_RowDecode : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void picturesAreLoadPicturesOwn_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<fixtures::LibjpegEncoding>("encoding");
        using E = fixtures::LibjpegEncoding;
        QTest::newRow("4:2:0") << QSize(160, 120) << E {};
        QTest::newRow("4:2:0, odd size") << QSize(37, 29) << E {};
        QTest::newRow("4:2:2") << QSize(97, 70) << E {2, 1};
        QTest::newRow("4:4:4") << QSize(64, 50) << E {1, 1};
        QTest::newRow("grey") << QSize(81, 43) << E {1, 1, true};
        QTest::newRow("restart markers") << QSize(120, 90) << E {2, 2, false, false, false, 3};
        QTest::newRow("low quality") << QSize(200, 33) << E {2, 2, false, false, false, 0, 20};
        QTest::newRow("a single row") << QSize(300, 1) << E {};
    }

    void picturesAreLoadPicturesOwn()
    {
        // Row for row the picture LoadPicture gives the same file, in its format; the rows are
        // announced while they are written, the last announcement being the whole picture.
        QFETCH(QSize, size);
        QFETCH(fixtures::LibjpegEncoding, encoding);
        const QString path =
            fixtures::writeBytes(m_dir->filePath(QStringLiteral("a.jpg")),
                                 fixtures::libjpegBytes(busyPicture(size), encoding));
        const std::shared_ptr<RowDecode> rows = RowDecode::open(path);
        QVERIFY(rows);
        QCOMPARE(rows->picture().size(), size);
        QCOMPARE(rows->rowsReady(), 0);
        std::thread worker([rows] { rows->run(); });
        const int first = rows->waitForRows(1);
        QVERIFY(first >= 1 && first <= size.height());
        const bool ok = rows->finish();
        worker.join();
        QVERIFY(ok);
        QCOMPARE(rows->rowsReady(), size.height());
        const Picture expected = LoadPicture(path);
        QCOMPARE(rows->picture().size(), expected.size());
        QCOMPARE(rows->picture().image().format(), expected.image().format());
        QVERIFY(rows->picture().image() == expected.image());
    }

    void headerBlocksAsLoadPictureTakesThem_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("taken"); // LoadPicture leaves the stored pixels as they are
        QTest::newRow("orientation 1") << "orientation 1" << true;
        QTest::newRow("orientation 1 as a LONG") << "orientation 1 long" << true;
        QTest::newRow("Exif without an orientation") << "camera 0" << true;
        QTest::newRow("camera: Exif, thumbnail, XMP; orientation 1") << "camera 1" << true;
        QTest::newRow("camera: orientation 6") << "camera 6" << false;
        QTest::newRow("orientation 6") << "orientation 6" << false;
        QTest::newRow("orientation 6 as a LONG") << "orientation 6 long" << false;
        QTest::newRow("orientation 8 in the thumbnail's directory") << "thumbnail 8" << false;
        QTest::newRow("orientation out of range") << "orientation 9" << true;
        QTest::newRow("broken Exif: no TIFF header") << "broken header" << true;
        // Unchanged, but past what the header's check follows: left to the whole decode.
        QTest::newRow("broken Exif: directory past its end") << "broken directory" << false;
        QTest::newRow("XMP alone") << "xmp" << true;
        QTest::newRow("a maker's APP segment") << "maker" << true;
        QTest::newRow("an sRGB profile") << "srgb" << true;
        QTest::newRow("an Adobe RGB profile") << "adobe" << false;
        QTest::newRow("an sRGB profile in two segments") << "split srgb" << false;
        QTest::newRow("a profile with a segment missing") << "damaged profile" << false;
        QTest::newRow("camera Exif and an sRGB profile") << "camera srgb" << true;
        // A camera set to Adobe RGB says so in its Exif instead of a profile.
        QTest::newRow("Exif: shot in Adobe RGB") << "exif adobe" << false;
        QTest::newRow("Exif: shot in sRGB") << "exif srgb" << true;
    }

    void headerBlocksAsLoadPictureTakesThem()
    {
        // A file whose Exif block, colour profile or other application data leaves LoadPicture's
        // pixels as stored is decoded by rows, to exactly LoadPicture's picture; one whose
        // blocks turn or convert it, or whose profile is read two ways, is declined (and
        // LoadPicture's picture is indeed not the stored rows').
        QFETCH(QString, what);
        QFETCH(bool, taken);
        const QByteArray plain = fixtures::libjpegBytes(busyPicture(QSize(96, 40)), {});
        const auto app = [](uchar marker, const QByteArray &payload) {
            const int length = int(payload.size()) + 2;
            return QByteArray(1, char(0xFF)) + char(marker) + char(length >> 8)
                + char(length & 0xFF) + payload;
        };
        const auto inserted = [&](const QByteArray &segments) {
            return plain.left(2) + segments + plain.mid(2);
        };
        const QStringList words = what.split(QLatin1Char(' '));
        fixtures::OrientationTag longTag;
        longTag.type = 4;
        QByteArray bytes;
        if (words[0] == QLatin1String("orientation"))
            bytes = fixtures::withOrientationTag(
                plain, words[1].toInt(), words.size() > 2 ? longTag : fixtures::OrientationTag());
        else if (what == QLatin1String("camera srgb"))
            bytes = fixtures::withProfile(fixtures::withCameraBlocks(plain, 1),
                                          QColorSpace(QColorSpace::SRgb).iccProfile());
        else if (words[0] == QLatin1String("camera"))
            bytes = fixtures::withCameraBlocks(plain, words[1].toInt());
        else if (words[0] == QLatin1String("thumbnail"))
            bytes = fixtures::withCameraBlocks(plain, 0, words[1].toInt());
        else if (what == QLatin1String("broken header"))
            bytes = inserted(app(0xE1, QByteArray("Exif\0\0XX*\0\x08\0\0\0", 14)));
        else if (what == QLatin1String("broken directory"))
            bytes = inserted(app(0xE1, QByteArray("Exif\0\0II*\0\xF0\xFF\0\0\x01\0", 16)));
        else if (what == QLatin1String("xmp"))
            bytes = inserted(app(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x/>", 33)));
        else if (what == QLatin1String("maker"))
            bytes = inserted(app(0xEA, QByteArray("maker data\0\1\2\3", 14)));
        else if (what == QLatin1String("srgb"))
            bytes = fixtures::withProfile(plain, QColorSpace(QColorSpace::SRgb).iccProfile());
        else if (what == QLatin1String("split srgb"))
            bytes =
                fixtures::withProfile(plain, QColorSpace(QColorSpace::SRgb).iccProfile(), {2, 1});
        else if (what == QLatin1String("adobe"))
            bytes = fixtures::withProfile(plain, QColorSpace(QColorSpace::AdobeRgb).iccProfile());
        else if (words[0] == QLatin1String("exif")) {
            fixtures::ExifColour tags;
            if (words[1] == QLatin1String("srgb")) {
                tags.colourSpace = 1;
                tags.index = "R98";
            }
            bytes = fixtures::withSegment(plain, fixtures::exifColourSegment(tags));
        } else if (what == QLatin1String("damaged profile"))
            bytes = fixtures::withProfile(plain, QColorSpace(QColorSpace::AdobeRgb).iccProfile(),
                                          {1}, 2);
        QVERIFY(!bytes.isEmpty());
        const QString path = fixtures::writeBytes(m_dir->filePath(QStringLiteral("a.jpg")), bytes);
        const QString plainPath =
            fixtures::writeBytes(m_dir->filePath(QStringLiteral("plain.jpg")), plain);
        const Picture expected = LoadPicture(path);
        const Picture stored = LoadPicture(plainPath);
        const std::shared_ptr<RowDecode> rows = RowDecode::open(path);
        QCOMPARE(bool(rows), taken);
        if (!rows) {
            // Turned, converted, or tagged with a space that only Qt's reader reads.
            if (what != QLatin1String("broken directory"))
                QVERIFY(expected.image() != stored.image());
            return;
        }
        rows->run();
        QVERIFY(rows->finish());
        QCOMPARE(rows->picture().image().format(), expected.image().format());
        QVERIFY(rows->picture().image() == expected.image());
    }

    void othersAreDeclined_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("progressive") << "progressive";
        QTest::newRow("stored as RGB") << "rgb";
        QTest::newRow("an orientation tag") << "orientation";
        QTest::newRow("a colour profile") << "profile";
        QTest::newRow("cut off") << "cut";
        QTest::newRow("a PNG named .jpg") << "png";
        QTest::newRow("empty") << "empty";
        QTest::newRow("missing") << "missing";
    }

    void othersAreDeclined()
    {
        // Whatever LoadPicture would turn, convert, repair or refuse goes the usual way.
        QFETCH(QString, what);
        const QImage picture = busyPicture(QSize(48, 32));
        fixtures::LibjpegEncoding encoding;
        encoding.progressive = what == QLatin1String("progressive");
        encoding.rgb = what == QLatin1String("rgb");
        QByteArray bytes = fixtures::libjpegBytes(picture, encoding);
        if (what == QLatin1String("orientation"))
            bytes = fixtures::withOrientationTag(bytes, 6);
        else if (what == QLatin1String("profile"))
            bytes = fixtures::withProfile(bytes, QColorSpace(QColorSpace::AdobeRgb).iccProfile());
        else if (what == QLatin1String("cut"))
            bytes.chop(bytes.size() / 3);
        else if (what == QLatin1String("png"))
            bytes = fixtures::encodePicture(picture, QStringLiteral("png"));
        else if (what == QLatin1String("empty"))
            bytes.clear();
        const QString path = m_dir->filePath(QStringLiteral("a.jpg"));
        if (what != QLatin1String("missing"))
            fixtures::writeBytes(path, bytes);
        QVERIFY(!RowDecode::open(path));
    }

    void repairedDataIsAFault()
    {
        // Entropy-coded data spoilt in the middle of a complete file: libjpeg repairs it (Qt's
        // reader says so and shows the repair); this decode reports a fault, so the caller's
        // usual decode is the one that shows it.
        QByteArray bytes = fixtures::libjpegBytes(busyPicture(QSize(256, 256)), {});
        const qsizetype scan = bytes.indexOf(QByteArray("\xFF\xDA", 2));
        QVERIFY(scan > 0);
        for (qsizetype i = scan + 200; i < scan + 600; i += 7)
            bytes[i] = char(0xFF);
        const QString path = fixtures::writeBytes(m_dir->filePath(QStringLiteral("a.jpg")), bytes);
        const std::shared_ptr<RowDecode> rows = RowDecode::open(path);
        QVERIFY(rows);
        rows->run();
        QVERIFY(!rows->finish());
        QCOMPARE(rows->waitForRows(257), rows->rowsReady()); // ended: nothing more to wait for
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(tst_RowDecode)
#include "tst_rowdecode.moc"
