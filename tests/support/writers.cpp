/*
 * Builds TGA, PCX, BMP and PNG data in memory from a QImage, and works out which colours such data
 * should decode to. The TGA, PCX and BMP writers lay down the header, any colour table and the
 * pixels by hand, while the two PNG writers hand rows to libpng, which sends its output through a
 * callback into a QByteArray. tgaPicture and pcxPicture take the same options as their writers and
 * repeat the same loss of precision, and throughMasks does so for one colour in a masked BMP, so a
 * change to how a writer stores a pixel needs the matching change there. decodedByMagick gives an
 * independent reading of the same bytes.
 */
#include "support/writers.h"

#include "picture/decode.h"
#include "picture/picture.h"

#include <Magick++.h>

#include <QColor>
#include <QtEndian>

#include <bit>
#include <csetjmp>
#include <vector>

#include <png.h>

namespace tavrin::fixtures {

namespace {

// Scales 0..255 to the mask's range, rounding to nearest, then moves the result to the mask's
// place. With value 128 and mask 0x7C00, shift is 10 and top is 31, so (128 * 31 + 127) / 255 =
// 16, stored as 0x4000. The mask's bits must be contiguous, since top is taken as the largest
// field value.
quint32 toField(int value, quint32 mask)
{
    // For a zero mask countr_zero gives 32, and shifting a 32-bit value by 32 is undefined.
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const quint32 top = mask >> shift;
    // The product needs 64 bits: 255 times a wide mask's top does not fit in 32.
    return quint32((value * qint64(top) + 127) / 255) << shift & mask;
}

// The inverse of toField, also rounding to nearest: 0x4000 under mask 0x7C00 is 16, and (16 * 255
// + 15) / 31 = 132, so 128 comes back as 132. The mask must not be zero, because top is the
// divisor; throughMasks checks that first.
int fromField(quint32 field, quint32 mask)
{
    const int shift = std::countr_zero(mask);
    const quint32 top = mask >> shift;
    return int((((field & mask) >> shift) * 255 + top / 2) / top);
}

// The pointer libpng hands back is the QByteArray given to png_set_write_fn, so that array must
// live until writing ends.
void pngWrite(png_structp png, png_bytep data, size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

// Nothing is buffered outside the array. An empty function is still needed, since libpng replaces
// a null one with its default, which treats the pointer as a FILE.
void pngFlush(png_structp) { }

int alphaBitsOf(const Tga &f)
{
    // Zero counts as an explicit choice, so a 32-bit picture can declare that it has no alpha;
    // only a negative value falls through to the depth.
    if (f.alphaBits >= 0)
        return f.alphaBits;
    const int depth = f.kind == Tga::ColourMapped ? f.mapDepth : f.depth;
    if (f.kind == Tga::Grey)
        return depth == 16 ? 8 : 0;
    // Colours of 15 and 24 bits have no room for alpha and give 0. For colour-mapped pictures this
    // is the depth of a map entry, not of the 8-bit index.
    return depth == 32 ? 8 : depth == 16 ? 1 : 0;
}

// Repeating the top three bits at the bottom makes the ends exact: 31 gives 248 | 7 = 255, 0 stays
// 0, and 16 gives 128 | 4 = 132.
int widen5(int v)
{
    return v << 3 | v >> 2;
}

// One pixel (or colour-map entry) of depth bits, little-endian, as the format stores it.
QByteArray tgaPixel(const QColor &c, int depth, bool grey)
{
    QByteArray out;
    if (grey) {
        out += char(c.red());
        if (depth == 16)
            out += char(c.alpha());
    } else if (depth == 15 || depth == 16) {
        // Five bits a channel with red highest, and alpha cut to one bit at 128. Opaque red is 31
        // << 10 | 0x8000 = 0xFC00, written as 00 FC. The top bit is set at depth 15 too, where
        // tgaColour takes the colour as opaque.
        const quint16 v = quint16((c.red() >> 3) << 10 | (c.green() >> 3) << 5 | c.blue() >> 3
                                  | (c.alpha() >= 128 ? 0x8000 : 0));
        out += char(v & 0xFF);
        out += char(v >> 8);
    } else {
        out += char(c.blue());
        out += char(c.green());
        out += char(c.red());
        if (depth == 32)
            out += char(c.alpha());
    }
    return out;
}

// Tells what a colour stored by tgaPixel should read back as; the two must agree on shifts and on
// the alpha threshold.
QColor tgaColour(const QColor &c, int depth, bool grey, int alphaBits)
{
    QColor out;
    if (grey)
        out = QColor(c.red(), c.red(), c.red());
    else if (depth == 15 || depth == 16)
        out = QColor(widen5(c.red() >> 3), widen5(c.green() >> 3), widen5(c.blue() >> 3));
    else
        out = c.toRgb();
    // Alpha counts only if the descriptor declares it and the depth stores it. Grey at depth 16
    // keeps a full alpha byte, while colour at depth 16 has one bit, so 127 becomes 0 and 128
    // becomes 255.
    if (alphaBits > 0 && (depth == 16 || depth == 32))
        out.setAlpha(depth == 16 && !grey ? (c.alpha() >= 128 ? 255 : 0) : c.alpha());
    else
        out.setAlpha(255);
    return out;
}

} // namespace

QByteArray tgaBytes(const QImage &image, const Tga &f)
{
    const int w = image.width(), h = image.height();
    const bool mapped = f.kind == Tga::ColourMapped;
    // Header fields not set below stay zero, including the colour-map fields of a picture without
    // a map.
    QByteArray out(18, '\0');
    out[0] = char(f.idLength);
    out[1] = char(mapped ? 1 : 0);
    // Adding 8 marks the run-length form of a kind: true colour 2 becomes 10.
    out[2] = char(int(f.kind) + (f.rle ? 8 : 0));
    if (mapped) {
        qToLittleEndian<quint16>(quint16(f.firstEntry), out.data() + 3);
        qToLittleEndian<quint16>(quint16(image.colorCount()), out.data() + 5);
        out[7] = char(f.mapDepth);
    }
    qToLittleEndian<quint16>(quint16(w), out.data() + 12);
    qToLittleEndian<quint16>(quint16(h), out.data() + 14);
    out[16] = char(mapped ? 8 : f.depth);
    // The low four bits hold the number of alpha bits, and the two flags give the order in which
    // the pixel loop below walks the image.
    out[17] = char(alphaBitsOf(f) | (f.rightToLeft ? 0x10 : 0) | (f.topToBottom ? 0x20 : 0));
    for (int i = 0; i < f.idLength; ++i)
        out += char('A' + i % 26);
    if (mapped) {
        for (int i = 0; i < image.colorCount(); ++i)
            out += tgaPixel(QColor::fromRgba(image.color(i)), f.mapDepth, false);
    }
    // The pixels in the order the descriptor names, as one stream.
    QList<QByteArray> pixels;
    for (int r = 0; r < h; ++r) {
        // r counts rows as stored and y is the image row it comes from: with h = 3 and the default
        // order, the first stored row is y = 2.
        const int y = f.topToBottom ? r : h - 1 - r;
        for (int c = 0; c < w; ++c) {
            const int x = f.rightToLeft ? w - 1 - c : c;
            // Stored indices count from firstEntry, so the largest index plus firstEntry must stay
            // within 255 to fit the byte.
            pixels.append(mapped ? QByteArray(1, char(image.pixelIndex(x, y) + f.firstEntry))
                                 : tgaPixel(image.pixelColor(x, y), f.depth, f.kind == Tga::Grey));
        }
    }
    if (!f.rle) {
        for (const QByteArray &p : pixels)
            out += p;
        return out;
    }
    qsizetype i = 0;
    while (i < pixels.size()) {
        // Without runs across rows a packet ends with its row: for w = 10 and i = 13 rowEnd is (1
        // + 1) * 10 = 20.
        const qsizetype rowEnd = f.runsAcrossRows ? pixels.size() : (i / w + 1) * w;
        // A packet holds at most 128 pixels, because its length less one has seven bits.
        const qsizetype limit = std::min<qsizetype>(rowEnd, i + 128);
        qsizetype run = 1;
        while (i + run < limit && pixels[i + run] == pixels[i])
            ++run;
        // The high bit marks a run and the pixel follows once: five equal pixels become 0x84 and
        // one pixel.
        if (run >= 2) {
            out += char(0x80 | (run - 1));
            out += pixels[i];
            i += run;
            continue;
        }
        // A literal packet stops just before two equal pixels, leaving them to start a run. A B C
        // C gives 0x01 A B, then 0x81 C. Starting at 1 makes the outer loop advance even when
        // nothing more can join.
        qsizetype literal = 1;
        while (i + literal < limit
               && !(i + literal + 1 < limit && pixels[i + literal] == pixels[i + literal + 1]))
            ++literal;
        out += char(literal - 1);
        for (qsizetype k = 0; k < literal; ++k)
            out += pixels[i + k];
        i += literal;
    }
    return out;
}

// Row order, run lengths and firstEntry change only the stored bytes, so they play no part here.
// For a mapped picture pixelColor looks up the table, and the colour is then cut to the map
// entry's depth.
QImage tgaPicture(const QImage &image, const Tga &f)
{
    QImage out(image.size(), QImage::Format_ARGB32);
    const bool mapped = f.kind == Tga::ColourMapped;
    const int depth = mapped ? f.mapDepth : f.depth;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            out.setPixelColor(
                x, y,
                tgaColour(image.pixelColor(x, y), depth, f.kind == Tga::Grey, alphaBitsOf(f)));
    }
    return out;
}

QByteArray pcxBytes(const QImage &image, const Pcx &f)
{
    const int w = image.width(), h = image.height();
    // Rounds the bits up to whole bytes, then to an even count, before padding: 17 pixels of 1 bit
    // need 3 bytes and get 4.
    const int lineBytes = ((w * f.bits + 7) / 8 + 1) / 2 * 2 + f.padding;
    QByteArray out(128, '\0');
    uchar *hd = reinterpret_cast<uchar *>(out.data());
    hd[0] = 0x0A;
    hd[1] = 5;
    hd[2] = f.rle ? 1 : 0;
    hd[3] = uchar(f.bits);
    // The header stores the last column and row, not the size, hence the minus one.
    qToLittleEndian<quint16>(quint16(w - 1), hd + 8);
    qToLittleEndian<quint16>(quint16(h - 1), hd + 10);
    qToLittleEndian<quint16>(72, hd + 12);
    qToLittleEndian<quint16>(72, hd + 14);
    const bool colour = f.bits == 8 && f.planes >= 3;
    const bool vga = f.bits == 8 && f.planes == 1;
    if (!colour && !vga && !f.blackAndWhite) {
        // The header has room for 16 colours; entries past the table's end stay black.
        for (int i = 0; i < std::min(16, int(image.colorCount())); ++i) {
            hd[16 + 3 * i] = uchar(qRed(image.color(i)));
            hd[17 + 3 * i] = uchar(qGreen(image.color(i)));
            hd[18 + 3 * i] = uchar(qBlue(image.color(i)));
        }
    }
    hd[65] = uchar(f.planes);
    qToLittleEndian<quint16>(quint16(lineBytes), hd + 66);
    qToLittleEndian<quint16>(vga && !f.vgaPalette ? 2 : 1, hd + 68);

    // Every row's planes as one stream of bytes, then encoded.
    QByteArray stream;
    for (int y = 0; y < h; ++y) {
        for (int k = 0; k < f.planes; ++k) {
            QByteArray plane(lineBytes, '\0');
            for (int x = 0; x < w; ++x) {
                if (colour) {
                    const QColor c = image.pixelColor(x, y);
                    const int v[] = {c.red(), c.green(), c.blue(), c.alpha()};
                    // One plane per channel, in the order of v, so planes may not exceed 4.
                    plane[x] = char(v[k]);
                } else {
                    const int mask = (1 << f.bits) - 1;
                    // Each plane takes its own slice of the index, lowest bits first: with four
                    // 1-bit planes, index 5 sets the pixel in planes 0 and 2.
                    const int bits = (image.pixelIndex(x, y) >> (f.bits * k)) & mask;
                    const int perByte = 8 / f.bits;
                    // The leftmost pixel takes the highest bits. With 2 bits a pixel, x = 5 falls
                    // in byte 1, shifted left by 8 - 2 * 2 = 4.
                    plane[x / perByte] =
                        char(uchar(plane[x / perByte]) | bits << (8 - f.bits * (x % perByte + 1)));
                }
            }
            stream += plane;
        }
    }
    if (!f.rle) {
        out += stream;
    } else {
        // A row here spans all its planes, so a run may pass from one plane to the next even when
        // it may not pass into the next row.
        const qsizetype row = qsizetype(lineBytes) * f.planes;
        qsizetype i = 0;
        while (i < stream.size()) {
            const qsizetype limit =
                f.runsAcrossRows ? stream.size() : std::min(stream.size(), (i / row + 1) * row);
            qsizetype run = 1;
            // A run's count has six bits, hence at most 63.
            while (run < 63 && i + run < limit && stream[i + run] == stream[i])
                ++run;
            // A byte with both top bits set would be read as a count, so even a single one needs a
            // count before it: 0xC5 is written C1 C5, while a single 0x41 is written as it is.
            if (run > 1 || uchar(stream[i]) >= 0xC0)
                out += char(0xC0 | run);
            out += stream[i];
            i += run;
        }
    }
    if (vga && f.vgaPalette) {
        // This marker byte announces the palette, which must be the last 768 bytes; missing
        // entries are filled with black to keep that length.
        out += char(0x0C);
        for (int i = 0; i < 256; ++i) {
            const QRgb c = i < image.colorCount() ? image.color(i) : qRgb(0, 0, 0);
            out += char(qRed(c));
            out += char(qGreen(c));
            out += char(qBlue(c));
        }
    }
    return out;
}

// The branches follow pcxBytes: channels straight from the colours, the index itself as a grey
// level, black or white for a single bit, and otherwise the table's colour made opaque.
QImage pcxPicture(const QImage &image, const Pcx &f)
{
    QImage out(image.size(), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor c;
            if (f.bits == 8 && f.planes >= 3) {
                c = image.pixelColor(x, y);
                if (f.planes == 3)
                    c.setAlpha(255);
            } else if (f.bits == 8 && !f.vgaPalette) {
                c = QColor(image.pixelIndex(x, y), image.pixelIndex(x, y), image.pixelIndex(x, y));
            } else if (f.bits * f.planes == 1) {
                c = image.pixelIndex(x, y) ? Qt::white : Qt::black;
            } else {
                c = QColor::fromRgb(image.color(image.pixelIndex(x, y)) | 0xFF000000u);
            }
            out.setPixelColor(x, y, c);
        }
    }
    return out;
}

// Returns a null image, after a warning, when GraphicsMagick throws.
QImage decodedByMagick(const QByteArray &data, const char *format)
{
    initPictureServices(nullptr);
    decode::startMagick();
    try {
        Magick::Image image;
        // Set before reading, because a blob has no file name to tell the format by and a TGA
        // header has no signature at its start.
        image.magick(format);
        image.read(Magick::Blob(data.constData(), size_t(data.size())));
        // Without a matte channel the exported alpha means nothing: the colours alone.
        const bool matte = image.matte();
        QImage out(int(image.columns()), int(image.rows()),
                   matte ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        // Exported row by row because QImage pads scan lines to four bytes: a row of 5 RGB pixels
        // takes 15 bytes but occupies 16.
        for (int y = 0; y < out.height(); ++y)
            image.write(0, y, unsigned(out.width()), 1, matte ? "RGBA" : "RGB", Magick::CharPixel,
                        out.scanLine(y));
        return out.convertToFormat(QImage::Format_ARGB32);
    } catch (const Magick::Exception &e) {
        qWarning("GraphicsMagick cannot read the %s: %s", format, e.what());
    }
    return QImage();
}

QColor throughMasks(const QColor &c, const std::array<quint32, 4> &m)
{
    const auto channel = [](int v, quint32 mask) {
        // A zero mask reads as 255 for whichever channel has it, which also keeps fromField from
        // dividing by zero. A one-bit alpha mask gives 0 for 127 and 255 for 128.
        return mask == 0 ? 255 : fromField(toField(v, mask), mask);
    };
    return QColor(channel(c.red(), m[0]), channel(c.green(), m[1]), channel(c.blue(), m[2]),
                  channel(c.alpha(), m[3]));
}

QByteArray bmpV3Bytes(const QImage &image, const BmpV3 &f)
{
    const int w = image.width(), h = image.height();
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, so (120 + 31) / 32 * 4 =
    // 16.
    const int stride = ((w * f.bits + 31) / 32) * 4;
    const int colours = f.bits == 8 ? int(image.colorCount()) : 0;
    // The offset stays the same whatever headerSize says: the masks at byte 54 directly follow a
    // 40-byte header, or are the end of a 56-byte one.
    const int offset = 14 + 56 + 4 * colours;
    // The zero fill also supplies the row padding and the unused fourth byte of each colour-table
    // entry.
    QByteArray out(offset + stride * h, '\0');
    char *p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian<quint32>(quint32(out.size()), p + 2);
    qToLittleEndian<quint32>(quint32(offset), p + 10);
    qToLittleEndian<quint32>(f.headerSize, p + 14);
    qToLittleEndian<qint32>(w, p + 18);
    qToLittleEndian<qint32>(f.topDown ? -h : h, p + 22);
    qToLittleEndian<quint16>(1, p + 26);
    qToLittleEndian<quint16>(quint16(f.bits), p + 28);
    qToLittleEndian<quint32>(f.compression, p + 30);
    qToLittleEndian<quint32>(quint32(stride * h), p + 34);
    qToLittleEndian<qint32>(2835, p + 38); // 72 dots per inch
    qToLittleEndian<qint32>(2835, p + 42);
    qToLittleEndian<quint32>(quint32(colours), p + 46);
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<quint32>(f.masks[size_t(i)], p + 54 + 4 * i);
    for (int i = 0; i < colours; ++i) {
        const QRgb c = image.color(i);
        uchar *q = reinterpret_cast<uchar *>(p + 70 + 4 * i);
        q[0] = uchar(qBlue(c));
        q[1] = uchar(qGreen(c));
        q[2] = uchar(qRed(c));
    }
    const bool fromMasks = f.compression == 3 || f.compression == 6;
    for (int y = 0; y < h; ++y) {
        // A positive height means the bottom row is stored first, so y = 0 goes to the last
        // stride; this must match the sign written above.
        char *row = p + offset + stride * (f.topDown ? y : h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (f.bits == 8) {
                row[x] = char(image.pixelIndex(x, y));
            } else if (f.bits == 24) {
                row[3 * x] = char(c.blue());
                row[3 * x + 1] = char(c.green());
                row[3 * x + 2] = char(c.red());
            } else {
                const std::array<quint32, 4> m = fromMasks
                    ? f.masks
                    : (f.bits == 32 ? std::array<quint32, 4> {0xFF0000, 0xFF00, 0xFF, 0}
                                    : std::array<quint32, 4> {0x7C00, 0x3E0, 0x1F, 0});
                // The fields can be joined with OR as long as the masks do not overlap, and a zero
                // mask adds nothing. At 16 bits the masks must lie in the low half, since the
                // value is cut to two bytes.
                const quint32 v = toField(c.red(), m[0]) | toField(c.green(), m[1])
                    | toField(c.blue(), m[2]) | toField(c.alpha(), m[3]);
                if (f.bits == 32)
                    qToLittleEndian<quint32>(v, row + 4 * x);
                else
                    qToLittleEndian<quint16>(quint16(v), row + 2 * x);
            }
        }
    }
    return out;
}

QByteArray png16WithTransparentColour(const QImage &image, QRgba64 transparent, bool interlaced)
{
    const QImage samples = image.convertToFormat(QImage::Format_RGBX64);
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this must precede the writing calls. The
    // null tests come first because png_jmpbuf needs a valid png.
    if (!png || !info || setjmp(png_jmpbuf(png)))
        qFatal("fixtures: libpng cannot write the PNG");
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(samples.width()), png_uint_32(samples.height()), 16,
                 PNG_COLOR_TYPE_RGB, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_16 colour {};
    colour.red = transparent.red();
    colour.green = transparent.green();
    colour.blue = transparent.blue();
    // For an RGB picture the key is one colour, not a list of alphas, hence the null pointer and
    // zero count. It must be set before png_write_info, which writes the chunk.
    png_set_tRNS(png, info, nullptr, 0, &colour);
    png_write_info(png, info);
    // Big-endian samples, red, green, blue, no alpha.
    std::vector<png_byte> rows(size_t(samples.height()) * size_t(samples.width()) * 6);
    // libpng gets the whole picture as row pointers, since interlacing goes over the rows in
    // several passes.
    std::vector<png_bytep> pointers(size_t(samples.height()));
    for (int y = 0; y < samples.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgba64 *>(samples.constScanLine(y));
        png_bytep row = rows.data() + size_t(y) * size_t(samples.width()) * 6;
        pointers[size_t(y)] = row;
        for (int x = 0; x < samples.width(); ++x) {
            // PNG stores the high byte first whatever the machine's order: 0x1234 becomes 12 34.
            qToBigEndian<quint16>(line[x].red(), row + 6 * x);
            qToBigEndian<quint16>(line[x].green(), row + 6 * x + 2);
            qToBigEndian<quint16>(line[x].blue(), row + 6 * x + 4);
        }
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

QByteArray pngGreyWithAlpha(const QImage &image, int depth)
{
    // This format is not premultiplied, so the red taken as grey is not darkened by the alpha.
    const QImage samples = image.convertToFormat(QImage::Format_RGBA64);
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!png || !info || setjmp(png_jmpbuf(png)))
        qFatal("fixtures: libpng cannot write the PNG");
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(samples.width()), png_uint_32(samples.height()), depth,
                 PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Two samples a pixel, grey then alpha. A depth other than 8 or 16 would not match the row
    // layout built here.
    const size_t bytes = depth == 16 ? 4 : 2;
    std::vector<png_byte> rows(size_t(samples.height()) * size_t(samples.width()) * bytes);
    std::vector<png_bytep> pointers(size_t(samples.height()));
    for (int y = 0; y < samples.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgba64 *>(samples.constScanLine(y));
        png_bytep row = rows.data() + size_t(y) * size_t(samples.width()) * bytes;
        pointers[size_t(y)] = row;
        for (int x = 0; x < samples.width(); ++x) {
            if (depth == 16) {
                qToBigEndian<quint16>(line[x].red(), row + 4 * x);
                qToBigEndian<quint16>(line[x].alpha(), row + 4 * x + 2);
            } else {
                // The 16-bit samples are scaled to 8 bits, so 65535 becomes 255.
                row[2 * x] = png_byte(line[x].red8());
                row[2 * x + 1] = png_byte(line[x].alpha8());
            }
        }
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace tavrin::fixtures
