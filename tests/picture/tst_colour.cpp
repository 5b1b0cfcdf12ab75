// Pictures tagged with a colour profile (a JPEG's ICC profile, a PNG's iCCP or gAMA and cHRM)
// decode converted to sRGB, at natural size and for a thumbnail, on every JPEG path (the whole
// decode, the DC scans alone, the file read in pieces): within a few levels of the sRGB picture
// they were made from. The JPEGs are converted and tagged by Little CMS's jpgicc, the PNGs by
// Qt. A profile that is damaged or made to mislead is ignored: the picture decodes exactly as
// without it. A JPEG without a profile whose Exif tags say Adobe RGB (as cameras shot in that
// mode write) is converted as if it carried the profile; Exif tags that say sRGB, or cannot be
// read, change nothing, and a profile wins over them.

#include "picture/decode.h"
#include "picture/picture.h"
#include "platform/fs.h"
#include "support/fixtures.h"
#include "support/jpegfixtures.h"
#include "support/lutprofile.h"
#include "support/pictures.h"
#include "support/profilebytes.h"
#include "support/writers.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

Q_DECLARE_METATYPE(tavrin::fixtures::ExifColour)

using namespace tavrin;

namespace {

using fixtures::ExifColour;
using fixtures::exifColourSegment;
using fixtures::iccpChunk;
using fixtures::pngChunk;
using fixtures::withProfile;

// The mean difference per channel (colour and alpha, premultiplied) of two pictures of one size.
double meanDifference(const QImage &a, const QImage &b)
{
    return fixtures::difference(a, b).mean;
}

const QSize kBox(66, 66);
// Debian's colord-data.
const QString kColord = QStringLiteral("/usr/share/color/icc/colord/");

// Light and colour across the whole sRGB gamut, in soft shapes; grain makes a large file (one
// the thumbnail reads in pieces) of a picture of a few megapixels.
QImage photo(QSize size, bool grain)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng(quint32(size.width() * 31 + size.height()));
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double u = double(x) / size.width();
            const double v = double(y) / size.height();
            const int n = grain ? int(rng.bounded(21)) - 10 : 0;
            auto level = [&](double f) {
                return std::clamp(int(f * 255) + n, 0, 255);
            };
            const double ring = 0.5 + 0.5 * std::sin(12 * std::hypot(u - 0.6, v - 0.4));
            line[x] = qRgb(level(u), level(v * ring), level(1 - 0.8 * u * v));
        }
    }
    return image;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A JPEG without its ICC segments.
QByteArray withoutProfile(const QByteArray &jpeg)
{
    QByteArray out = jpeg.left(2);
    qsizetype i = 2;
    while (i + 4 <= jpeg.size() && uchar(jpeg[i]) == 0xFF && uchar(jpeg[i + 1]) != 0xDA) {
        const qsizetype length = qFromBigEndian<quint16>(jpeg.constData() + i + 2);
        const QByteArray segment = jpeg.mid(i, 2 + length);
        if (!(uchar(jpeg[i + 1]) == 0xE2 && segment.mid(4, 12) == QByteArray("ICC_PROFILE\0", 12)))
            out += segment;
        i += 2 + length;
    }
    return out + jpeg.mid(i);
}

// A PNG without its colour chunks, with the chunks given after its header chunk instead.
QByteArray withPngChunks(const QByteArray &png, const QByteArray &chunks)
{
    QByteArray out = png.left(8 + 25) + chunks;
    for (qsizetype i = 8 + 25; i + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + i);
        const QByteArray type = png.mid(i + 4, 4);
        if (type != "iCCP" && type != "sRGB" && type != "gAMA" && type != "cHRM")
            out += png.mid(i, 12 + length);
        i += 12 + length;
    }
    return out;
}

QByteArray be32(double v)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(std::lround(v * 100000)), out.data());
    return out;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

QByteArray profileOf(const QString &name)
{
    if (name == QLatin1String("Display P3"))
        return QColorSpace(QColorSpace::DisplayP3).iccProfile();
    return fileBytes(kColord + name + QStringLiteral(".icc"));
}

// The profile with its red, green and blue colorants set to nothing: Qt reads it, but it would
// turn every pixel black.
QByteArray withoutColorants(QByteArray profile)
{
    const quint32 tags = qFromBigEndian<quint32>(profile.constData() + 128);
    for (quint32 t = 0; t < tags; ++t) {
        const char *entry = profile.constData() + 132 + 12 * t;
        const QByteArray sig(entry, 4);
        const quint32 offset = qFromBigEndian<quint32>(entry + 4);
        if (sig == "rXYZ" || sig == "gXYZ" || sig == "bXYZ")
            std::fill_n(profile.data() + offset + 8, 12, '\0');
    }
    return profile;
}

// What Qt's reader shows of the bytes without converting them.
QImage unconverted(const QByteArray &bytes)
{
    QImage image = QImage::fromData(bytes);
    image.setColorSpace(QColorSpace());
    return image;
}

// The sRGB picture a PNG row of the colour tests stores, by its variant: "alpha" (opacity
// rising from left to right), "16-bit-trns" (16 bits a sample), "palette" (its colours converted,
// the indices the same: the decode converts the colour table), else 8-bit RGB.
QImage pngVariant(const QString &variant)
{
    QImage picture = photo(QSize(800, 600), false);
    if (variant == QLatin1String("alpha")) {
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                line[x] = (line[x] & 0xFFFFFF) | quint32(55 + 200 * x / picture.width()) << 24;
        }
    } else if (variant == QLatin1String("16-bit-trns")) {
        picture = picture.convertToFormat(QImage::Format_RGBX64);
    } else if (variant == QLatin1String("palette")) {
        picture = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    }
    picture.setColorSpace(QColorSpace::SRgb);
    return picture;
}

// A grey picture of soft shapes, every level from black to white: an 8-bit grey one, or one
// whose red is its grey and whose opacity rises from left to right ("alpha").
QImage greyPhoto(QSize size, bool grain, bool alpha = false)
{
    QImage grey = photo(size, grain).convertToFormat(QImage::Format_Grayscale8);
    if (!alpha)
        return grey;
    QImage out = grey.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            line[x] = (line[x] & 0xFFFFFF) | quint32(55 + 200 * x / out.width()) << 24;
    }
    return out;
}

// What a picture stored with a grey profile of the gamma given should show: each grey g (0 to 1)
// as sRGB's level for the light g^gamma, as 8-bit ARGB, its opacity kept.
QImage throughGreyGamma(const QImage &stored, double gamma)
{
    const QImage deep = stored.convertToFormat(QImage::Format_RGBA64);
    QImage out(deep.size(), QImage::Format_ARGB32);
    for (int y = 0; y < deep.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgba64 *>(deep.constScanLine(y));
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < deep.width(); ++x) {
            const double light = std::pow(in[x].red() / 65535.0, gamma);
            const double encoded =
                light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
            const int v = std::clamp(int(std::lround(encoded * 255)), 0, 255);
            line[x] = qRgba(v, v, v, in[x].alpha8());
        }
    }
    return out;
}

// A print file's samples as Adobe stores them (inverted: 255 is no ink), in the four bytes of
// each pixel in memory order: cyan, magenta and yellow from the photo's colours, black rising
// from left to right.
QImage cmykSamples(QSize size, bool grain)
{
    const QImage colours = photo(size, grain);
    QImage out(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(colours.constScanLine(y));
        uchar *line = out.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            line[4 * x] = uchar(qRed(in[x]));
            line[4 * x + 1] = uchar(qGreen(in[x]));
            line[4 * x + 2] = uchar(qBlue(in[x]));
            line[4 * x + 3] = uchar(255 - 160 * x / size.width());
        }
    }
    return out;
}

// What fixtures::cmykProfile makes of such samples, as 32-bit RGB.
QImage throughCmykFormula(const QImage &samples)
{
    QImage out(samples.size(), QImage::Format_RGB32);
    for (int y = 0; y < samples.height(); ++y) {
        const uchar *in = samples.constScanLine(y);
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < samples.width(); ++x) {
            const double black = 1 - in[4 * x + 3] / 255.0;
            int v[3];
            for (int c = 0; c < 3; ++c)
                v[c] =
                    int(std::lround(255 * fixtures::cmykFormula(1 - in[4 * x + c] / 255.0, black)));
            line[x] = qRgb(v[0], v[1], v[2]);
        }
    }
    return out;
}

// The three decodes a picture's colours go through: the viewer's, the thumbnail's for the box,
// and the one for a stored thumbnail's 128 pixels.
struct Decode
{
    const char *name;
    Picture (*load)(const QString &);
};
const Decode kDecodes[] = {
    {"natural size",
     [](const QString &p) {
         return LoadPicture(p);
     }},
    {"thumbnail",
     [](const QString &p) {
         return LoadPictureForBox(p, kBox);
     }},
    {"stored thumbnail",
     [](const QString &p) {
         return LoadPictureForBox(p, QSize(128, 128), kBox);
     }},
};

} // namespace

class TestColour : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void jpegConvertedToSrgb_data();
    void jpegConvertedToSrgb();
    void pngConvertedToSrgb_data();
    void pngConvertedToSrgb();
    void srgbAndUntaggedUnchanged_data();
    void srgbAndUntaggedUnchanged();
    void hugeProfileIgnored();
    void badProfileIgnored_data();
    void badProfileIgnored();
    void exifAdobeRgbConverted_data();
    void exifAdobeRgbConverted();
    void exifOtherwiseUnchanged_data();
    void exifOtherwiseUnchanged();
    void profileWinsOverExif();
    void lutProfileConvertedAsMatrix_data();
    void lutProfileConvertedAsMatrix();
    void lutProfilesOneAfterAnother();
    void greyProfileConverted_data();
    void greyProfileConverted();
    void greyProfileIgnored_data();
    void greyProfileIgnored();
    void cmykProfileConverted_data();
    void cmykProfileConverted();
    void cmykProfileIgnored_data();
    void cmykProfileIgnored();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestColour::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (const QString &name : {QStringLiteral("AdobeRGB1998"), QStringLiteral("ProPhotoRGB")})
        QVERIFY2(!profileOf(name).isEmpty(), qPrintable(kColord + name));
    QVERIFY(fixtures::writeBytes(path(QStringLiteral("Display P3.icc")),
                                 profileOf(QStringLiteral("Display P3")))
                .size());
    // The sRGB originals: small ones (a thumbnail decode reduced by 8 or more) and large ones
    // (a file past the head the thumbnail reads first).
    fixtures::LibjpegEncoding encoding;
    encoding.quality = 95;
    fixtures::writeBytes(path(QStringLiteral("small.jpg")),
                         fixtures::libjpegBytes(photo(QSize(640, 480), false), encoding));
    fixtures::writeBytes(path(QStringLiteral("big.jpg")),
                         fixtures::libjpegBytes(photo(QSize(2000, 1500), true), encoding));
    // And one reduced by less than 8, decoded at half size.
    fixtures::writeBytes(path(QStringLiteral("mid.jpg")),
                         fixtures::libjpegBytes(photo(QSize(400, 300), false), encoding));
    QVERIFY(QFileInfo(path(QStringLiteral("big.jpg"))).size() > decode::kJpegHeadBytes);
    // Converted by jpgicc, and once more to sRGB itself, untagged: the original each is compared
    // with, through the same second encoding.
    for (const QString &name : {QStringLiteral("AdobeRGB1998"), QStringLiteral("ProPhotoRGB"),
                                QStringLiteral("Display P3"), QStringLiteral("sRGB")}) {
        const QString icc = name == QLatin1String("sRGB") ? QStringLiteral("*sRGB")
            : QFileInfo::exists(kColord + name + QStringLiteral(".icc"))
            ? kColord + name + QStringLiteral(".icc")
            : path(name + QStringLiteral(".icc"));
        for (const QString &size :
             {QStringLiteral("small"), QStringLiteral("big"), QStringLiteral("mid")}) {
            const QString tagged = path(size + QLatin1Char('-') + name + QStringLiteral(".jpg"));
            QStringList args {QStringLiteral("-o") + icc, QStringLiteral("-q95"),
                              path(size + QStringLiteral(".jpg")), tagged};
            if (name != QLatin1String("sRGB"))
                args.prepend(QStringLiteral("-e"));
            QVERIFY2(run(QStringLiteral("jpgicc"), args), "jpgicc (liblcms2-utils) failed");
        }
    }
    // Progressive copies, the same coefficients and markers.
    const QStringList names = QDir(m_dir.path()).entryList({QStringLiteral("*.jpg")});
    for (const QString &name : names) {
        QString progressive = name;
        progressive.replace(QStringLiteral(".jpg"), QStringLiteral("-prog.jpg"));
        QVERIFY2(
            run(QStringLiteral("jpegtran"),
                {QStringLiteral("-copy"), QStringLiteral("all"), QStringLiteral("-progressive"),
                 QStringLiteral("-outfile"), path(progressive), path(name)}),
            "jpegtran (libjpeg-turbo-progs) failed");
    }
}

void TestColour::jpegConvertedToSrgb_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("layout"); // small, big; -prog for progressive
    QTest::addColumn<bool>("split"); // the profile in three segments, out of order
    for (const char *profile : {"AdobeRGB1998", "ProPhotoRGB", "Display P3"}) {
        for (const char *layout : {"small", "small-prog", "big", "big-prog", "mid", "mid-prog"}) {
            QTest::addRow("%s %s", profile, layout)
                << QString::fromLatin1(profile) << QString::fromLatin1(layout) << false;
        }
    }
    QTest::addRow("AdobeRGB1998 small split") << "AdobeRGB1998"
                                              << "small" << true;
    QTest::addRow("ProPhotoRGB big split") << "ProPhotoRGB"
                                           << "big" << true;
}

void TestColour::jpegConvertedToSrgb()
{
    QFETCH(QString, profile);
    QFETCH(QString, layout);
    QFETCH(bool, split);
    const bool progressive = layout.endsWith(QStringLiteral("-prog"));
    const QString size = layout.section(QLatin1Char('-'), 0, 0);
    const QString original =
        path(size + QStringLiteral("-sRGB")
             + (progressive ? QStringLiteral("-prog.jpg") : QStringLiteral(".jpg")));
    QVERIFY(decode::jpegIccProfile(fileBytes(original)).isEmpty());
    QString tagged = path(size + QLatin1Char('-') + profile
                          + (progressive ? QStringLiteral("-prog.jpg") : QStringLiteral(".jpg")));
    QByteArray bytes = fileBytes(tagged);
    QVERIFY(!decode::jpegIccProfile(bytes).isEmpty());
    if (split) {
        // Cut into three, the last part first: Qt's own reader would take them in file order.
        bytes = withProfile(withoutProfile(bytes), decode::jpegIccProfile(bytes), {3, 1, 2});
        tagged = fixtures::writeBytes(path(QStringLiteral("split.jpg")), bytes);
        QCOMPARE(decode::jpegIccProfile(bytes), profileOf(profile));
    }

    // Shown as stored, the picture is far from the original: the test would see no conversion.
    const Picture originalWhole = LoadPicture(original);
    const double off = meanDifference(unconverted(bytes), originalWhole.image());
    QVERIFY2(off > 4, qPrintable(QString::number(off)));

    const Picture whole = LoadPicture(tagged);
    const double wholeDifference = meanDifference(whole.image(), originalWhole.image());
    QVERIFY2(wholeDifference <= 3,
             qPrintable(QStringLiteral("natural size: %1 levels (%2 as stored)")
                            .arg(wholeDifference)
                            .arg(off)));

    // The thumbnail, by the path the file takes: the DC scans of a small progressive one, the
    // file in pieces for a large one.
    if (progressive && size == QLatin1String("small"))
        QVERIFY(!decode::jpegEighthFromDc(bytes).isNull());
    if (size == QLatin1String("big")) {
        FileReader file(tagged, kMaxBoxFileBytes);
        QByteArray head;
        file.append(head, decode::kJpegHeadBytes);
        bool restTouched = false;
        const std::optional<Picture> streamed =
            decode::jpegThumbnailStreaming(head, file, kBox, &restTouched);
        QCOMPARE(streamed.has_value(), !progressive);
        if (progressive) {
            QByteArray scans;
            QCOMPARE(decode::jpegDcScansFromFile(head, file, scans), decode::DcScansRead::Read);
            QCOMPARE(decode::jpegIccProfile(scans), decode::jpegIccProfile(bytes));
        }
    }
    const Picture thumb = LoadPictureForBox(tagged, kBox);
    const Picture originalThumb = LoadPictureForBox(original, kBox);
    QVERIFY(thumb.isReduced());
    const double thumbDifference = meanDifference(thumb.image(), originalThumb.image());
    QVERIFY2(thumbDifference <= 3,
             qPrintable(QStringLiteral("thumbnail: %1 levels").arg(thumbDifference)));
    // And the 128 pixels of a stored thumbnail, drawn in the box.
    const Picture stored = LoadPictureForBox(tagged, QSize(128, 128), kBox);
    const Picture originalStored = LoadPictureForBox(original, QSize(128, 128), kBox);
    const double storedDifference = meanDifference(stored.image(), originalStored.image());
    QVERIFY2(storedDifference <= 3,
             qPrintable(QStringLiteral("stored thumbnail: %1 levels").arg(storedDifference)));
}

void TestColour::pngConvertedToSrgb_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("variant"); // rgb, alpha, 16-bit with a transparent colour
    QTest::addColumn<bool>("gamma"); // gAMA and cHRM in place of the profile
    for (const char *profile : {"AdobeRGB1998", "ProPhotoRGB", "Display P3"}) {
        for (const char *variant : {"rgb", "alpha", "16-bit-trns", "palette"})
            QTest::addRow("%s %s", profile, variant)
                << QString::fromLatin1(profile) << QString::fromLatin1(variant) << false;
    }
    QTest::addRow("AdobeRGB1998 gAMA cHRM") << "AdobeRGB1998"
                                            << "rgb" << true;
    QTest::addRow("AdobeRGB1998 gAMA cHRM 16-bit-trns") << "AdobeRGB1998"
                                                        << "16-bit-trns" << true;
}

void TestColour::pngConvertedToSrgb()
{
    QFETCH(QString, profile);
    QFETCH(QString, variant);
    QFETCH(bool, gamma);
    const QImage picture = pngVariant(variant);
    const QColorSpace space = gamma ? QColorSpace(QColorSpace::AdobeRgb)
                                    : QColorSpace::fromIccProfile(profileOf(profile));
    QVERIFY(space.isValid());
    QImage converted = picture.convertedToColorSpace(space);
    converted.setColorSpace(QColorSpace());

    QByteArray original, tagged;
    const QByteArray chunks = gamma ? pngChunk("gAMA", be32(1 / 2.19921875))
            + pngChunk("cHRM",
                       be32(0.3127) + be32(0.3290) + be32(0.64) + be32(0.33) + be32(0.21)
                           + be32(0.71) + be32(0.15) + be32(0.06))
                                    : iccpChunk(profileOf(profile));
    if (variant == QLatin1String("16-bit-trns")) {
        // A colour no pixel has, so the picture is opaque; libpng reads this variant.
        original =
            fixtures::png16WithTransparentColour(picture, QRgba64::fromRgba64(1, 2, 3, 0), false);
        tagged = withPngChunks(
            fixtures::png16WithTransparentColour(converted, QRgba64::fromRgba64(1, 2, 3, 0), false),
            chunks);
        QVERIFY(decode::pngNeedsOwnReader(tagged));
    } else {
        original = pngBytes(picture);
        tagged = withPngChunks(pngBytes(converted), chunks);
    }
    const QString originalPath = fixtures::writeBytes(path(QStringLiteral("o.png")), original);
    const QString taggedPath = fixtures::writeBytes(path(QStringLiteral("t.png")), tagged);

    const Picture originalWhole = LoadPicture(originalPath);
    const double off = meanDifference(unconverted(tagged), originalWhole.image());
    QVERIFY2(off > 4, qPrintable(QString::number(off)));
    const double wholeDifference =
        meanDifference(LoadPicture(taggedPath).image(), originalWhole.image());
    QVERIFY2(wholeDifference <= 3,
             qPrintable(QStringLiteral("natural size: %1 levels (%2 as stored)")
                            .arg(wholeDifference)
                            .arg(off)));
    const Picture thumb = LoadPictureForBox(taggedPath, kBox);
    QVERIFY(thumb.isReduced());
    const double thumbDifference =
        meanDifference(thumb.image(), LoadPictureForBox(originalPath, kBox).image());
    QVERIFY2(thumbDifference <= 3,
             qPrintable(QStringLiteral("thumbnail: %1 levels").arg(thumbDifference)));
}

void TestColour::srgbAndUntaggedUnchanged_data()
{
    QTest::addColumn<QByteArray>("chunks");
    QTest::newRow("sRGB chunk") << pngChunk("sRGB", QByteArray(1, '\0'));
    QTest::newRow("sRGB chunk with gAMA and cHRM") << pngChunk("sRGB", QByteArray(1, '\0'))
            + pngChunk("gAMA", be32(0.45455))
            + pngChunk("cHRM",
                       be32(0.3127) + be32(0.3290) + be32(0.64) + be32(0.33) + be32(0.30)
                           + be32(0.60) + be32(0.15) + be32(0.06));
    // How many writers describe sRGB without the sRGB chunk.
    QTest::newRow("gAMA of 1/2.2 alone") << pngChunk("gAMA", be32(0.45455));
    QTest::newRow("sRGB profile") << iccpChunk(fileBytes(kColord + QStringLiteral("sRGB.icc")));
}

void TestColour::srgbAndUntaggedUnchanged()
{
    // A picture described as sRGB is shown exactly as stored, as an untagged one is.
    QFETCH(QByteArray, chunks);
    const QByteArray untagged = pngBytes(photo(QSize(400, 300), false));
    const QString plain = fixtures::writeBytes(path(QStringLiteral("plain.png")), untagged);
    const QString srgb =
        fixtures::writeBytes(path(QStringLiteral("srgb.png")), withPngChunks(untagged, chunks));
    QCOMPARE(meanDifference(LoadPicture(srgb).image(), LoadPicture(plain).image()), 0.0);
    QCOMPARE(meanDifference(LoadPictureForBox(srgb, kBox).image(),
                            LoadPictureForBox(plain, kBox).image()),
             0.0);
}

void TestColour::hugeProfileIgnored()
{
    // A profile Qt would read, padded past 4 MiB over 70 segments: never put together.
    const QByteArray plain =
        withoutProfile(fileBytes(path(QStringLiteral("small-AdobeRGB1998.jpg"))));
    const QByteArray padded = profileOf(QStringLiteral("AdobeRGB1998")) + QByteArray(4 << 20, '\0');
    QVERIFY(decode::iccColourSpace(padded).isValid());
    QList<int> order;
    for (int i = 1; i <= 70; ++i)
        order.append(i);
    const QByteArray tagged = withProfile(plain, padded, order);
    QVERIFY(decode::jpegIccProfile(tagged).isEmpty());
    const QString plainPath = fixtures::writeBytes(path(QStringLiteral("plain.jpg")), plain);
    const QString taggedPath = fixtures::writeBytes(path(QStringLiteral("huge.jpg")), tagged);
    QCOMPARE(meanDifference(LoadPicture(taggedPath).image(), LoadPicture(plainPath).image()), 0.0);
    // Just under the limit, it is read and converted.
    const QByteArray fits = profileOf(QStringLiteral("AdobeRGB1998"))
        + QByteArray((4 << 20) - profileOf(QStringLiteral("AdobeRGB1998")).size(), '\0');
    const QByteArray converted = withProfile(plain, fits, order);
    QCOMPARE(decode::jpegIccProfile(converted), fits);
    const QString convertedPath = fixtures::writeBytes(path(QStringLiteral("fits.jpg")), converted);
    QVERIFY(meanDifference(LoadPicture(convertedPath).image(), LoadPicture(plainPath).image()) > 4);
}

void TestColour::badProfileIgnored_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<int>("count");
    const QByteArray adobe = profileOf(QStringLiteral("AdobeRGB1998"));
    QByteArray garbage(3000, '\0');
    QRandomGenerator rng(7);
    for (char &c : garbage)
        c = char(rng.bounded(256));
    garbage.replace(16, 4, "RGB ");
    QByteArray hugeTags = adobe;
    qToBigEndian<quint32>(0x7FFFFFFF, hugeTags.data() + 128); // more tags than bytes
    QByteArray pastEnd = adobe;
    qToBigEndian<quint32>(0x7FFFFF00, pastEnd.data() + 132 + 4); // the first tag far outside
    const QByteArray lut = fixtures::lutProfile(adobe, 9);
    QVERIFY(!lut.isEmpty());
    QByteArray lutPastEnd = lut;
    qToBigEndian<quint32>(0x7FFFFF00, lutPastEnd.data() + 132 + 4);
    QByteArray cmyk = adobe;
    cmyk.replace(16, 4, "CMYK");
    for (const char *kind : {"jpg", "png"}) {
        const QString k = QString::fromLatin1(kind);
        QTest::addRow("%s garbage", kind) << k << garbage << QList<int> {1} << 0;
        QTest::addRow("%s cut short", kind)
            << k << adobe.left(adobe.size() / 2) << QList<int> {1} << 0;
        QTest::addRow("%s no colorants", kind)
            << k << withoutColorants(adobe) << QList<int> {1} << 0;
        QTest::addRow("%s tag count huge", kind) << k << hugeTags << QList<int> {1} << 0;
        QTest::addRow("%s tag past the end", kind) << k << pastEnd << QList<int> {1} << 0;
        QTest::addRow("%s CMYK profile on RGB", kind) << k << cmyk << QList<int> {1} << 0;
        // Lookup tables, which Little CMS would read even damaged.
        QTest::addRow("%s tables cut short", kind)
            << k << lut.left(lut.size() / 2) << QList<int> {1} << 0;
        QTest::addRow("%s tables' tag past the end", kind)
            << k << lutPastEnd << QList<int> {1} << 0;
    }
    QTest::newRow("jpg a segment missing") << "jpg" << adobe << QList<int> {1, 3} << 3;
    QTest::newRow("jpg a segment twice") << "jpg" << adobe << QList<int> {1, 2, 2} << 3;
    QTest::newRow("jpg counts disagree") << "jpg" << adobe << QList<int> {1, 2} << 0;
    QTest::newRow("jpg sequence zero") << "jpg" << adobe << QList<int> {0, 1} << 2;
}

void TestColour::badProfileIgnored()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, profile);
    QFETCH(QList<int>, order);
    QFETCH(int, count);
    QByteArray plain, tagged;
    if (kind == QLatin1String("jpg")) {
        plain = withoutProfile(fileBytes(path(QStringLiteral("small-AdobeRGB1998.jpg"))));
        if (QTest::currentDataTag() == QByteArray("jpg counts disagree")) {
            // Two segments, the second saying there are three.
            tagged = withProfile(withProfile(plain, profile.mid(profile.size() / 2), {2}, 3),
                                 profile.left(profile.size() / 2), {1}, 2);
        } else {
            tagged = withProfile(plain, profile, order, count);
        }
    } else {
        QImage picture = photo(QSize(400, 300), false);
        plain = pngBytes(picture);
        tagged = withPngChunks(plain, iccpChunk(profile));
    }
    const QString plainPath = fixtures::writeBytes(path(QStringLiteral("plain.") + kind), plain);
    const QString taggedPath = fixtures::writeBytes(path(QStringLiteral("bad.") + kind), tagged);
    QCOMPARE(meanDifference(LoadPicture(taggedPath).image(), LoadPicture(plainPath).image()), 0.0);
    QCOMPARE(meanDifference(LoadPictureForBox(taggedPath, kBox).image(),
                            LoadPictureForBox(plainPath, kBox).image()),
             0.0);
}

void TestColour::exifAdobeRgbConverted_data()
{
    QTest::addColumn<QString>("layout"); // small, big, mid; -prog for progressive
    QTest::addColumn<int>("colourSpace");
    QTest::addColumn<bool>("bigEndian");
    for (const char *layout : {"small", "small-prog", "big", "big-prog", "mid", "mid-prog"})
        QTest::addRow("%s uncalibrated R03", layout)
            << QString::fromLatin1(layout) << 0xFFFF << false;
    QTest::newRow("small ColorSpace 2 R03") << "small" << 2 << false;
    QTest::newRow("big-prog uncalibrated R03 MM") << "big-prog" << 0xFFFF << true;
}

void TestColour::exifAdobeRgbConverted()
{
    // The Adobe RGB pictures with their profile taken out and the camera's Exif tags put in:
    // converted on every path, as the same picture with its profile is.
    QFETCH(QString, layout);
    QFETCH(int, colourSpace);
    QFETCH(bool, bigEndian);
    const bool progressive = layout.endsWith(QStringLiteral("-prog"));
    const QString size = layout.section(QLatin1Char('-'), 0, 0);
    const QString suffix = progressive ? QStringLiteral("-prog.jpg") : QStringLiteral(".jpg");
    const QString profiled = path(size + QStringLiteral("-AdobeRGB1998") + suffix);
    const QString original = path(size + QStringLiteral("-sRGB") + suffix);
    ExifColour tags;
    tags.colourSpace = quint16(colourSpace);
    tags.bigEndian = bigEndian;
    const QByteArray bytes =
        fixtures::withSegment(withoutProfile(fileBytes(profiled)), exifColourSegment(tags));
    QVERIFY(decode::jpegIccProfile(bytes).isEmpty());
    QVERIFY(decode::exifAdobeRgb(bytes));
    const QString tagged = fixtures::writeBytes(path(QStringLiteral("exif-adobe.jpg")), bytes);

    const double off = meanDifference(unconverted(bytes), LoadPicture(original).image());
    QVERIFY2(off > 4, qPrintable(QString::number(off)));
    for (const Decode &d : kDecodes) {
        const QImage exif = d.load(tagged).image();
        const double toOriginal = meanDifference(exif, d.load(original).image());
        const double toProfiled = meanDifference(exif, d.load(profiled).image());
        QVERIFY2(toOriginal <= 3 && toProfiled <= 1,
                 qPrintable(QStringLiteral("%1: %2 levels from the sRGB original, %3 from the "
                                           "profiled picture (%4 as stored)")
                                .arg(QLatin1String(d.name))
                                .arg(toOriginal)
                                .arg(toProfiled)
                                .arg(off)));
    }
}

void TestColour::exifOtherwiseUnchanged_data()
{
    QTest::addColumn<ExifColour>("tags");
    QTest::addColumn<int>("cut"); // bytes cut from the segment's end, its length mended
    const auto tags = [](quint16 colourSpace, const QByteArray &index) {
        ExifColour t;
        t.colourSpace = colourSpace;
        t.index = index;
        return t;
    };
    QTest::newRow("uncalibrated R98") << tags(0xFFFF, "R98") << 0;
    QTest::newRow("sRGB R03") << tags(1, "R03") << 0;
    QTest::newRow("no ColorSpace R03") << tags(0, "R03") << 0;
    QTest::newRow("uncalibrated without index") << tags(0xFFFF, QByteArray()) << 0;
    ExifColour t = tags(0xFFFF, "R03");
    t.exifOffset = 0x7FFFFFF0;
    QTest::newRow("Exif directory past the end") << t << 0;
    t = tags(0xFFFF, "R03");
    t.interopOffset = 0xFFFFFFFF;
    QTest::newRow("interoperability directory past the end") << t << 0;
    // Offsets that lead back: the Exif directory to the first one, the interoperability
    // directory to the Exif one.
    t = tags(0xFFFF, "R03");
    t.exifOffset = 8;
    QTest::newRow("Exif directory is the first") << t << 0;
    t = tags(0xFFFF, "R03");
    t.interopOffset = 8 + 18;
    QTest::newRow("interoperability directory is the Exif one") << t << 0;
    QTest::newRow("index cut short") << tags(0xFFFF, "R03") << 8;
    QTest::newRow("interoperability directory cut off") << tags(0xFFFF, "R03") << 18;
    QTest::newRow("Exif directory cut short") << tags(0xFFFF, "R03") << 30;
}

void TestColour::exifOtherwiseUnchanged()
{
    // Tags that say sRGB, or that lead nowhere readable, leave the picture as stored.
    QFETCH(ExifColour, tags);
    QFETCH(int, cut);
    const QByteArray plain =
        withoutProfile(fileBytes(path(QStringLiteral("small-AdobeRGB1998.jpg"))));
    QByteArray segment = exifColourSegment(tags);
    segment.chop(cut);
    const qsizetype length = segment.size() - 2;
    segment[2] = char(length >> 8);
    segment[3] = char(length & 0xFF);
    const QByteArray bytes = fixtures::withSegment(plain, segment);
    QVERIFY(!decode::exifAdobeRgb(bytes));
    const QString plainPath = fixtures::writeBytes(path(QStringLiteral("plain.jpg")), plain);
    const QString taggedPath = fixtures::writeBytes(path(QStringLiteral("exif.jpg")), bytes);
    QCOMPARE(meanDifference(LoadPicture(taggedPath).image(), LoadPicture(plainPath).image()), 0.0);
    QCOMPARE(meanDifference(LoadPictureForBox(taggedPath, kBox).image(),
                            LoadPictureForBox(plainPath, kBox).image()),
             0.0);
}

void TestColour::profileWinsOverExif()
{
    // A ProPhoto picture whose camera tags say Adobe RGB: its profile is the one converted.
    const QString profiled = path(QStringLiteral("small-ProPhotoRGB.jpg"));
    const QByteArray bytes =
        fixtures::withSegment(fileBytes(profiled), exifColourSegment(ExifColour()));
    QVERIFY(decode::exifAdobeRgb(bytes));
    const QString both = fixtures::writeBytes(path(QStringLiteral("both.jpg")), bytes);
    QCOMPARE(meanDifference(LoadPicture(both).image(), LoadPicture(profiled).image()), 0.0);
    QCOMPARE(meanDifference(LoadPictureForBox(both, kBox).image(),
                            LoadPictureForBox(profiled, kBox).image()),
             0.0);
    // And the two spaces are far enough apart for the test to tell which was taken.
    const QByteArray adobe =
        fixtures::withSegment(withoutProfile(fileBytes(profiled)), exifColourSegment(ExifColour()));
    const QString adobePath = fixtures::writeBytes(path(QStringLiteral("adobe.jpg")), adobe);
    QVERIFY(meanDifference(LoadPicture(adobePath).image(), LoadPicture(profiled).image()) > 4);
}

void TestColour::lutProfileConvertedAsMatrix_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("variant"); // a JPEG's layout; a PNG's pixels
    for (const char *layout : {"small", "small-prog", "big", "big-prog", "mid", "mid-prog"})
        QTest::addRow("jpg %s", layout) << "jpg" << QString::fromLatin1(layout);
    for (const char *variant : {"rgb", "alpha", "16-bit-trns", "palette"})
        QTest::addRow("png %s", variant) << "png" << QString::fromLatin1(variant);
}

void TestColour::lutProfileConvertedAsMatrix()
{
    // Adobe RGB written as lookup tables, which Qt cannot read, converts within a level or two
    // of the same picture tagged with its matrix profile, on every path of either kind.
    QFETCH(QString, kind);
    QFETCH(QString, variant);
    const QByteArray matrix = profileOf(QStringLiteral("AdobeRGB1998"));
    // 17 points a side keep the profile to 60 KB: a file much larger than its picture's pixels
    // would be given a stored thumbnail the matrix-tagged one is not.
    const QByteArray lut = fixtures::lutProfile(matrix, 17);
    QVERIFY(!lut.isEmpty());
    QVERIFY(!QColorSpace::fromIccProfile(lut).isValid());
    QByteArray withMatrix, withLut;
    if (kind == QLatin1String("jpg")) {
        const bool progressive = variant.endsWith(QStringLiteral("-prog"));
        const QByteArray plain = withoutProfile(fileBytes(
            path(variant.section(QLatin1Char('-'), 0, 0) + QStringLiteral("-AdobeRGB1998")
                 + (progressive ? QStringLiteral("-prog.jpg") : QStringLiteral(".jpg")))));
        withMatrix = withProfile(plain, matrix);
        // The tables take several segments.
        QList<int> order;
        for (int i = 1; i <= (lut.size() + 65518) / 65519; ++i)
            order.append(i);
        withLut = withProfile(plain, lut, order);
    } else {
        const QImage picture = pngVariant(variant);
        QImage converted = picture.convertedToColorSpace(QColorSpace::fromIccProfile(matrix));
        converted.setColorSpace(QColorSpace());
        const QByteArray plain = variant == QLatin1String("16-bit-trns")
            ? fixtures::png16WithTransparentColour(converted, QRgba64::fromRgba64(1, 2, 3, 0),
                                                   false)
            : pngBytes(converted);
        withMatrix = withPngChunks(plain, iccpChunk(matrix));
        withLut = withPngChunks(plain, iccpChunk(lut));
    }
    const QString matrixPath =
        fixtures::writeBytes(path(QStringLiteral("matrix.") + kind), withMatrix);
    const QString lutPath = fixtures::writeBytes(path(QStringLiteral("lut.") + kind), withLut);
    // As stored the two are far apart, so that a conversion left out would show.
    const double off = meanDifference(unconverted(withLut), LoadPicture(matrixPath).image());
    QVERIFY2(off > 4, qPrintable(QString::number(off)));
    for (const Decode &d : kDecodes) {
        const QImage a = d.load(lutPath).image();
        const QImage b = d.load(matrixPath).image();
        QCOMPARE(a.format(), b.format());
        QCOMPARE(a.size(), b.size());
        const fixtures::Difference diff = fixtures::difference(a, b);
        // The grid shows most where a channel nears nought at the edge of sRGB's gamut (sRGB's
        // curve is steepest there): a few pixels of saturated blue differ by up to 18 levels
        // in their red, none elsewhere by more than a level or two.
        QVERIFY2(diff.mean <= 0.5 && diff.max <= 20,
                 qPrintable(QStringLiteral("%1: %2 levels on average, %3 at most")
                                .arg(QLatin1String(d.name))
                                .arg(diff.mean)
                                .arg(diff.max)));
    }
}

QTEST_GUILESS_MAIN(TestColour)

void TestColour::lutProfilesOneAfterAnother()
{
    // The transforms made for profiles of tables are kept for the next pictures: each picture
    // still converts through its own profile, whichever came before it.
    const QImage original = photo(QSize(400, 300), false);
    QImage tagged = original;
    tagged.setColorSpace(QColorSpace::SRgb);
    const auto fileWith = [&](const QString &name, const QString &profile) {
        const QByteArray matrix = profileOf(profile);
        QImage converted = tagged.convertedToColorSpace(QColorSpace::fromIccProfile(matrix));
        converted.setColorSpace(QColorSpace());
        return fixtures::writeBytes(
            path(name),
            withPngChunks(pngBytes(converted), iccpChunk(fixtures::lutProfile(matrix, 17))));
    };
    const QString adobe =
        fileWith(QStringLiteral("kept-adobe.png"), QStringLiteral("AdobeRGB1998"));
    const QString prophoto =
        fileWith(QStringLiteral("kept-prophoto.png"), QStringLiteral("ProPhotoRGB"));
    const QImage first = LoadPicture(adobe).image();
    const QImage other = LoadPicture(prophoto).image();
    const QImage again = LoadPicture(adobe).image();
    QCOMPARE(again, first);
    // Each back near the sRGB original it was made from, which only its own profile gives.
    for (const QImage *image : {&first, &other}) {
        const fixtures::Difference diff =
            fixtures::difference(image->convertToFormat(original.format()), original);
        QVERIFY2(diff.mean <= 1.5,
                 qPrintable(QStringLiteral("%1 levels on average").arg(diff.mean)));
    }
}

void TestColour::greyProfileConverted_data()
{
    QTest::addColumn<QString>("kind"); // a JPEG's layout (-prog: progressive), or a PNG's pixels
    QTest::addColumn<double>("gamma");
    for (double gamma : {1.0, 1.8}) {
        for (const char *kind : {"jpg small", "jpg small-prog", "jpg big", "jpg mid", "png grey",
                                 "png grey16", "png grey-alpha", "png grey16-alpha"})
            QTest::addRow("%s gamma %.1f", kind, gamma) << QString::fromLatin1(kind) << gamma;
    }
}

void TestColour::greyProfileConverted()
{
    // A grey picture carrying a grey profile (as image editors write into grey photos, of a
    // gamma other than sRGB's) shows each level as sRGB's grey of the same light, on every
    // path of either kind: within a level of the formula, where as stored it is far off.
    QFETCH(QString, kind);
    QFETCH(double, gamma);
    const QByteArray profile = fixtures::greyProfile(gamma);
    QVERIFY(!profile.isEmpty());
    const QString variant = kind.section(QLatin1Char(' '), 1);
    QByteArray plain, tagged;
    if (kind.startsWith(QLatin1String("jpg"))) {
        const QString size = variant.section(QLatin1Char('-'), 0, 0);
        const QSize pixels = size == QLatin1String("small") ? QSize(640, 480)
            : size == QLatin1String("big")                  ? QSize(2000, 1500)
                                                            : QSize(400, 300);
        fixtures::LibjpegEncoding encoding;
        encoding.grey = true;
        encoding.quality = 95;
        encoding.progressive = variant.endsWith(QLatin1String("-prog"));
        plain = fixtures::libjpegBytes(greyPhoto(pixels, size == QLatin1String("big")), encoding);
        tagged = withProfile(plain, profile);
        if (size == QLatin1String("big"))
            QVERIFY(tagged.size() > decode::kJpegHeadBytes);
    } else {
        const QSize pixels(800, 600);
        if (variant == QLatin1String("grey"))
            plain = pngBytes(greyPhoto(pixels, false));
        else if (variant == QLatin1String("grey16"))
            plain = pngBytes(greyPhoto(pixels, false).convertToFormat(QImage::Format_Grayscale16));
        else
            plain = fixtures::pngGreyWithAlpha(greyPhoto(pixels, false, true),
                                               variant == QLatin1String("grey16-alpha") ? 16 : 8);
        tagged = withPngChunks(plain, iccpChunk(profile));
    }
    const QString plainPath =
        fixtures::writeBytes(path(QStringLiteral("grey-plain.") + kind.left(3)), plain);
    const QString taggedPath =
        fixtures::writeBytes(path(QStringLiteral("grey-tagged.") + kind.left(3)), tagged);
    for (const Decode &d : kDecodes) {
        const QImage stored = d.load(plainPath).image();
        const QImage shown = d.load(taggedPath).image();
        QVERIFY(!stored.isNull());
        QCOMPARE(shown.size(), stored.size());
        const QImage wanted = throughGreyGamma(stored, gamma);
        const double off =
            fixtures::difference(stored.convertToFormat(QImage::Format_ARGB32), wanted).mean;
        QVERIFY2(
            off > 4,
            qPrintable(QStringLiteral("%1: %2 as stored").arg(QLatin1String(d.name)).arg(off)));
        const fixtures::Difference diff =
            fixtures::difference(shown.convertToFormat(QImage::Format_ARGB32), wanted);
        QVERIFY2(diff.mean <= 0.5 && diff.max <= 3,
                 qPrintable(QStringLiteral("%1: %2 levels on average, %3 at most (%4 as stored)")
                                .arg(QLatin1String(d.name))
                                .arg(diff.mean)
                                .arg(diff.max)
                                .arg(off)));
    }
}

void TestColour::greyProfileIgnored_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("greyPicture");
    QTest::addColumn<QByteArray>("profile");
    const QByteArray grey = fixtures::greyProfile(1.0);
    QByteArray pastEnd = grey;
    qToBigEndian<quint32>(0x7FFFFF00, pastEnd.data() + 132 + 4);
    for (const char *kind : {"jpg", "png"}) {
        const QString k = QString::fromLatin1(kind);
        // A grey profile describes no colour picture.
        QTest::addRow("%s grey profile on colour", kind) << k << false << grey;
        QTest::addRow("%s RGB profile on grey", kind)
            << k << true << profileOf(QStringLiteral("AdobeRGB1998"));
        QTest::addRow("%s grey curve falling", kind)
            << k << true << fixtures::greyProfile(1.0, true);
        QTest::addRow("%s grey profile cut short", kind) << k << true << grey.left(grey.size() - 8);
        QTest::addRow("%s grey profile's tag past the end", kind) << k << true << pastEnd;
    }
}

void TestColour::greyProfileIgnored()
{
    QFETCH(QString, kind);
    QFETCH(bool, greyPicture);
    QFETCH(QByteArray, profile);
    const QImage picture =
        greyPicture ? greyPhoto(QSize(400, 300), false) : photo(QSize(400, 300), false);
    QByteArray plain, tagged;
    if (kind == QLatin1String("jpg")) {
        fixtures::LibjpegEncoding encoding;
        encoding.grey = greyPicture;
        plain = fixtures::libjpegBytes(picture, encoding);
        tagged = withProfile(plain, profile);
    } else {
        plain = pngBytes(picture);
        tagged = withPngChunks(plain, iccpChunk(profile));
    }
    const QString plainPath = fixtures::writeBytes(path(QStringLiteral("plain.") + kind), plain);
    const QString taggedPath = fixtures::writeBytes(path(QStringLiteral("bad.") + kind), tagged);
    for (const Decode &d : kDecodes) {
        const QImage shown = d.load(taggedPath).image();
        const QImage stored = d.load(plainPath).image();
        QCOMPARE(shown.format(), stored.format());
        QVERIFY2(meanDifference(shown, stored) == 0, d.name);
    }
}

void TestColour::cmykProfileConverted_data()
{
    QTest::addColumn<QString>("layout"); // small, big, mid; -prog for progressive; -turned
    for (const char *layout :
         {"small", "small-prog", "big", "big-prog", "mid", "mid-prog", "small-turned"})
        QTest::newRow(layout) << QString::fromLatin1(layout);
}

void TestColour::cmykProfileConverted()
{
    // A print file (CMYK behind Adobe's marker, with its printer's profile) shows the colours its
    // profile gives, at natural size and in either thumbnail; as Qt's reader mixes the inks it
    // is far off.
    QFETCH(QString, layout);
    const QByteArray profile = fixtures::cmykProfile();
    QVERIFY(!profile.isEmpty());
    const QString size = layout.section(QLatin1Char('-'), 0, 0);
    const QSize pixels = size == QLatin1String("small") ? QSize(640, 480)
        : size == QLatin1String("big")                  ? QSize(2000, 1500)
                                                        : QSize(400, 300);
    fixtures::LibjpegEncoding encoding;
    encoding.cmyk = true;
    encoding.quality = 95;
    encoding.progressive = layout.contains(QLatin1String("-prog"));
    QByteArray plain =
        fixtures::libjpegBytes(cmykSamples(pixels, size == QLatin1String("big")), encoding);
    const bool turned = layout.endsWith(QLatin1String("-turned"));
    if (turned)
        plain = fixtures::withOrientationTag(plain, 6);
    QList<int> order;
    for (int i = 1; i <= (profile.size() + 65518) / 65519; ++i)
        order.append(i);
    const QByteArray tagged = withProfile(plain, profile, order);
    QCOMPARE(decode::jpegCmykProfile(tagged), profile);
    const QString plainPath = fixtures::writeBytes(path(QStringLiteral("cmyk-plain.jpg")), plain);
    const QString taggedPath = fixtures::writeBytes(path(QStringLiteral("cmyk.jpg")), tagged);

    // libjpeg's samples through the profile's formula, turned as the tag says.
    const QImage samples = decode::jpegDecodeCmyk(tagged, 1);
    QCOMPARE(samples.size(), pixels);
    QImage wanted = throughCmykFormula(samples);
    if (turned)
        wanted = wanted.transformed(QTransform().rotate(90));
    const double off = meanDifference(
        LoadPicture(plainPath).image().convertToFormat(QImage::Format_RGB32), wanted);
    QVERIFY2(off > 4, qPrintable(QString::number(off)));
    const QImage whole = LoadPicture(taggedPath).image();
    QCOMPARE(whole.size(), wanted.size());
    const fixtures::Difference wholeDiff =
        fixtures::difference(whole.convertToFormat(QImage::Format_RGB32), wanted);
    QVERIFY2(
        wholeDiff.mean <= 1 && wholeDiff.max <= 8,
        qPrintable(QStringLiteral("natural size: %1 levels on average, %2 at most (%3 as stored)")
                       .arg(wholeDiff.mean)
                       .arg(wholeDiff.max)
                       .arg(off)));
    // The thumbnails are reduced while decoded, then converted: near the whole picture reduced.
    for (const Decode &d : kDecodes) {
        const Picture p = d.load(taggedPath);
        QCOMPARE(p.size(), wanted.size());
        const QImage shown = p.image().convertToFormat(QImage::Format_RGB32);
        const QImage reduced =
            wanted.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double diff = meanDifference(shown, reduced);
        QVERIFY2(diff <= 2.5,
                 qPrintable(QStringLiteral("%1: %2 levels").arg(QLatin1String(d.name)).arg(diff)));
    }
}

void TestColour::cmykProfileIgnored_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("adobe"); // Adobe's marker, which says the samples are inverted
    const QByteArray cmyk = fixtures::cmykProfile(5);
    QByteArray pastEnd = cmyk;
    qToBigEndian<quint32>(0x7FFFFF00, pastEnd.data() + 132 + 4);
    QTest::newRow("cut short") << cmyk.left(cmyk.size() - 16) << true;
    QTest::newRow("a tag past the end") << pastEnd << true;
    QTest::newRow("RGB profile") << profileOf(QStringLiteral("AdobeRGB1998")) << true;
    QTest::newRow("grey profile") << fixtures::greyProfile(1.8) << true;
    QTest::newRow("no Adobe marker") << cmyk << false;
}

void TestColour::cmykProfileIgnored()
{
    // Shown exactly as before: as Qt's reader mixes the inks.
    QFETCH(QByteArray, profile);
    QFETCH(bool, adobe);
    fixtures::LibjpegEncoding encoding;
    encoding.cmyk = true;
    QByteArray plain = fixtures::libjpegBytes(cmykSamples(QSize(400, 300), false), encoding);
    if (!adobe) {
        const qsizetype at = plain.indexOf(QByteArray("\xFF\xEE", 2));
        QVERIFY(at > 0);
        plain.remove(at, 2 + ((uchar(plain[at + 2]) << 8) | uchar(plain[at + 3])));
    }
    const QByteArray tagged = withProfile(plain, profile);
    QVERIFY(decode::jpegCmykProfile(tagged).isEmpty());
    const QString plainPath = fixtures::writeBytes(path(QStringLiteral("plain.jpg")), plain);
    const QString taggedPath = fixtures::writeBytes(path(QStringLiteral("bad.jpg")), tagged);
    for (const Decode &d : kDecodes) {
        const QImage shown = d.load(taggedPath).image();
        const QImage stored = d.load(plainPath).image();
        QCOMPARE(shown.format(), stored.format());
        QVERIFY2(meanDifference(shown, stored) == 0, d.name);
    }
}

#include "tst_colour.moc"
