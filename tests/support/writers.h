#pragma once

// Writers of the picture variants that Qt and GraphicsMagick do not write, byte by byte as
// their formats define them, for the decoders' tests.

#include <QByteArray>
#include <QImage>
#include <QRgba64>

#include <array>

namespace tavrin::fixtures {

// A BMP with the 56-byte information header (BITMAPV3INFOHEADER): the 40-byte header, then the
// red, green, blue and alpha masks. bits 32 or 16 take their channels from the masks (with
// BI_BITFIELDS or BI_ALPHABITFIELDS; with BI_RGB the masks are written but the pixels are
// 0x00RRGGBB or 5-5-5), 24 is blue, green, red, 8 is an index into the colour table made of
// image's colours (image in Format_Indexed8).
struct BmpV3
{
    int bits = 32;
    quint32 compression = 3; // 0 BI_RGB, 3 BI_BITFIELDS, 6 BI_ALPHABITFIELDS
    std::array<quint32, 4> masks {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    bool topDown = false; // rows stored from the top (a negative height)
    // The header size written: 40 makes the usual header with the three colour masks after it
    // (the alpha mask then unread filler before the pixels).
    quint32 headerSize = 56;
};
QByteArray bmpV3Bytes(const QImage &image, const BmpV3 &format);
// What a pixel of the given colour reads back as from the masks: each channel cut to the
// mask's bits and widened again, alpha opaque where there is no alpha mask.
QColor throughMasks(const QColor &c, const std::array<quint32, 4> &masks);

// A 16-bit RGB PNG written by libpng from an image's 16-bit samples (any 64-bit format, alpha
// ignored), with a tRNS chunk naming transparent as the transparent colour.
QByteArray png16WithTransparentColour(const QImage &image, QRgba64 transparent, bool interlaced);
// A grey PNG with an alpha channel (colour type 4) of the bit depth given (8 or 16): each
// pixel's grey is its red, its opacity its alpha.
QByteArray pngGreyWithAlpha(const QImage &image, int depth);

// A TGA of every variant the format defines. The picture is taken from image: true colour
// from its colours, grey from its red channel, colour-mapped from its colour table (image in
// Format_Indexed8, at most 256 colours).
struct Tga
{
    enum Kind { ColourMapped = 1, TrueColour = 2, Grey = 3 };
    Kind kind = TrueColour;
    bool rle = false; // image types 9, 10, 11
    int depth = 24; // bits a pixel: 15, 16, 24, 32; grey 8 or 16 (grey and alpha); mapped 8
    int mapDepth = 24; // bits a colour-map entry: 15, 16, 24, 32
    int alphaBits = -1; // the descriptor's attribute bits; -1: as the depth implies
    bool rightToLeft = false; // descriptor bit 4
    bool topToBottom = false; // descriptor bit 5
    int firstEntry = 0; // the colour map's first index
    int idLength = 0; // bytes of image identification after the header
    bool runsAcrossRows = true; // RLE packets may continue on the next row
};
QByteArray tgaBytes(const QImage &image, const Tga &format);
// The picture such a TGA shows: each channel cut to the bits the variant stores and widened
// again by repeating its top bits, alpha from the attribute bits or opaque without them.
QImage tgaPicture(const QImage &image, const Tga &format);

// A PCX of one to four planes of 1, 2, 4 or 8 bits. Eight bits in three or four planes take
// image's colours (the fourth plane its alpha); the others take image's indices (image in
// Format_Indexed8), into the 256-colour palette at the end for eight bits in one plane, into the
// header's 16 colours for fewer bits (one bit in one plane always shows black and white).
struct Pcx
{
    int bits = 8;
    int planes = 3;
    bool rle = true;
    bool vgaPalette = true; // 8 bits in one plane: the palette at the end (else grey)
    bool blackAndWhite = false; // the header's colours left zero
    int padding = 0; // bytes a plane's row holds past the even length it needs
    bool runsAcrossRows = false; // a run may go on from one row into the next
};
QByteArray pcxBytes(const QImage &image, const Pcx &format);
// The picture such a PCX shows.
QImage pcxPicture(const QImage &image, const Pcx &format);

// The same picture decoded by GraphicsMagick, for comparison.
QImage decodedByMagick(const QByteArray &data, const char *format);

} // namespace tavrin::fixtures
