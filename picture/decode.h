#pragma once

// The decoders behind decodePicture: which kind a file is, and the two decoding back ends
// (Qt's image I/O and GraphicsMagick). Internal to the platform library. Every function here
// is safe to call from several threads at once.

#include "picture.h"

#include <QByteArray>
#include <QColorSpace>
#include <QColorTransform>
#include <QImage>
#include <QImageIOHandler>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QImageReader;

namespace tavrin {
class FileReader;
}

namespace tavrin::decode {

enum class Kind { Unknown, Bmp, Gif, Png, Ico, Cur, Jpeg, Pcx, Tga, Wmf };

// The kind a file name's extension names (case-insensitive), Unknown for any other name.
Kind kindFromName(const QString &name);
// Whether the bytes carry the signature and a plausible header of that kind.
bool looksLike(Kind kind, const QByteArray &data);
// The kinds to try for these bytes, the named kind first when its signature matches.
QList<Kind> candidates(const QByteArray &data, Kind named);
const char *kindName(Kind kind);

// The size natural is drawn at scaled to fit: the scale, in single precision, is the smaller of
// the two sides' (so the longer side becomes the box's), each side rounded to the nearest whole
// pixel, ties to even, never below 1; natural itself when it fits or fit is empty. A picture
// decoded for a box is decoded straight to this size, so drawing it there reduces it once.
QSize reducedSize(QSize natural, QSize fit);

// A thumbnail's pixels from a decoded picture of any format: 32 bits a pixel (premultiplied
// where it has alpha), reduced smoothly to target (left at its size for an empty target).
// Null when memory runs out. reductionBytes: what it holds at most besides its input, for a
// picture of that size and format.
QImage reduceForBox(QImage image, QSize target);
// What a reader of its own returns: the picture at natural size (fit empty), or its thumbnail,
// which is 32 bits (premultiplied where it has alpha) whether or not it is reduced.
Picture pictureForFit(QImage image, QSize natural, QSize fit);
// A 32-bit picture whose alpha the file did not mean (zero throughout): every pixel opaque,
// unless its colours are all zero too, when it stays wholly clear.
void makeOpaque(QImage &image);
// format: the picture's (Format_Invalid when not known).
qint64 reductionBytes(QSize size, QSize target, QImage::Format format);
// Whether a picture of size is reduced to target in steps (it is at least eight times as
// large each way as the target, or as a StepsAsFor box's fewer pixels), which reduceRowsForBox
// needs.
bool reducesInSteps(QSize size, QSize target);
// While one lives on this thread, the reductions count their box-filter steps as for the
// pixels of a box of drawnIn when those are fewer than the target's: a decode for the 128
// pixels of a stored thumbnail that the window will draw at 66 then costs what one for 66
// costs (the same steps, the smooth scale from the same picture), and the last smooth step,
// a factor of two to four, makes the pixels asked for.
class StepsAsFor
{
public:
    explicit StepsAsFor(QSize drawnIn);
    ~StepsAsFor();
    StepsAsFor(const StepsAsFor &) = delete;
    StepsAsFor &operator=(const StepsAsFor &) = delete;

private:
    QSize m_previous;
};
// The box a file beginning with head is decoded for, asked for fit: fit, except under a
// StepsAsFor box for a JPEG that libjpeg would reduce less for fit than for that box (an
// 800 x 600 one: by 4 for 128 pixels, by 8 for 66, twice the work; a progressive one is read
// for the box from its DC scans alone, ten times faster than from all of them), which is
// decoded for that box alone.
QSize fitForDecode(const QByteArray &head, QSize fit);
// Pixel rows in memory that the reduction reads without a QImage around them (a decoder's or
// a file's own bytes): the first row's, the distance from one row to the next (negative for a
// picture stored bottom row first), the format (32-bit, 8-bit RGB or BGR, indexed with its
// colours, grey) and whether it has alpha.
struct PixelRows
{
    const uchar *first = nullptr;
    qsizetype stride = 0;
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    QList<QRgb> colors;
    bool alpha = false;
};
// reduceForBox of such rows; null for a format it does not read, a picture not reduced in
// steps, or memory that runs out.
QImage reduceRowsForBox(const PixelRows &rows, QSize target);

// Memory. Every decode first estimates from the header what it will hold at its peak (pixels
// of every intermediate image, the decoder's own buffers); past its limit it fails like an
// undecodable file, before anything large is allocated.
//
// The limit: kMaxDecodedBytes at natural size (fit empty), kMaxBoxDecodeBytes for a box.
qint64 decodeLimit(QSize fit);
// Throws PlatformError for a picture without pixels or a cost past the limit.
void checkCost(QSize natural, qint64 cost, QSize fit);

// Holds part of the budget that decodes on worker threads share (kConcurrentDecodeBytes) for
// as long as it lives. A hold made while another lives on the same thread adds to that one (a
// file's bytes first, then what decoding them costs). On a worker it waits until its bytes are
// free, except that the oldest hold of all never waits, so that one decode always goes on and
// holds that wait for each other always end. A hold that may not wait (on the user-interface
// thread always, or asked for by mayWait) takes its bytes at once: the window never waits for
// a worker's decode, nor for a decode that it itself waits for.
class BudgetHold
{
public:
    explicit BudgetHold(qint64 bytes, bool mayWait = true);
    ~BudgetHold();
    BudgetHold(const BudgetHold &) = delete;
    BudgetHold &operator=(const BudgetHold &) = delete;

    // What all holds together take now.
    static qint64 heldBytes();

private:
    qint64 m_bytes;
    quint64 m_ticket; // the outermost hold's order of arrival
    BudgetHold *m_outer;
    bool m_mayWait;
};

// What the marker structure of a JPEG tells before decoding it.
struct JpegInfo
{
    // The structure ends with its end-of-image marker; false for a cut-off file, which
    // libjpeg would otherwise pad with grey and report as decoded.
    bool complete = false;
    bool progressive = false;
    int scans = 0; // start-of-scan markers
    QSize size; // from the frame header, empty when there is none
    // The whole-image coefficient buffer that libjpeg keeps for a progressive or multi-scan
    // picture, whatever the output size.
    qint64 coefficientBytes = 0;
};
JpegInfo jpegInfo(const QByteArray &data);
// The segments of a JPEG's header, from its start-of-image marker up to its first scan, in
// order: visit(marker, payload, size) for each segment whose bytes data holds whole, until
// visit returns false or one is cut off or malformed.
void walkJpegHeader(
    const QByteArray &data,
    const std::function<bool(uchar marker, const uchar *payload, qsizetype size)> &visit);
// The stored size in a JPEG's frame header; empty when data does not reach it.
QSize jpegFrameSize(const QByteArray &data);
// For a progressive Huffman-coded JPEG, the same picture with only the scans that a decode
// reduced by 8 uses (plus one small all-zero scan per full-resolution component, so that
// libjpeg's block smoothing leaves the DC values alone): decoded at 1/8 it gives exactly the
// pixels of the whole file at a fraction of the work. Empty for any other data, or a marker
// structure this does not follow; the caller then decodes the whole file.
QByteArray jpegScansForEighth(const QByteArray &data);
// For a progressive Huffman-coded JPEG of 8-bit grey or three-component colour, the picture
// at 1/8 of its size (each side rounded up, stored orientation) from its DC scans alone: the
// pixels of libjpeg's 1/8 decode for the components at full resolution, each block's mean for
// those at less. Null for any other data or anything the whole decode would meet differently
// (the caller then decodes with libjpeg). jpegDcBytes: what it holds at most for a picture
// of that size.
QImage jpegEighthFromDc(const QByteArray &data);
qint64 jpegDcBytes(QSize size);
// For a thumbnail of a progressive JPEG read in pieces: its headers and DC scans, every other
// scan kept as its header alone (all the DC reading looks at), into out. NotProgressive: the
// head shows no progressive frame, and nothing past it was read. Failed: the file is not as it
// should be (cut off, a marker out of place); part of it has been read.
enum class DcScansRead { NotProgressive, Read, Failed };
DcScansRead jpegDcScansFromFile(const QByteArray &head, FileReader &rest, QByteArray &out);
// The thumbnail decode of data that holds only a progressive JPEG's headers and DC scans (as
// jpegDcScansFromFile gives them), with every check of the whole file's decode: a null picture
// where the whole file would need its other scans.
Picture decodeDcScansForBox(const QByteArray &data, QSize fit);
// A thumbnail of a single-scan (baseline) JPEG of grey or three-component colour, decoded
// while the file is read kJpegPieceBytes at a time: the picture Qt's reader makes of the whole
// file, from one piece of it in memory at a time. head: the file's first bytes, holding its
// headers through the scan header; rest: the file, positioned after them. Empty for any other
// file, and for any fault (a cut-off file among them); restTouched then tells whether bytes
// past the head were read, after which the caller must read the file from its start again.
inline constexpr qsizetype kJpegHeadBytes = 256 << 10;
inline constexpr qsizetype kJpegPieceBytes = 256 << 10;
std::optional<Picture> jpegThumbnailStreaming(const QByteArray &head, FileReader &rest, QSize fit,
                                              bool *restTouched);
// libjpeg's reduction (1, 2, 4 or 8) in a thumbnail decode of a JPEG of stored size to target
// (both in the stored orientation): 8 where it is reduced by 8 or more each way (the 1/8 decode
// takes each block's DC value alone, the speed of large photographs); below that, the largest
// power of two that leaves at least twice the target each way, so that the one smooth
// reduction after it averages over whole areas.
int jpegReduction(QSize stored, QSize target);
// A JPEG of grey or three-component colour, every scan, decoded by libjpeg at 1/reduction of
// its size with Qt's reader's settings (inverse DCT, colour conversion), in the stored
// orientation: 8-bit grey or 32-bit RGB. Null for any other file and any fault, which Qt's
// reader then meets as before.
QImage jpegDecodeReduced(const QByteArray &data, int reduction);
// A four-component JPEG's samples as libjpeg gives them (C, M, Y and K bytes in each 32-bit
// pixel, inverted as Adobe stores them), at 1/reduction of its size, in the stored
// orientation, for convertCmykToSrgb. Null for any other file and any fault.
QImage jpegDecodeCmyk(const QByteArray &data, int reduction);
// An orientation tag's turn and mirroring, applied as Qt's reader applies them.
QImage applyOrientation(QImage image, QImageIOHandler::Transformations t);
// The turn the first Exif segment's orientation tag asks for, the tag read as a SHORT, LONG or
// SLONG in either byte order; none for a value outside 1..8 or a JPEG without the tag.
QImageIOHandler::Transformations exifOrientation(const QByteArray &jpeg);
// Whether the first Exif segment says the photo was shot in Adobe RGB (1998) without a profile:
// its ColorSpace uncalibrated (0xFFFF, or 2) and its interoperability index "R03". False for
// sRGB ("R98", ColorSpace 1), anything else and any tag that cannot be read.
bool exifAdobeRgb(const QByteArray &jpeg);
// Whether jpegTransformation may find a turn in a JPEG, told from its bytes alone (without
// Qt's reader): our reading's turn, or an orientation entry Qt's reading would take as one in
// any image directory of the first APP1 segment; anything that cannot be followed counts as a
// turn. False means neither reading turns the picture.
bool exifMayTurn(const QByteArray &jpeg);
// The turn a JPEG's decode is to apply itself: Qt's reading of the tag, ours where Qt finds
// none. Turns the reader's own turning off, so that nothing is turned twice.
QImageIOHandler::Transformations jpegTransformation(QImageReader &reader, const QByteArray &jpeg);
// A BMP whose 56-byte information header (bit masks inside it) Qt does not read, rewritten
// with the 108-byte header that begins the same way; any other data as it is.
QByteArray bmpWithKnownHeader(const QByteArray &data);
// The picture Qt's reader made of a BMP with bit fields, each field narrower than 8 bits widened
// to fill its byte (Qt's reader leaves the low bits clear, so white is not white and a one-bit
// alpha is half clear).
void widenBmpFields(const QByteArray &data, QImage &image);
// An uncompressed BMP holds all the pixel rows its header announces.
bool bmpIsComplete(const QByteArray &data);
// What a GIF's header and first image descriptor tell.
struct GifInfo
{
    // The first image ends with its terminating block inside the data.
    bool complete = false;
    // The logical screen, enlarged to the first image where that reaches past it (as Qt's
    // reader does), empty when the header is cut off.
    QSize size;
};
GifInfo gifInfo(const QByteArray &data);

// A 16-bit RGB PNG with a transparent colour (a tRNS chunk), which Qt's reader decodes wrong;
// decodePngWithTransparentColour decodes it with libpng.
bool pngNeedsOwnReader(const QByteArray &data);
Picture decodePngWithTransparentColour(const QByteArray &data, QSize fit);

// Colour profiles. The ICC profile of a JPEG's APP2 segments, put together in the order of their
// sequence numbers; empty when there is none, it is damaged (a segment missing or twice) or
// it is larger than any profile Qt reads (4 MiB).
QByteArray jpegIccProfile(const QByteArray &jpeg);
// The colour space an ICC profile describes, invalid for one Qt cannot read or that is not of
// RGB pixels.
QColorSpace iccColourSpace(const QByteArray &profile);
// What a picture's tags say of its colours: a colour space Qt converts from, or, where Qt
// cannot read the profile (RGB lookup tables in place of matrices and curves; any grey
// profile), the profile itself, which Little CMS converts from.
struct ColourTag
{
    ColourTag() = default;
    ColourTag(QColorSpace s)
        : space(std::move(s))
    { }
    QColorSpace space;
    QByteArray profile; // only when space is invalid
};
// The tag an ICC profile makes: its colour space when Qt reads it, else the RGB or grey profile
// itself when it is whole; nothing for a profile of other pixels (CMYK).
ColourTag iccColourTag(const QByteArray &profile);
// The RGB or grey profile of a PNG's iCCP chunk, empty when an sRGB chunk comes first, there is
// none before the pixels, or it does not inflate within 4 MiB.
QByteArray pngIccProfile(const QByteArray &png);
// What a JPEG's own profile says of its colours; without one, Adobe RGB when its Exif tags say
// the camera shot it so (a profile, when there is one, always wins). Nothing for neither.
ColourTag jpegColourTag(const QByteArray &jpeg);
// The CMYK profile of a JPEG of four components behind Adobe's marker (inverted CMYK, as print
// files are written), when it is whole; empty for any other file, whose colours Qt's reader
// makes as before.
QByteArray jpegCmykProfile(const QByteArray &jpeg);
// Converts jpegDecodeCmyk's samples to sRGB through the profile with Little CMS, in place; false,
// the samples left as they are, for a profile whose paper is not white or whose black does not
// darken all the way.
bool convertCmykToSrgb(QImage &image, const QByteArray &profile);
// Of that, the colour space Qt converts from: invalid for a profile only Little CMS reads.
QColorSpace jpegColourSpace(const QByteArray &jpeg);
// Converts a colour picture of that colour space to sRGB, in place; true when it did. Nothing
// for an invalid space, sRGB itself (or sRGB's primaries with a 2.2 gamma), a grey picture, or
// a space whose conversion does not take white to white and black to black.
// A tag with a profile Qt cannot read is converted by Little CMS, with the same checks; a grey
// profile converts the levels of a picture whose every pixel is grey, and nothing else.
bool convertToSrgb(QImage &image, const ColourTag &tag);
// The conversion convertToSrgb makes of a picture of that format and colour space; none where
// it leaves the pixels as they are.
std::optional<QColorTransform> transformToSrgb(QImage::Format format, const QColorSpace &space);

// Our own TGA and PCX readers, every variant of each format.
Picture decodeTga(const QByteArray &data, QSize fit);
Picture decodePcx(const QByteArray &data, QSize fit);

// Icons and cursors: the largest entry of the directory (ties: the most colour bits), its
// AND mask applied where it has no alpha of its own.
Picture decodeIcon(const QByteArray &data, Kind kind, QSize fit);
// The thumbnail of a large uncompressed 8- or 24-bit bitmap, reduced from the file's own rows
// (the pixels Qt's reader gives, reduced by reduceForBox); nothing for any other file, which
// Qt's reader then decodes.
std::optional<Picture> bmpForBox(const QByteArray &data, QSize fit);
Picture decodeWithQt(const QByteArray &data, Kind kind, QSize fit, bool dcScansOnly = false);
Picture decodeWithMagick(const QByteArray &data, Kind kind, QSize fit);

// Once at start-up: writes GraphicsMagick's private configuration (the font map, an empty
// delegate map) and puts it on the library's path. The library itself starts with the first
// decode that needs it, without signal handlers of its own.
void initMagick(const char *argv0);
// Starts it now (for a caller of its own, such as the tests' writers); once, on any thread.
void startMagick();
// Whether it has started.
bool magickStarted();

} // namespace tavrin::decode
