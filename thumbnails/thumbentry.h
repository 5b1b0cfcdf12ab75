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

// The entry's bytes: image as a PNG of 8 bits a channel (RGB, or RGBA when it has alpha), the
// fields as uncompressed text chunks before the pixels. Empty when memory runs out.
QByteArray encodeThumbEntry(const QImage &image, const ThumbFields &fields);

// An entry's bytes as an image with its text fields, when they are a whole PNG (signature to
// end chunk) of at most kMaxThumbEntryBytes and of at most maxSide pixels a side.
std::optional<QImage> parseThumbEntry(const QByteArray &data, int maxSide);
// The entry's fields describe the file of uri as it is now (its identity).
bool thumbEntryDescribes(const QImage &entry, const QByteArray &uri, const FileIdentity &id);
// The picture's natural size as the entry's fields give it, when they give a sensible one.
std::optional<QSize> thumbEntryPictureSize(const QImage &entry);

} // namespace tavrin
