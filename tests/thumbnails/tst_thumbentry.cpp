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

} // namespace

class tst_ThumbEntry : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatQtsReaderReads_data();
    void readsWhatQtsReaderReads();
    void writesThePixelsAsTheyAre_data();
    void writesThePixelsAsTheyAre();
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

QTEST_MAIN(tst_ThumbEntry)
#include "tst_thumbentry.moc"
