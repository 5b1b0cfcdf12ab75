#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tavrin {

// A decoded picture as a shared handle (copies share the pixels). size() is the picture's
// natural size in pixels; image() may hold fewer pixels when the picture was decoded reduced
// for a thumbnail, and drawing code scales from image() while computing with size().
class Picture
{
public:
    Picture() = default;
    explicit Picture(QImage image, QSize naturalSize = QSize());

    bool isNull() const { return m_image.isNull(); }
    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    const QImage &image() const { return m_image; }
    bool isReduced() const { return !isNull() && m_image.size() != m_size; }

private:
    QImage m_image;
    QSize m_size;
};

// Once at start-up, before any decode (the allocator's settings, GraphicsMagick's
// configuration; the library itself starts when a file of its kinds is first decoded).
void initPictureServices(const char *argv0);

// Memory one decode may take at its peak, estimated from the picture's header before anything
// large is allocated: at natural size (the viewer shows one picture at a time), and for a box
// (the browser decodes thumbnails on every core at once). A JPEG or WMF decoded for a box
// costs little whatever its natural size; the other kinds are decoded whole and then reduced,
// so this also caps their natural size for a thumbnail (64 million pixels).
inline constexpr qint64 kMaxDecodedBytes = qint64(1) << 30;
inline constexpr qint64 kMaxBoxDecodeBytes = qint64(256) << 20;
// What the decodes running on worker threads may hold together; the next one waits until its
// share is free, so a folder of huge pictures never takes more than this at once.
inline constexpr qint64 kConcurrentDecodeBytes = qint64(1) << 30;
// Largest picture file read, at natural size and for a box (each worker holds its file's bytes
// while it decodes).
inline constexpr qint64 kMaxFileBytes = qint64(512) << 20;
inline constexpr qint64 kMaxBoxFileBytes = kMaxBoxDecodeBytes;

// Decodes the file at its natural size. Throws PlatformError for a missing, unreadable,
// non-regular, empty, truncated, corrupt or too large file.
Picture LoadPicture(const QString &path);
// Decodes for drawing into a box of fit pixels: the picture's natural size is kept in size(),
// the pixels are the picture's size scaled to fit the box (the longer side the box's, each
// side rounded to the nearest pixel), or natural when it fits; reduced once, from the decoder's
// own reduced scale where it has one. drawnIn, when not empty: a smaller box the pixels will
// be drawn into afterwards (the window's, when fit is a stored thumbnail's 128 pixels): the
// decode then reduces as far as it would for drawnIn, costing no more than for it, and makes
// fit's pixels in its last smooth step; a JPEG whose decode for fit would cost more than for
// drawnIn (libjpeg reducing it less) is decoded for drawnIn alone.
Picture LoadPictureForBox(const QString &path, QSize fit, QSize drawnIn = QSize());
// The decoding front end over bytes already read: chooses the decoder by content, with the
// name's extension as the first guess. fit empty means natural size. Throws PlatformError.
Picture decodePicture(const QByteArray &data, const QString &nameHint, QSize fit = QSize());

// Writes the picture as a bitmap file, replacing any file there, atomically. Throws
// PlatformError.
void SavePicture(const Picture &picture, const QString &path);

// The listed kinds as wildcards, "*.CUR;*.ICO;...".
QString picturePattern();

} // namespace tavrin
