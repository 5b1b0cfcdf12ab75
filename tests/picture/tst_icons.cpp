#include "picture/picture.h"
#include "platform/error.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

using namespace tavrin;
namespace fx = tavrin::fixtures;

namespace {

const QColor kColor(200, 40, 90);

// One entry of an icon or cursor file as the test writes it: a bitmap of the given colour bits
// (with a palette of the picture's own colours for 8 bits or fewer) and its AND mask, or a PNG
// (bits 0). The mask marks the pixels of clear; a 32-bit entry's own alpha is the picture's, or
// zero throughout with zeroAlpha.
struct IconEntry
{
    QImage image;
    int bits = 32;
    QRect clear;
    bool zeroAlpha = false;
    quint32 compression = 0; // the header's field, which icon entries leave at 0
    // What the directory line claims, when it is not the truth (256 is written as 0).
    QSize claimed;
};

// Low byte first on any host. The explicit length matters, because the value may hold zero bytes.
void put16(QByteArray &b, quint16 v)
{
    char raw[2];
    qToLittleEndian(v, raw);
    b.append(raw, 2);
}

void put32(QByteArray &b, quint32 v)
{
    char raw[4];
    qToLittleEndian(v, raw);
    b.append(raw, 4);
}

// The checksum PNG puts at the end of each chunk, computed bit by bit. The cast to quint8 keeps
// bytes above 127 from being sign-extended into the upper bits of crc.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        qFatal("cannot write a PNG entry");
    return bytes;
}

QByteArray bitmapEntry(const IconEntry &e)
{
    const QImage image = e.image.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    QList<QRgb> palette;
    if (e.bits <= 8) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (!palette.contains(image.pixel(x, y) | 0xFF000000u))
                    palette.append(image.pixel(x, y) | 0xFF000000u);
        if (palette.size() > (1 << e.bits))
            qFatal("too many colours for the entry");
        palette.resize(1 << e.bits, qRgb(0, 0, 0));
    }
    QByteArray out;
    put32(out, 40);
    put32(out, quint32(w));
    put32(out, quint32(2 * h));
    put16(out, 1);
    put16(out, quint16(e.bits));
    put32(out, e.compression);
    for (int i = 0; i < 5; ++i)
        put32(out, 0); // image size, resolution, colours used and important
    for (QRgb c : palette)
        put32(out, c & 0x00FFFFFFu);
    const int stride = (w * e.bits + 31) / 32 * 4;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            const QRgb c = image.pixel(x, y);
            const int index = e.bits <= 8 ? int(palette.indexOf(c | 0xFF000000u)) : 0;
            switch (e.bits) {
            case 1:
                row[x / 8] = char(row[x / 8] | index << (7 - x % 8));
                break;
            case 4:
                row[x / 2] = char(row[x / 2] | index << (x % 2 ? 0 : 4));
                break;
            case 8:
                row[x] = char(index);
                break;
            case 24:
                row[3 * x] = char(qBlue(c));
                row[3 * x + 1] = char(qGreen(c));
                row[3 * x + 2] = char(qRed(c));
                break;
            default:
                row[4 * x] = char(qBlue(c));
                row[4 * x + 1] = char(qGreen(c));
                row[4 * x + 2] = char(qRed(c));
                row[4 * x + 3] = char(e.zeroAlpha ? 0 : qAlpha(c));
            }
        }
        out += row;
    }
    const int maskStride = (w + 31) / 32 * 4;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x)
            if (e.clear.contains(x, y))
                row[x / 8] = char(row[x / 8] | 1 << (7 - x % 8));
        out += row;
    }
    return out;
}

// An icon (type 1) or cursor (type 2) file: the directory, then the entries in order.
QByteArray iconFile(const QList<IconEntry> &entries, quint16 type = 1)
{
    // The entries are encoded first, because the directory in front of them needs their sizes.
    QList<QByteArray> data;
    for (const IconEntry &e : entries)
        data.append(e.bits == 0 ? pngBytes(e.image) : bitmapEntry(e));
    QByteArray out;
    put16(out, 0);
    put16(out, type);
    put16(out, quint16(entries.size()));
    // The first entry starts right behind the 6-byte header and the 16-byte lines, so at 22 in a
    // file of one entry.
    quint32 offset = 6 + 16 * quint32(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const IconEntry &e = entries[i];
        // A default QSize is (-1, -1) and so not valid, which selects the image's true size.
        const QSize said = e.claimed.isValid() ? e.claimed : e.image.size();
        out.append(char(said.width() >= 256 ? 0 : said.width()));
        out.append(char(said.height() >= 256 ? 0 : said.height()));
        // Gives 2 for 1 bit and 16 for 4 bits; 256 does not fit the byte and wraps to 0, which is
        // also written for entries without a palette.
        out.append(char(e.bits > 0 && e.bits <= 8 ? (1 << e.bits) % 256 : 0));
        out.append('\0');
        put16(out, type == 2 ? 3 : 1); // planes, or the hot spot's x
        // A cursor's line has no bit count, only the same hot spot for each entry, so a choice by
        // colour bits cannot be made from a cursor's directory.
        put16(out, type == 2 ? 5 : quint16(e.bits == 0 ? 32 : e.bits)); // or its y
        put32(out, quint32(data[i].size()));
        put32(out, offset);
        offset += quint32(data[i].size());
    }
    for (const QByteArray &d : data)
        out += d;
    return out;
}

QImage solid(QSize size, const QColor &color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

IconEntry entry(QSize size, const QColor &color, int bits)
{
    IconEntry e;
    e.image = solid(size, color);
    e.bits = bits;
    return e;
}

} // namespace

// The macro specialises a Qt template, so it has to stand outside the unnamed namespace. It lets a
// data column hold a list of entries.
Q_DECLARE_METATYPE(QList<IconEntry>)

class tst_icons : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initPictureServices(nullptr); }
    void init();
    void cleanup() { m_dir.reset(); }

    void showsLargestEntry_data();
    void showsLargestEntry();
    void maskMakesPixelsTransparent_data();
    void maskMakesPixelsTransparent();
    void hostileDirectoryFailsCleanly_data();
    void hostileDirectoryFailsCleanly();

private:
    // Valid only between init and cleanup, while m_dir is set.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before each data row, so no row can read a file left by another. If the check fails, Qt
// Test skips the row.
void tst_icons::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_icons::showsLargestEntry_data()
{
    QTest::addColumn<QList<IconEntry>>("entries");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("color");
    const QColor small(Qt::blue), big(Qt::green);
    QTest::newRow("16 then 48") << QList<IconEntry> {entry({16, 16}, small, 32),
                                                     entry({48, 48}, big, 32)}
                                << QSize(48, 48) << big;
    QTest::newRow("48 then 16") << QList<IconEntry> {entry({48, 48}, big, 8),
                                                     entry({16, 16}, small, 8)}
                                << QSize(48, 48) << big;
    QTest::newRow("256 bitmap stored as 0")
        << QList<IconEntry> {entry({16, 16}, small, 32), entry({32, 32}, small, 24),
                             entry({256, 256}, big, 32)}
        << QSize(256, 256) << big;
    QTest::newRow("256 png stored as 0")
        << QList<IconEntry> {entry({48, 48}, small, 32), entry({256, 256}, big, 0)}
        << QSize(256, 256) << big;
    QTest::newRow("same size, more colour bits")
        << QList<IconEntry> {entry({32, 32}, small, 4), entry({32, 32}, big, 24),
                             entry({32, 32}, small, 8)}
        << QSize(32, 32) << big;
    QTest::newRow("same size and bits: the first")
        << QList<IconEntry> {entry({32, 32}, big, 24), entry({32, 32}, small, 24)} << QSize(32, 32)
        << big;
    IconEntry liar = entry({16, 16}, small, 32);
    liar.claimed = QSize(256, 256);
    QTest::newRow("directory claims 256 for a 16")
        << QList<IconEntry> {liar, entry({32, 32}, big, 32)} << QSize(32, 32) << big;
    QTest::newRow("wide entry") << QList<IconEntry> {entry({16, 16}, small, 32),
                                                     entry({64, 32}, big, 32)}
                                << QSize(64, 32) << big;
    // Garbage in the compression field of entries that hold a whole uncompressed bitmap.
    IconEntry garbage = entry({32, 32}, big, 4);
    garbage.compression = 0x4F6E7A21;
    QTest::newRow("4-bit, garbage compression field")
        << QList<IconEntry> {entry({16, 16}, small, 4), garbage} << QSize(32, 32) << big;
    IconEntry rle = entry({48, 48}, big, 8);
    rle.compression = 1; // run-length 8, with every uncompressed row there
    QTest::newRow("8-bit, run-length compression field")
        << QList<IconEntry> {rle, entry({16, 16}, small, 8)} << QSize(48, 48) << big;
}

void tst_icons::showsLargestEntry()
{
    // An icon or cursor shows its largest entry (ties: the most colour bits), in the viewer and
    // as a thumbnail alike, whatever the directory's order and claims.
    QFETCH(QList<IconEntry>, entries);
    QFETCH(QSize, size);
    QFETCH(QColor, color);
    for (const quint16 type : {quint16(1), quint16(2)}) {
        const QString file = path(type == 1 ? "a.ico" : "a.cur");
        fx::writeBytes(file, iconFile(entries, type));
        const Picture p = LoadPicture(file);
        QCOMPARE(p.size(), size);
        QCOMPARE(p.image().size(), size);
        QVERIFY2(fx::sameColor(p.image().pixelColor(size.width() / 2, size.height() / 2), color),
                 qPrintable(file));
        const Picture t = LoadPictureForBox(file, QSize(66, 66));
        // The size stays that of the full picture; only the pixels are reduced to the box.
        QCOMPARE(t.size(), size);
        const QSize pixels = t.image().size();
        QVERIFY(pixels.width() <= 66 && pixels.height() <= 66);
        QVERIFY(
            fx::sameColor(t.image().pixelColor(pixels.width() / 2, pixels.height() / 2), color));
    }
}

void tst_icons::maskMakesPixelsTransparent_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("zeroAlpha");
    QTest::addColumn<bool>("ownAlpha"); // the picture's alpha, not the mask, is what counts
    QTest::newRow("1-bit") << 1 << false << false;
    QTest::newRow("4-bit") << 4 << false << false;
    QTest::newRow("8-bit") << 8 << false << false;
    QTest::newRow("24-bit") << 24 << false << false;
    QTest::newRow("32-bit, alpha all zero") << 32 << true << false;
    QTest::newRow("32-bit with alpha") << 32 << false << true;
}

void tst_icons::maskMakesPixelsTransparent()
{
    // An entry without alpha of its own takes its transparency from the AND mask (a 24-bit
    // one showed a black background); one with alpha keeps its alpha. Icons and cursors alike.
    QFETCH(int, bits);
    QFETCH(bool, zeroAlpha);
    QFETCH(bool, ownAlpha);
    // 40 is not a multiple of 32, so each mask row carries padding (5 bytes used of 8) that a
    // reader must skip.
    const QSize size(40, 40);
    IconEntry e = entry(size, kColor, bits);
    e.zeroAlpha = zeroAlpha;
    const QRect masked(0, 0, 10, 40); // the left quarter
    const QRect clearAlpha(30, 0, 10, 40); // the right quarter, where the picture's alpha is 0
    e.clear = masked;
    if (ownAlpha) {
        // Only the alpha changes and the colour stays. In this row mask and alpha disagree in both
        // outer quarters, which shows which of them was used.
        for (int y = 0; y < size.height(); ++y)
            for (int x = clearAlpha.left(); x <= clearAlpha.right(); ++x)
                e.image.setPixel(x, y, qRgba(kColor.red(), kColor.green(), kColor.blue(), 0));
    }
    const QRect transparent = ownAlpha ? clearAlpha : masked;
    const QRect opaque = ownAlpha ? masked : clearAlpha;
    for (const quint16 type : {quint16(1), quint16(2)}) {
        const QString file = path(type == 1 ? "m.ico" : "m.cur");
        fx::writeBytes(file, iconFile({e}, type));
        const Picture p = LoadPicture(file);
        QCOMPARE(p.size(), size);
        for (const QPoint &at :
             {transparent.topLeft(), transparent.center(), transparent.bottomRight()})
            QVERIFY2(qAlpha(p.image().pixel(at)) == 0,
                     qPrintable(QString("%1 at %2,%3").arg(file).arg(at.x()).arg(at.y())));
        // The point (20, 20) lies in neither quarter, so it is opaque in each row.
        for (const QPoint &at : {opaque.topLeft(), opaque.center(), QPoint(20, 20)}) {
            const QColor c = p.image().pixelColor(at);
            QCOMPARE(c.alpha(), 255);
            QVERIFY2(fx::sameColor(c, kColor), qPrintable(c.name()));
        }
    }
}

void tst_icons::hostileDirectoryFailsCleanly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = iconFile({entry({32, 32}, kColor, 24)});
    auto patched = [&](int at, quint32 value) {
        QByteArray b = good;
        qToLittleEndian(value, b.data() + at);
        return b;
    };
    QTest::newRow("entry past the end") << patched(6 + 12, 1u << 30);
    QTest::newRow("no length") << patched(6 + 8, 0);
    QTest::newRow("header too wide") << patched(22 + 4, 1u << 20);
    QTest::newRow("negative width") << patched(22 + 4, quint32(-32));
    QTest::newRow("height of one row") << patched(22 + 8, 1);
    QTest::newRow("unknown bit count") << patched(22 + 12, 7u << 16 | 1);
    // Compressed for real: fewer bytes than the uncompressed bitmap would take.
    QByteArray compressed = patched(22 + 16, 1);
    compressed.chop(100);
    qToLittleEndian<quint32>(quint32(compressed.size() - 22), compressed.data() + 6 + 8);
    QTest::newRow("compressed") << compressed;
    QTest::newRow("24-bit, bit fields") << patched(22 + 16, 3);
    QByteArray indexed = iconFile({entry({32, 32}, kColor, 8)});
    qToLittleEndian<quint32>(100000, indexed.data() + 22 + 32);
    QTest::newRow("colour table too long") << indexed;
    QTest::newRow("mask cut off") << good.left(good.size() - 8);
    QTest::newRow("colours cut off") << good.left(22 + 40 + 100);
    // A directory of many lines, all pointing at one large PNG whose header claims a picture
    // past every limit: a few tries, then the file fails.
    QByteArray many;
    put16(many, 0);
    put16(many, 1);
    put16(many, 2000);
    const QByteArray png = pngBytes(solid({8, 8}, kColor));
    QByteArray huge = png;
    qToBigEndian<quint32>(60000, huge.data() + 16);
    qToBigEndian<quint32>(60000, huge.data() + 20);
    qToBigEndian<quint32>(crc32(huge.mid(12, 17)), huge.data() + 29);
    for (int i = 0; i < 2000; ++i) {
        many += QByteArray("\0\0\0\0\1\0\x20\0", 8);
        put32(many, quint32(huge.size()));
        put32(many, 6 + 16 * 2000);
    }
    many += huge;
    QTest::newRow("every line a gigantic png") << many;
}

void tst_icons::hostileDirectoryFailsCleanly()
{
    // A directory or entry that lies fails like any unreadable file, in the viewer and for a
    // thumbnail.
    QFETCH(QByteArray, bytes);
    const QString file = fx::writeBytes(path("bad.ico"), bytes);
    // An exception of another type fails the test just as a normal return does.
    QVERIFY_THROWS_EXCEPTION(PlatformError, LoadPicture(file));
    QVERIFY_THROWS_EXCEPTION(PlatformError, LoadPictureForBox(file, QSize(66, 66)));
}

QTEST_GUILESS_MAIN(tst_icons)
#include "tst_icons.moc"
