#pragma once

// The decoders behind decodePicture: which kind a file is, and the two decoding back ends
// (Qt's image I/O and GraphicsMagick). Internal to the platform library. Every function here
// is safe to call from several threads at once.

#include "picture.h"

#include <QByteArray>
#include <QSize>
#include <QString>

namespace tavrin::decode {

enum class Kind { Unknown, Bmp, Gif, Png, Ico, Cur, Jpeg, Pcx, Tga, Wmf };

// The kind a file name's extension names (case-insensitive), Unknown for any other name.
Kind kindFromName(const QString &name);
// Whether the bytes carry the signature and a plausible header of that kind.
bool looksLike(Kind kind, const QByteArray &data);
// The kinds to try for these bytes, the named kind first when its signature matches.
QList<Kind> candidates(const QByteArray &data, Kind named);
const char *kindName(Kind kind);

// The size the pixels need for drawing natural scaled to fit (each side rounded up, never
// larger than natural); natural itself when it fits or fit is empty.
QSize reducedSize(QSize natural, QSize fit);
// Throws when a picture of that size passes kMaxDecodedBytes.
void checkDecodedSize(QSize size);

// A JPEG's marker structure ends with its end-of-image marker; false for a cut-off file,
// which libjpeg would otherwise pad with grey and report as decoded.
bool jpegIsComplete(const QByteArray &data);
// An uncompressed BMP holds all the pixel rows its header announces.
bool bmpIsComplete(const QByteArray &data);
// A GIF's first image ends with its terminating block inside the data.
bool gifIsComplete(const QByteArray &data);

Picture decodeWithQt(const QByteArray &data, Kind kind, QSize fit);
Picture decodeWithMagick(const QByteArray &data, Kind kind, QSize fit);

// Once, before GraphicsMagick's first use: writes the font map and initialises the library.
void initMagick(const char *argv0);

} // namespace tavrin::decode
