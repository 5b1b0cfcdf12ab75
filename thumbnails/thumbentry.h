#pragma once

#include "platform/fs.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tavrin {

// One entry of the desktop's shared thumbnail cache (the freedesktop.org Thumbnail Managing
// Standard): a PNG whose text fields say which file, as it was when, it is the thumbnail of.
// Other programs write them too, so the reader trusts nothing it reads: it is fuzzed
// (fuzz/fuzz_thumbentry.cpp).

// An entry larger than this is no thumbnail of 256 x 256 pixels that anyone would write.
constexpr qint64 kMaxThumbEntryBytes = qint64(1) << 20;

// Text fields in the order they are written.
using ThumbFields = std::vector<std::pair<QString, QString>>;

// The fields of the thumbnail of the file of this URI and identity: the standard's URI,
// modification time (whole seconds) and size, the picture's natural size when given, our own
// nanoseconds of the modification time (so a rewrite within the same second is not taken for
// the old file), and the program that wrote it.
ThumbFields thumbEntryFields(const QByteArray &uri, const FileIdentity &id, QSize natural = {});

// The pixels a window draws a thumbnail from, for its box of fit pixels (the picture scaled to
// the box, at the screen's scale), which our own entries may carry beside the standard's
// thumbnail: a next visit with the same box then takes them as they are, reading the entry's
// head alone, with nothing to inflate or scale.
struct ThumbBoxPixels
{
    QSize fit;
    QImage image; // RGB32, ARGB32 or ARGB32_Premultiplied, no larger than fit
};

// The entry's bytes: image as a PNG of 8 bits a channel (RGB, or RGBA when it has alpha), the
// fields as uncompressed text chunks before the pixels, and box's pixels, when given and of a
// kind it can hold exactly, in a private chunk between the fields and the pixels (one that
// other programs pass over, and that an editor which does not know it drops). Empty when
// memory runs out.
QByteArray encodeThumbEntry(const QImage &image, const ThumbFields &fields,
                            const ThumbBoxPixels &box = {});

// What the first bytes of an entry (head; the entry's whole file has fileSize bytes) give for a
// box of fit pixels: the box's pixels, exactly as they were written, with the entry's text
// fields, when the entry is laid out as the program writes them and carries pixels for this
// box; else need > head's size when the pixels lie further on (read that many bytes and ask
// again), or neither when the entry has none for this box (read it whole).
struct ThumbEntryHead
{
    std::optional<QImage> box;
    qsizetype need = 0;
};
ThumbEntryHead parseThumbEntryHead(const QByteArray &head, qint64 fileSize, QSize fit, int maxSide);
// How many bytes of an entry's head are read first: the fields and a box of 66 pixels a side.
constexpr qsizetype kThumbEntryHeadBytes = 16 << 10;

// An entry's bytes as an image with its text fields, when they are a whole PNG (signature to
// end chunk) of at most kMaxThumbEntryBytes and of at most maxSide pixels a side.
std::optional<QImage> parseThumbEntry(const QByteArray &data, int maxSide);
// The entry's fields describe the file of uri as it is now (its identity).
bool thumbEntryDescribes(const QImage &entry, const QByteArray &uri, const FileIdentity &id);
// The picture's natural size as the entry's fields give it, when they give a sensible one.
std::optional<QSize> thumbEntryPictureSize(const QImage &entry);

} // namespace tavrin
