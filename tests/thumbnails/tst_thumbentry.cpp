#include "thumbnails/thumbentry.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTest>

#include <cstring>

#include <zlib.h>

using namespace tavrin;

namespace {

// Random pixels (the hardest case for any shortcut), with alpha where asked.
QImage noise(QSize size, bool alpha, quint32 seed)
{
    QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = alpha ? random.generate() : (random.generate() | 0xff000000u);
    }
    return image;
}

ThumbFields someFields()
{
    return {{QStringLiteral("Thumb::URI"), QStringLiteral("file:///home/a/b%20c.jpg")},
            {QStringLiteral("Thumb::MTime"), QStringLiteral("1700000000")},
            {QStringLiteral("Software"), QStringLiteral("x y")}};
}

quint32 bigEndianAt(const QByteArray &data, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData()) + at;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

void putBigEndian(QByteArray &data, qsizetype at, quint32 v)
{
    data[at] = char(v >> 24);
    data[at + 1] = char(v >> 16);
    data[at + 2] = char(v >> 8);
    data[at + 3] = char(v);
}

// Where the chunk of this type starts (its length field), -1 if there is none.
qsizetype chunkAt(const QByteArray &png, const char *type)
{
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        if (png.mid(at + 4, 4) == type)
            return at;
        at += 12 + qsizetype(bigEndianAt(png, at));
    }
    return -1;
}

void fixCrc(QByteArray &png, qsizetype chunk)
{
    const qsizetype length = qsizetype(bigEndianAt(png, chunk));
    putBigEndian(png, chunk + 8 + length,
                 quint32(::crc32(0, reinterpret_cast<const Bytef *>(png.constData() + chunk + 4),
                                 uInt(length + 4))));
}

// The first row's filter byte set to Sub (1), the stream's checksum and the chunk's CRC made
// right again: a valid PNG, but not laid out as the program writes them.
QByteArray withFilteredRow(QByteArray png)
{
    const qsizetype idat = chunkAt(png, "IDAT");
    const qsizetype length = qsizetype(bigEndianAt(png, idat));
    const qsizetype stream = idat + 8;
    // zlib header (2), the first stored block's header (5), then the first row's filter byte.
    png[stream + 7] = char(1);
    QByteArray rows;
    qsizetype in = stream + 2;
    for (bool last = false; !last;) {
        last = png[in] & 1;
        const int len = uchar(png[in + 1]) | uchar(png[in + 2]) << 8;
        rows.append(png.mid(in + 5, len));
        in += 5 + len;
    }
    putBigEndian(
        png, stream + length - 4,
        quint32(::adler32(::adler32(0, nullptr, 0),
                          reinterpret_cast<const Bytef *>(rows.constData()), uInt(rows.size()))));
    fixCrc(png, idat);
    return png;
}

QByteArray flipped(QByteArray png, qsizetype at)
{
    png[at] = char(png[at] ^ 0x10);
    return png;
}

// What Qt's own PNG reader makes of the bytes, as the entry reader would with no shortcut.
std::optional<QImage> qtReading(const QByteArray &data, int maxSide)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > maxSide || size.height() > maxSide)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.size() != size)
        return std::nullopt;
    return image;
}

// The box's pixels as a next visit reads them: the head first, more when it says so.
std::optional<QImage> boxFromHead(const QByteArray &entry, QSize fit, int maxSide,
                                  qint64 fileSize = -1)
{
    const qint64 size = fileSize < 0 ? entry.size() : fileSize;
    QByteArray head = entry.left(qMin<qsizetype>(entry.size(), kThumbEntryHeadBytes));
    ThumbEntryHead read = parseThumbEntryHead(head, size, fit, maxSide);
    if (read.need > head.size()) {
        head = entry.left(read.need);
        read = parseThumbEntryHead(head, size, fit, maxSide);
        if (read.need > head.size())
            qFatal("asked for more bytes twice");
    }
    return read.box;
}

// Random pixels of this format, premultiplied ones kept within their alpha.
QImage boxNoise(QSize size, QImage::Format format, quint32 seed)
{
    QImage image = noise(size, format != QImage::Format_RGB32, seed);
    if (format == QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(format);
    return image;
}

ThumbBoxPixels someBox(QImage::Format format = QImage::Format_RGB32)
{
    return {QSize(66, 66), boxNoise(QSize(66, 50), format, 11)};
}

// The entry with this change made in its box chunk's body and the CRC made right again.
QByteArray withBoxByte(QByteArray png, qsizetype at, char value)
{
    const qsizetype box = chunkAt(png, "tvBx");
    png[box + 8 + at] = value;
    fixCrc(png, box);
    return png;
}

} // namespace

class tst_ThumbEntry : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatQtsReaderReads_data();
    void readsWhatQtsReaderReads();
    void writesThePixelsAsTheyAre_data();
    void writesThePixelsAsTheyAre();
    void theBoxsPixelsComeBackFromTheHead_data();
    void theBoxsPixelsComeBackFromTheHead();
    void theBoxsPixelsAreTakenOnlyWhenWhole_data();
    void theBoxsPixelsAreTakenOnlyWhenWhole();
};

void tst_ThumbEntry::readsWhatQtsReaderReads_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("maxSide");
    QTest::addColumn<bool>("readable");

    const QByteArray rgb = encodeThumbEntry(noise(QSize(128, 96), false, 1), someFields());
    const QByteArray rgba = encodeThumbEntry(noise(QSize(96, 128), true, 2), someFields());
    QTest::newRow("RGB, 128 x 96") << rgb << 128 << true;
    QTest::newRow("RGBA, 96 x 128") << rgba << 128 << true;
    QTest::newRow("one pixel") << encodeThumbEntry(noise(QSize(1, 1), false, 3), {}) << 128 << true;
    // More than one stored block (each holds at most 65535 bytes).
    QTest::newRow("256 x 256 RGBA, large")
        << encodeThumbEntry(noise(QSize(256, 256), true, 4), someFields()) << 256 << true;
    ThumbFields cut = someFields();
    cut.push_back({QStringLiteral("Comment"), QStringLiteral("before") + QChar(0) + "after"});
    QTest::newRow("a text value with a NUL")
        << encodeThumbEntry(noise(QSize(20, 10), false, 6), cut) << 128 << true;
    ThumbFields many = someFields();
    for (int i = 0; i < 80; ++i)
        many.push_back({QStringLiteral("Key%1").arg(i), QString::number(i)});
    QTest::newRow("80 more text fields")
        << encodeThumbEntry(noise(QSize(20, 10), false, 7), many) << 128 << true;
    QTest::newRow("larger than maxSide") << rgb << 96 << false;
    QTest::newRow("a filtered row") << withFilteredRow(rgb) << 128 << true;
    const qsizetype idat = chunkAt(rgb, "IDAT");
    QTest::newRow("a pixel changed, CRC wrong") << flipped(rgb, idat + 8 + 200) << 128 << false;
    QByteArray badAdler = flipped(rgb, idat + 8 + qsizetype(bigEndianAt(rgb, idat)) - 1);
    fixCrc(badAdler, idat);
    QTest::newRow("zlib checksum wrong") << badAdler << 128 << false;
    const qsizetype text = chunkAt(rgb, "tEXt");
    QTest::newRow("a text chunk's CRC wrong") << flipped(rgb, text + 9) << 128 << true;

    // Written by another program: compressed, filtered, and with other chunks.
    QByteArray other;
    {
        QBuffer buffer(&other);
        buffer.open(QIODevice::WriteOnly);
        QImage image = noise(QSize(100, 75), false, 5);
        image.setText(QStringLiteral("Thumb::URI"), QStringLiteral("file:///x.jpg"));
        image.setColorSpace(QColorSpace::SRgb);
        QImageWriter writer(&buffer, "png");
        QVERIFY(writer.write(image));
    }
    QTest::newRow("written by Qt") << other << 128 << true;

    // With the box's pixels in a chunk of our own, which Qt's reader passes over.
    const QByteArray boxed =
        encodeThumbEntry(noise(QSize(128, 96), false, 1), someFields(), someBox());
    QVERIFY(chunkAt(boxed, "tvBx") > 0);
    QTest::newRow("RGB, with the box's pixels") << boxed << 128 << true;
    QTest::newRow("RGBA, with the box's premultiplied pixels") << encodeThumbEntry(
        noise(QSize(96, 128), true, 2), someFields(), someBox(QImage::Format_ARGB32_Premultiplied))
                                                               << 128 << true;
    QTest::newRow("the box's CRC wrong")
        << flipped(boxed, chunkAt(boxed, "tvBx") + 8 + 30) << 128 << true;
}

void tst_ThumbEntry::readsWhatQtsReaderReads()
{
    QFETCH(QByteArray, data);
    QFETCH(int, maxSide);
    QFETCH(bool, readable);

    const std::optional<QImage> ours = parseThumbEntry(data, maxSide);
    const std::optional<QImage> qt = qtReading(data, maxSide);
    QCOMPARE(ours.has_value(), readable);
    QCOMPARE(qt.has_value(), readable);
    if (!readable)
        return;
    QCOMPARE(ours->format(), qt->format());
    QCOMPARE(ours->size(), qt->size());
    QVERIFY(*ours == *qt);
    QCOMPARE(ours->textKeys(), qt->textKeys());
    for (const QString &key : qt->textKeys())
        QCOMPARE(ours->text(key), qt->text(key));
    QCOMPARE(ours->colorSpace(), qt->colorSpace());
    QCOMPARE(ours->dotsPerMeterX(), qt->dotsPerMeterX());
    QCOMPARE(ours->dotsPerMeterY(), qt->dotsPerMeterY());
}

void tst_ThumbEntry::writesThePixelsAsTheyAre_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("blocks");

    QTest::newRow("RGB, 128 x 96") << noise(QSize(128, 96), false, 11) << 1;
    QTest::newRow("RGBA, 96 x 128") << noise(QSize(96, 128), true, 12) << 1;
    QTest::newRow("one pixel") << noise(QSize(1, 1), false, 13) << 1;
    // 15 rows of 1 + 1456 x 3 bytes: exactly one full stored block.
    QTest::newRow("one full block") << noise(QSize(1456, 15), false, 14) << 1;
    // 256 rows of 1 + 85 x 3 bytes: one full block and a second of a single byte.
    QTest::newRow("a block of one byte") << noise(QSize(85, 256), false, 15) << 2;
    QTest::newRow("256 x 256 RGBA, large") << noise(QSize(256, 256), true, 16) << 5;
    QImage premultiplied = noise(QSize(40, 30), true, 17);
    premultiplied.convertTo(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("premultiplied") << premultiplied << 1;
}

// The rows go into the file as they are: every chunk's CRC right (libpng, through Qt's reader,
// checks them), the zlib stream whole with its checksum (zlib itself inflates it), stored
// blocks only, and the pixels read back are the picture's.
void tst_ThumbEntry::writesThePixelsAsTheyAre()
{
    QFETCH(QImage, image);
    QFETCH(int, blocks);

    const QByteArray png = encodeThumbEntry(image, someFields());
    const bool alpha = image.hasAlphaChannel();
    const QImage want =
        image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const qsizetype stride = qsizetype(image.width()) * (alpha ? 4 : 3);

    const qsizetype idat = chunkAt(png, "IDAT");
    QVERIFY(idat > 0);
    const qsizetype length = qsizetype(bigEndianAt(png, idat));
    const QByteArray stream = png.mid(idat + 8, length);
    QByteArray rows((stride + 1) * image.height() + 1, Qt::Uninitialized);
    uLongf inflated = uLongf(rows.size());
    QCOMPARE(::uncompress(reinterpret_cast<Bytef *>(rows.data()), &inflated,
                          reinterpret_cast<const Bytef *>(stream.constData()),
                          uLong(stream.size())),
             Z_OK);
    QCOMPARE(qsizetype(inflated), (stride + 1) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        QCOMPARE(int(rows[(stride + 1) * y]), 0);
        QVERIFY(std::memcmp(rows.constData() + (stride + 1) * y + 1, want.constScanLine(y),
                            size_t(stride))
                == 0);
    }
    // Stored blocks from the first to the last, as many as the rows need.
    int found = 0;
    for (qsizetype in = 2, last = 0; !last; ++found) {
        QVERIFY(in + 5 <= stream.size() - 4);
        QCOMPARE(int(uchar(stream[in]) & 0x06), 0);
        last = uchar(stream[in]) & 1;
        in += 5 + (uchar(stream[in + 1]) | uchar(stream[in + 2]) << 8);
    }
    QCOMPARE(found, blocks);
    QCOMPARE(png.right(12), QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12));

    const std::optional<QImage> qt = qtReading(png, 256 * 8);
    QVERIFY(qt);
    QCOMPARE(qt->size(), image.size());
    QVERIFY(qt->convertToFormat(want.format()) == want);
    QCOMPARE(qt->text(QStringLiteral("Thumb::URI")), QStringLiteral("file:///home/a/b%20c.jpg"));
}

void tst_ThumbEntry::theBoxsPixelsComeBackFromTheHead_data()
{
    QTest::addColumn<QImage>("thumb");
    QTest::addColumn<QSize>("fit");
    QTest::addColumn<QImage>("box");
    const QImage rgb128 = noise(QSize(128, 96), false, 1);
    QTest::newRow("RGB32, 66 x 50")
        << rgb128 << QSize(66, 66) << boxNoise(QSize(66, 50), QImage::Format_RGB32, 21);
    QTest::newRow("ARGB32, 66 x 49") << noise(QSize(128, 95), true, 2) << QSize(66, 66)
                                     << boxNoise(QSize(66, 49), QImage::Format_ARGB32, 22);
    QTest::newRow("premultiplied, 50 x 66")
        << noise(QSize(96, 128), true, 3) << QSize(66, 66)
        << boxNoise(QSize(50, 66), QImage::Format_ARGB32_Premultiplied, 23);
    QTest::newRow("one pixel wide") << noise(QSize(2, 128), false, 4) << QSize(66, 66)
                                    << boxNoise(QSize(1, 66), QImage::Format_RGB32, 24);
    // Past the first read of the head: the rest of the box is read after it.
    QTest::newRow("RGB32 at scale 2, 132 x 99")
        << noise(QSize(256, 192), false, 5) << QSize(132, 132)
        << boxNoise(QSize(132, 99), QImage::Format_RGB32, 25);
    QTest::newRow("premultiplied at scale 3, 198 x 198")
        << noise(QSize(256, 256), true, 6) << QSize(198, 198)
        << boxNoise(QSize(198, 198), QImage::Format_ARGB32_Premultiplied, 26);
}

void tst_ThumbEntry::theBoxsPixelsComeBackFromTheHead()
{
    // Whatever kind of pixels the window drew, the head gives them back exactly (format and
    // every bit), with the entry's fields, and the whole entry still reads as before.
    QFETCH(QImage, thumb);
    QFETCH(QSize, fit);
    QFETCH(QImage, box);
    const int maxSide = qMax(thumb.width(), thumb.height()) > 128 ? 256 : 128;
    const QByteArray entry = encodeThumbEntry(thumb, someFields(), {fit, box});
    QVERIFY(chunkAt(entry, "tvBx") > 0);
    QVERIFY(chunkAt(entry, "tvBx") < chunkAt(entry, "IDAT"));
    const std::optional<QImage> back = boxFromHead(entry, fit, maxSide);
    QVERIFY(back.has_value());
    QCOMPARE(back->format(), box.format());
    QCOMPARE(back->size(), box.size());
    QVERIFY(*back == box);
    QCOMPARE(back->text(QStringLiteral("Thumb::URI")), QStringLiteral("file:///home/a/b%20c.jpg"));
    QCOMPARE(back->text(QStringLiteral("Thumb::MTime")), QStringLiteral("1700000000"));
    // For another box: nothing, and nothing more to read.
    const ThumbEntryHead other =
        parseThumbEntryHead(entry, entry.size(), fit + QSize(1, 1), maxSide);
    QVERIFY(!other.box && other.need == 0);
    // The whole entry: the standard's thumbnail, as Qt's reader reads it.
    const std::optional<QImage> whole = parseThumbEntry(entry, maxSide);
    const std::optional<QImage> qt = qtReading(entry, maxSide);
    QVERIFY(whole && qt);
    QVERIFY(*whole == *qt);
    QVERIFY(*whole == thumb.convertToFormat(whole->format()));
}

void tst_ThumbEntry::theBoxsPixelsAreTakenOnlyWhenWhole_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("fileSize"); // -1: the data's own
    QTest::addColumn<bool>("taken");
    const QImage thumb = noise(QSize(128, 96), false, 1);
    const QByteArray good = encodeThumbEntry(thumb, someFields(), someBox());
    const qsizetype box = chunkAt(good, "tvBx");
    const qsizetype idat = chunkAt(good, "IDAT");
    QTest::newRow("as written") << good << qint64(-1) << true;

    // Not written at all when they could not come back exactly.
    QImage notOpaque = someBox().image;
    reinterpret_cast<QRgb *>(notOpaque.scanLine(3))[3] = 0x7f102030; // setPixel would fix it
    QTest::newRow("RGB32 whose unused alpha is not 255")
        << encodeThumbEntry(thumb, someFields(), {QSize(66, 66), notOpaque}) << qint64(-1) << false;
    QTest::newRow("RGB888 pixels")
        << encodeThumbEntry(thumb, someFields(),
                            {QSize(66, 66), someBox().image.convertToFormat(QImage::Format_RGB888)})
        << qint64(-1) << false;
    QTest::newRow("larger than their box")
        << encodeThumbEntry(thumb, someFields(), {QSize(60, 60), someBox().image}) << qint64(-1)
        << false;

    QTest::newRow("the box's CRC wrong") << flipped(good, box + 8 + 30) << qint64(-1) << false;
    QTest::newRow("a text chunk's CRC wrong")
        << flipped(good, chunkAt(good, "tEXt") + 9) << qint64(-1) << false;
    QTest::newRow("a version of its own") << withBoxByte(good, 0, 2) << qint64(-1) << false;
    QTest::newRow("wider than the box") << withBoxByte(good, 6, 67) << qint64(-1) << false;
    QTest::newRow("a kind of its own") << withBoxByte(good, 9, 3) << qint64(-1) << false;
    QTest::newRow("rows short of their size") << withBoxByte(good, 8, 51) << qint64(-1) << false;
    const QByteArray premultiplied =
        encodeThumbEntry(thumb, someFields(), someBox(QImage::Format_ARGB32_Premultiplied));
    // The first pixel's red above its alpha.
    QByteArray over = premultiplied;
    {
        const qsizetype at = chunkAt(over, "tvBx") + 8 + 10;
        over[at + 3] = char(10);
        over[at] = char(200);
        fixCrc(over, chunkAt(over, "tvBx"));
    }
    QTest::newRow("premultiplied, a colour above its alpha") << over << qint64(-1) << false;
    QTest::newRow("the file longer than its chunks") << good << qint64(good.size() + 1) << false;
    QTest::newRow("the file cut short") << good.left(good.size() - 1) << qint64(-1) << false;
    QByteArray boxLast = good;
    {
        const QByteArray chunk = good.mid(box, idat - box);
        boxLast.remove(box, chunk.size());
        boxLast.insert(boxLast.size() - 12, chunk);
    }
    QTest::newRow("after the standard's pixels") << boxLast << qint64(-1) << false;
    QByteArray twice = good;
    twice.insert(idat, good.mid(box, idat - box));
    QTest::newRow("twice") << twice << qint64(-1) << false;
    QByteArray lengthLie = good;
    putBigEndian(lengthLie, box, quint32(2000000));
    QTest::newRow("a length past the file") << lengthLie << qint64(-1) << false;
}

void tst_ThumbEntry::theBoxsPixelsAreTakenOnlyWhenWhole()
{
    // The head's reader trusts no byte it has not checked: the box's pixels are taken only
    // from an entry laid out as the program writes them, every chunk up to them whole, and
    // only when they can be what was drawn.
    QFETCH(QByteArray, data);
    QFETCH(qint64, fileSize);
    QFETCH(bool, taken);
    const std::optional<QImage> box = boxFromHead(data, QSize(66, 66), 128, fileSize);
    QCOMPARE(box.has_value(), taken);
    if (taken)
        QVERIFY(*box == someBox().image);
}

QTEST_MAIN(tst_ThumbEntry)
#include "tst_thumbentry.moc"
