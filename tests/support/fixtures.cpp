/*
 * Makes the picture files that tests read, as bytes in memory and then on disk. Raster kinds go
 * from a QImage through Qt's writers or GraphicsMagick, while metafiles are put together record by
 * record. A kind is a format name, given outright or taken from the path's suffix, and it selects
 * the encoder. The write functions hand their bytes to one place that creates the file and gives
 * the path back. What cannot be encoded or written ends the process through qFatal, so callers
 * have no error to check. The last functions compare colours and images within a tolerance.
 */
#include "support/fixtures.h"

#include "picture/decode.h"
#include "picture/magickmodule.h"
#include "picture/picture.h"
#include "platform/fs.h"

#include <Magick++.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

// The tests call GraphicsMagick themselves, so its module is linked into them (the program
// loads it instead); this reference keeps the linker from dropping it as unused, and the
// decoders then find it in the process.
extern const TpvMagickEntry tpvLinkedMagickModule;
// A const object at namespace scope has internal linkage unless declared extern first; the
// declaration above gives it external linkage, so it is emitted although nothing here reads it.
const TpvMagickEntry tpvLinkedMagickModule = tpv_magick_module;

namespace tavrin::fixtures {

namespace {

// Expects a lower-case kind and compares the whole name, so "jpg-progressive" does not match and
// reaches its own branch in encodePicture.
bool isJpegKind(const QString &kind)
{
    return kind == QLatin1String("jpg") || kind == QLatin1String("jpeg")
        || kind == QLatin1String("jpe") || kind == QLatin1String("jfif");
}

// A negative quality leaves the writer at its own default. A failed write ends the process, so the
// bytes returned are those of a complete picture.
QByteArray encodeWithQt(const QImage &image, const char *format, int quality = -1,
                        bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        qFatal("fixtures: Qt cannot write %s: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

// GraphicsMagick takes the pixels as RGBA bytes; an opaque image loses its alpha channel so
// that the writers choose their plain 24-bit (or palette) layouts.
QByteArray encodeWithMagick(const QImage &image, const char *magick, bool rle = false,
                            bool palette = false)
{
    // Both calls are made at each encoding, before the first Magick++ object, so a test can ask
    // for a picture without having started the library.
    initPictureServices(nullptr);
    decode::startMagick();
    // This format stores R, G, B, A in that byte order on any machine, as the "RGBA" map below
    // expects. At four bytes per pixel the rows have no padding, so the bits can be read as one
    // block.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    try {
        Magick::Image out;
        out.read(rgba.width(), rgba.height(), "RGBA", Magick::CharPixel, rgba.constBits());
        // Asked of the source image, because the converted copy has an alpha channel in every
        // case.
        out.matte(image.hasAlphaChannel());
        // A blob has no file name to tell the format from, so it must be set before the write.
        out.magick(magick);
        if (rle)
            out.compressType(Magick::RLECompression);
        if (palette)
            out.type(Magick::PaletteType);
        Magick::Blob blob;
        out.write(&blob);
        // The blob frees its data when it goes out of scope; this constructor copies the bytes
        // first.
        return QByteArray(static_cast<const char *>(blob.data()), qsizetype(blob.length()));
    } catch (const Magick::Exception &e) {
        qFatal("fixtures: GraphicsMagick cannot write %s: %s", magick, e.what());
    }
    // No path comes here: the try block returns and qFatal ends the process.
    return QByteArray();
}

// Qt writes icons only; a cursor file is the same directory with type 2 and, in place of
// planes and bit count, the hot spot of each entry.
QByteArray icoToCur(QByteArray ico)
{
    // Six bytes hold the directory's reserved word, its type and its entry count, which are used
    // next.
    if (ico.size() < 6)
        qFatal("fixtures: bad icon from Qt");
    qToLittleEndian<quint16>(2, ico.data() + 2);
    const int count = qFromLittleEndian<quint16>(ico.constData() + 4);
    for (int i = 0; i < count; ++i) {
        // Entries are 16 bytes each after the 6-byte header, so the second one starts at byte 22.
        // The words at 4 and 6 become the hot spot's x and y, here the top left corner.
        char *entry = ico.data() + 6 + 16 * i;
        qToLittleEndian<quint16>(0, entry + 4);
        qToLittleEndian<quint16>(0, entry + 6);
    }
    return ico;
}

// The metafile writer: records are a 32-bit size in 16-bit words, a 16-bit function and
// 16-bit parameters.
class WmfWriter
{
public:
    // Appends one record. Parameters go in the file's order, which is the reverse of the drawing
    // call's: y before x, bottom before left. Data that is not a row of 16-bit words comes in raw,
    // after them.
    void record(quint16 function, std::initializer_list<qint16> words, const QByteArray &raw = {})
    {
        QByteArray body;
        for (qint16 w : words)
            putLe16(body, quint16(w));
        body += raw;
        // Sizes are counted in words, so an odd byte would shift the start of every later record.
        if (body.size() % 2)
            body.append('\0');
        // The 3 is the record's own head: two words of size and one of function. Two parameters
        // make a 4-byte body and a size of 5.
        const quint32 size = 3 + quint32(body.size() / 2);
        m_maxRecord = qMax(m_maxRecord, size);
        putLe32(m_records, size);
        putLe16(m_records, function);
        m_records += body;
    }
    // Objects are numbered from 0 in the order of their creation, and SelectObject takes that
    // number. No record here deletes one, so numbers are not reused; adding a create call earlier
    // in a drawing shifts the ones after it.
    void createBrush(const QColor &c)
    {
        QByteArray raw;
        putLe16(raw, 0); // BS_SOLID
        putLe32(raw, colorRef(c));
        putLe16(raw, 0);
        record(0x02FC, {}, raw);
        ++m_objects;
    }
    // With this pen selected, shapes are filled without an outline. It takes an object number like
    // any other pen.
    void createNullPen()
    {
        QByteArray raw;
        putLe16(raw, 5); // PS_NULL
        putLe16(raw, 0);
        putLe16(raw, 0);
        putLe32(raw, 0);
        record(0x02FA, {}, raw);
        ++m_objects;
    }
    // The width is a point in the record: x carries the width and the word after it stays 0.
    void createPen(int width, const QColor &c)
    {
        QByteArray raw;
        putLe16(raw, 0); // PS_SOLID
        putLe16(raw, quint16(width));
        putLe16(raw, 0);
        putLe32(raw, colorRef(c));
        record(0x02FA, {}, raw);
        ++m_objects;
    }
    void createFont(int height, const QByteArray &face)
    {
        QByteArray raw;
        putLe16(raw, quint16(qint16(-height))); // character height, not cell height
        putLe16(raw, 0); // width
        putLe16(raw, 0); // escapement
        putLe16(raw, 0); // orientation
        putLe16(raw, 400); // weight
        raw.append(QByteArray(8, '\0')); // italic .. pitch and family
        // The face name field is exactly 32 bytes: shorter names are filled up with zeros and
        // longer ones cut.
        raw += face.leftJustified(32, '\0', true);
        record(0x02FB, {}, raw);
        ++m_objects;
    }
    // With placeable false the file starts with the metafile header: its extent is only what
    // its window records say.
    QByteArray file(QSize size, bool withPlaceable = true) const
    {
        QByteArray out;
        // Placeable header: key, handle, bounding box, units per inch, reserved, checksum.
        QByteArray placeable;
        // The placeable header is built in either case and appended further down if wanted.
        putLe32(placeable, 0x9AC6CDD7);
        putLe16(placeable, 0);
        putLe16(placeable, 0);
        putLe16(placeable, 0);
        putLe16(placeable, quint16(size.width()));
        putLe16(placeable, quint16(size.height()));
        // At 96 units per inch, one unit of the bounding box is one pixel on a 96 dpi screen.
        putLe16(placeable, 96);
        putLe32(placeable, 0);
        quint16 checksum = 0;
        // The checksum is the exclusive or of the ten words before it, so it must be worked out
        // after they are all in place and before it is appended itself.
        for (int i = 0; i < 10; ++i)
            checksum ^= qFromLittleEndian<quint16>(placeable.constData() + 2 * i);
        putLe16(placeable, checksum);
        if (withPlaceable)
            out += placeable;
        // Metafile header: memory metafile, 9 words, version 3.0, total size in words.
        putLe16(out, 1);
        putLe16(out, 9);
        putLe16(out, 0x0300);
        // Counts the 18-byte metafile header and the records, but not the placeable header. With
        // 100 bytes of records it is 59.
        putLe32(out, quint32((18 + m_records.size()) / 2));
        // The number of object slots a player needs; as nothing is deleted, it equals the number
        // of objects created.
        putLe16(out, quint16(m_objects));
        putLe32(out, m_maxRecord);
        putLe16(out, 0);
        out += m_records;
        return out;
    }

private:
    static quint32 colorRef(const QColor &c)
    {
        // Red is the low byte and blue the third: QColor(0, 128, 128) gives 0x00808000.
        return quint32(c.red()) | quint32(c.green()) << 8 | quint32(c.blue()) << 16;
    }
    static void putLe16(QByteArray &b, quint16 v)
    {
        char raw[2];
        qToLittleEndian(v, raw);
        b.append(raw, 2);
    }
    static void putLe32(QByteArray &b, quint32 v)
    {
        char raw[4];
        qToLittleEndian(v, raw);
        b.append(raw, 4);
    }

    // Records without any header, because the headers hold totals that are known only when the
    // drawing is complete.
    QByteArray m_records;
    // In words. It starts at the shortest possible record, one without parameters, such as the end
    // record.
    quint32 m_maxRecord = 3;
    int m_objects = 0;
};

// Draws a background, then an ellipse if the pointer is not null, then a line of text if it is not
// empty. A negative backRows fills the whole picture; otherwise the background's bottom edge is at
// that row and what lies below is left undrawn.
QByteArray wmfFile(QSize size, const QColor &back, const QColor *ellipse, const QColor &text,
                   const QString &line, bool placeable = true, int backRows = -1)
{
    // Coordinates are signed 16-bit numbers and the background reaches one unit past the edge, so
    // width and height must stay below 32767.
    const qint16 w = qint16(size.width());
    const qint16 h = qint16(size.height());
    WmfWriter wmf;
    wmf.record(0x020B, {0, 0}); // SetWindowOrg(y, x)
    wmf.record(0x020C, {h, w}); // SetWindowExt(y, x)
    wmf.createNullPen(); // object 0
    wmf.createBrush(back); // object 1
    wmf.record(0x012D, {0}); // SelectObject
    wmf.record(0x012D, {1});
    // Rectangle(bottom, right, top, left), one unit beyond each edge: the renderer puts
    // pixel centres on whole units, so an exact rectangle would half-cover the first row.
    wmf.record(0x041B, {qint16(backRows < 0 ? h + 1 : backRows), qint16(w + 1), -1, -1});
    if (ellipse) {
        wmf.createBrush(*ellipse); // object 2
        wmf.record(0x012D, {2});
        // The ellipse fills the middle half each way: in a 200 x 100 picture its box runs from
        // (50, 25) to (150, 75).
        wmf.record(0x0418,
                   {qint16(h * 3 / 4), qint16(w * 3 / 4), qint16(h / 4), qint16(w / 4)}); // Ellipse
    }
    if (!line.isEmpty()) {
        // A fifth of the height, but at least 8: a picture 100 high gets 20, one 30 high gets 8.
        wmf.createFont(qMax(8, size.height() / 5), "Arial");
        // The font is object 3 when the ellipse's brush took number 2, and object 2 otherwise.
        wmf.record(0x012D, {qint16(ellipse ? 3 : 2)});
        QByteArray color(4, '\0');
        qToLittleEndian(quint32(text.red()) | quint32(text.green()) << 8
                            | quint32(text.blue()) << 16,
                        color.data());
        wmf.record(0x0209, {}, color); // SetTextColor
        wmf.record(0x0102, {1}); // SetBkMode(TRANSPARENT)
        QByteArray chars = line.toLatin1();
        // Taken before the padding, so that the added zero is not drawn as a character. "abc" has
        // length 3 and takes 4 bytes.
        const qint16 length = qint16(chars.size());
        if (chars.size() % 2)
            chars.append('\0');
        QByteArray tail(4, '\0');
        // The text starts a twentieth in from the top and left: y 5 and x 10 in a 200 x 100
        // picture.
        qToLittleEndian(quint16(h / 20), tail.data());
        qToLittleEndian(quint16(w / 20), tail.data() + 2);
        wmf.record(0x0521, {length}, chars + tail); // TextOut(length, string, y, x)
    }
    wmf.record(0x0000, {}); // EOF
    return wmf.file(size, placeable);
}

// Black lines on white, for pictures with fine detail across the whole area. The spacing must be
// at least 1, or the loops would not advance.
QByteArray wmfGridFile(QSize size, int spacing)
{
    const qint16 w = qint16(size.width());
    const qint16 h = qint16(size.height());
    WmfWriter wmf;
    wmf.record(0x020B, {0, 0}); // SetWindowOrg(y, x)
    wmf.record(0x020C, {h, w}); // SetWindowExt(y, x)
    wmf.createNullPen(); // object 0
    wmf.createBrush(Qt::white); // object 1
    wmf.record(0x012D, {0}); // SelectObject
    wmf.record(0x012D, {1});
    wmf.record(0x041B, {qint16(h + 1), qint16(w + 1), -1, -1}); // Rectangle
    // Created and selected after the background, which is still drawn with the null pen and so
    // gets no outline.
    wmf.createPen(1, Qt::black); // object 2
    wmf.record(0x012D, {2});
    // Starting at half a step centres the lines: a width of 100 with spacing 10 puts them at 5, 15
    // and so on to 95.
    for (int x = spacing / 2; x < w; x += spacing) {
        wmf.record(0x0214, {0, qint16(x)}); // MoveTo(y, x)
        wmf.record(0x0213, {h, qint16(x)}); // LineTo(y, x)
    }
    for (int y = spacing / 2; y < h; y += spacing) {
        wmf.record(0x0214, {qint16(y), 0});
        wmf.record(0x0213, {qint16(y), w});
    }
    wmf.record(0x0000, {}); // EOF
    return wmf.file(size);
}

// A kind that is given wins over the suffix, so a file can hold another format than its name says.
QString resolvedKind(const QString &path, const QString &kind)
{
    return kind.isEmpty() ? kindOf(path) : kind.toLower();
}

} // namespace

// Each of these is also a kind that solidPictureBytes can make. Variants such as "tga-rle" are
// left out because they are not file suffixes.
QStringList pictureExtensions()
{
    return {QStringLiteral("cur"),  QStringLiteral("ico"), QStringLiteral("bmp"),
            QStringLiteral("jfif"), QStringLiteral("jpe"), QStringLiteral("jpeg"),
            QStringLiteral("jpg"),  QStringLiteral("gif"), QStringLiteral("pcx"),
            QStringLiteral("png"),  QStringLiteral("tga"), QStringLiteral("wmf")};
}

// Takes what follows the last dot: "a.b.GIF" gives "gif". A name without a dot gives an empty
// kind, which encodePicture refuses.
QString kindOf(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

// The kind may be in any case. Metafiles are not made here, since they are drawn from records and
// not from pixels; "wmf" ends in the qFatal like an unknown kind.
QByteArray encodePicture(const QImage &image, const QString &kindName)
{
    const QString kind = kindName.toLower();
    if (isJpegKind(kind))
        return encodeWithQt(image.convertToFormat(QImage::Format_RGB32), "jpeg", 95);
    // The same picture and quality as the plain JPEG, stored in progressive scans.
    if (kind == QLatin1String("jpg-progressive"))
        return encodeWithQt(image.convertToFormat(QImage::Format_RGB32), "jpeg", 95, true);
    if (kind == QLatin1String("bmp"))
        return encodeWithQt(image, "bmp");
    // Asks GraphicsMagick for a palette image, where the plain "bmp" kind leaves the layout to Qt.
    if (kind == QLatin1String("bmp-magick"))
        return encodeWithMagick(image, "BMP", false, true);
    if (kind == QLatin1String("png"))
        return encodeWithQt(image, "png");
    if (kind == QLatin1String("ico"))
        return encodeWithQt(image, "ico");
    if (kind == QLatin1String("cur"))
        return icoToCur(encodeWithQt(image, "ico"));
    if (kind == QLatin1String("gif"))
        return encodeWithMagick(image, "GIF");
    if (kind == QLatin1String("pcx"))
        return encodeWithMagick(image, "PCX");
    if (kind == QLatin1String("tga"))
        return encodeWithMagick(image, "TGA");
    if (kind == QLatin1String("tga-rle"))
        return encodeWithMagick(image, "TGA", true);
    qFatal("fixtures: cannot encode kind '%s'", qPrintable(kind));
    return QByteArray();
}

QByteArray solidPictureBytes(const QString &kindName, QSize size, const QColor &color)
{
    const QString kind = kindName.toLower();
    // The text colour passed here has no effect, as the empty line draws no text.
    if (kind == QLatin1String("wmf"))
        return wmfFile(size, color, nullptr, color, QString());
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return encodePicture(image, kind);
}

// Two frames of one colour each, first then second, so a test can tell by the colour which frame
// is shown.
QByteArray animatedGifBytes(QSize size, const QColor &first, const QColor &second)
{
    initPictureServices(nullptr);
    decode::startMagick();
    try {
        std::vector<Magick::Image> frames;
        for (const QColor &c : {first, second}) {
            Magick::Image frame(Magick::Geometry(unsigned(size.width()), unsigned(size.height())),
                                Magick::Color(qPrintable(c.name())));
            // In hundredths of a second: each frame stays for half a second.
            frame.animationDelay(50);
            frame.magick("GIF");
            frames.push_back(frame);
        }
        Magick::Blob blob;
        // The last argument joins the frames into one file.
        Magick::writeImages(frames.begin(), frames.end(), &blob, true);
        return QByteArray(static_cast<const char *>(blob.data()), qsizetype(blob.length()));
    } catch (const Magick::Exception &e) {
        qFatal("fixtures: GraphicsMagick cannot write an animated GIF: %s", e.what());
    }
    return QByteArray();
}

QImage quadrantImage(QSize size, const QColor &topLeft, const QColor &topRight,
                     const QColor &bottomLeft, const QColor &bottomRight)
{
    QImage image(size, QImage::Format_RGB32);
    const int hw = size.width() / 2;
    const int hh = size.height() / 2;
    QPainter p(&image);
    p.fillRect(0, 0, hw, hh, topLeft);
    // The right and bottom parts take the rest of an odd size: 5 pixels split into 2 and 3. The
    // four rectangles thus cover every pixel, which matters because a new QImage starts with
    // undefined contents.
    p.fillRect(hw, 0, size.width() - hw, hh, topRight);
    p.fillRect(0, hh, hw, size.height() - hh, bottomLeft);
    p.fillRect(hw, hh, size.width() - hw, size.height() - hh, bottomRight);
    return image;
}

QByteArray wmfBytes(const WmfScene &scene)
{
    return wmfFile(scene.size, scene.back, &scene.ellipse, scene.text, scene.line, scene.placeable,
                   scene.backRows);
}

// The orientation is cut to the width of its field but not checked, so values outside the standard
// 1 to 8 can be written too, with either byte order.
QByteArray jpegWithOrientation(const QImage &stored, qint64 orientation, OrientationTag tag)
{
    QByteArray jpeg = encodePicture(stored, QStringLiteral("jpg"));
    // APP1: "Exif\0\0", a TIFF header and one IFD with the orientation tag.
    const auto put16 = [&](char *p, quint16 v) {
        tag.bigEndian ? qToBigEndian(v, p) : qToLittleEndian(v, p);
    };
    const auto put32 = [&](char *p, quint32 v) {
        tag.bigEndian ? qToBigEndian(v, p) : qToLittleEndian(v, p);
    };
    QByteArray tiff(8, '\0');
    // "MM" announces big-endian numbers and "II" little-endian ones; put16 and put32 follow the
    // same choice.
    tiff[0] = tiff[1] = tag.bigEndian ? 'M' : 'I';
    put16(tiff.data() + 2, 42);
    put32(tiff.data() + 4, 8); // the first IFD right after the header
    // An entry count, one 12-byte entry and the offset of the next directory, left at zero because
    // there is none.
    QByteArray ifd(2 + 12 + 4, '\0');
    put16(ifd.data(), 1); // one entry
    put16(ifd.data() + 2, 0x0112); // Orientation
    // Type 3 is a 16-bit number. Orientation 6 in big-endian is then 00 06 00 00 in the value
    // field; as a 32-bit type it is 00 00 00 06.
    put16(ifd.data() + 4, quint16(tag.type));
    put32(ifd.data() + 6, 1); // count
    // The value sits in the entry, from the first byte of its four.
    if (tag.type == 3)
        put16(ifd.data() + 10, quint16(orientation));
    else
        put32(ifd.data() + 10, quint32(orientation));
    // The length is given because the zeros would otherwise end the string at "Exif".
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff + ifd;
    QByteArray app1("\xFF\xE1", 2);
    char length[2];
    // JPEG lengths are big-endian whatever the TIFF part uses, and count their own two bytes but
    // not the marker. The payload is 6 + 8 + 18 = 32 bytes, so 34 is written.
    qToBigEndian<quint16>(quint16(payload.size() + 2), length);
    app1.append(length, 2);
    app1 += payload;
    // Byte 2 is just after the start-of-image marker, ahead of the other segments.
    jpeg.insert(2, app1);
    return jpeg;
}

// Replaces a file that is already there. A short write counts as a failure, and the path is
// returned so that the call can stand as an argument.
QString writeBytes(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        qFatal("fixtures: cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return path;
}

QString writePicture(const QString &path, QSize size, const QColor &color, const QString &kind)
{
    return writeBytes(path, solidPictureBytes(resolvedKind(path, kind), size, color));
}

QString writeImage(const QString &path, const QImage &image, const QString &kind)
{
    return writeBytes(path, encodePicture(image, resolvedKind(path, kind)));
}

QString writeWmf(const QString &path, const WmfScene &scene)
{
    return writeBytes(path, wmfBytes(scene));
}

QString writeEmpty(const QString &path)
{
    return writeBytes(path, QByteArray());
}

// A keep of zero or more is the number of bytes left; a negative one is the number taken off the
// end. Of 100 bytes, 30 leaves 30 and -10 leaves 90.
QString writeTruncated(const QString &path, QSize size, const QColor &color, qint64 keep,
                       const QString &kind)
{
    const QByteArray whole = solidPictureBytes(resolvedKind(path, kind), size, color);
    const qint64 n = keep >= 0 ? qMin<qint64>(keep, whole.size()) : whole.size() + keep;
    // The result must be shorter than the whole: a keep of 200 for 100 bytes ends the run, where
    // it would otherwise write an intact file.
    if (n < 0 || n >= whole.size())
        qFatal("fixtures: truncating %lld bytes to %lld", qint64(whole.size()), keep);
    return writeBytes(path, whole.left(n));
}

QString writeCorrupt(const QString &path, QSize size, const QColor &color, const QString &kind)
{
    QByteArray bytes = solidPictureBytes(resolvedKind(path, kind), size, color);
    // Keep the signature so the file is taken for its kind, and garble everything after it.
    QRandomGenerator random(20240601);
    // The generator has a fixed seed, so the same picture is garbled the same way in each run.
    for (qsizetype i = 4; i < bytes.size(); ++i)
        bytes[i] = char(random.bounded(256));
    return writeBytes(path, bytes);
}

QString makeFifo(const QString &path)
{
    // Fails if the path already exists. Opening a pipe for reading normally blocks until a writer
    // comes, which is what makes it a useful test of code that opens files.
    if (::mkfifo(toNative(path).constData(), 0600) != 0)
        qFatal("fixtures: mkfifo %s: %s", qPrintable(path), std::strerror(errno));
    return path;
}

QString makeDanglingLink(const QString &path)
{
    // symlink does not look at its target, so the link is made although nothing is created under
    // this name.
    const QByteArray target = toNative(path) + ".missing";
    if (::symlink(target.constData(), toNative(path).constData()) != 0)
        qFatal("fixtures: symlink %s: %s", qPrintable(path), std::strerror(errno));
    return path;
}

// Each channel is compared by itself and alpha is not looked at. With tolerance 2, red 100 matches
// 102 but not 103.
bool sameColor(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Goes row by row from the top and describes the first pixel that differs; an empty string means
// the images match.
QString firstDifference(const QImage &got, const QImage &want, int tolerance, ClearColour clear)
{
    // Checked first, so that each position of the wanted image exists in the other one.
    if (got.size() != want.size())
        return QStringLiteral("size %1 x %2, not %3 x %4")
            .arg(got.width())
            .arg(got.height())
            .arg(want.width())
            .arg(want.height());
    for (int y = 0; y < want.height(); ++y) {
        for (int x = 0; x < want.width(); ++x) {
            const QColor a = got.pixelColor(x, y), b = want.pixelColor(x, y);
            // A fully transparent pixel shows no colour, so its colour can be left out of the
            // comparison. This needs alpha 0 in both images: 0 against 2 still has its colours
            // compared, even if the tolerance accepts the alpha.
            const bool colourless =
                clear == ClearColour::Ignored && a.alpha() == 0 && b.alpha() == 0;
            if (std::abs(a.alpha() - b.alpha()) > tolerance
                || (!colourless
                    && (std::abs(a.red() - b.red()) > tolerance
                        || std::abs(a.green() - b.green()) > tolerance
                        || std::abs(a.blue() - b.blue()) > tolerance)))
                return QStringLiteral("(%1, %2) is %3 alpha %4, not %5 alpha %6")
                    .arg(x)
                    .arg(y)
                    .arg(a.name())
                    .arg(a.alpha())
                    .arg(b.name())
                    .arg(b.alpha());
        }
    }
    return QString();
}

QByteArray wmfGridBytes(QSize size, int spacing)
{
    return wmfGridFile(size, spacing);
}

} // namespace tavrin::fixtures
