#pragma once

// JPEG files of chosen shapes, written by libjpeg itself, and the thumbnails Qt's reader makes of
// them: the references for the decodes that take a shorter way to the same thumbnail.

#include "support/fixtures.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tavrin::fixtures {

struct LibjpegEncoding
{
    int lumaH = 2; // the sampling factors of the first component; the others have 1 x 1
    int lumaV = 2;
    bool grey = false;
    bool rgb = false; // stored as RGB (an Adobe marker with transform 0), not YCbCr
    bool progressive = false; // libjpeg's standard progressive scan script
    int restartInterval = 0; // in MCUs
    int quality = 90;
    // Four components, YCCK behind an Adobe marker as Photoshop writes CMYK: the image's four
    // bytes a pixel, in memory order, are the samples C, M, Y and K as stored (inverted: 255 is
    // no ink).
    bool cmyk = false;
};
QByteArray libjpegBytes(const QImage &image, const LibjpegEncoding &encoding);

// The same JPEG with an Exif orientation tag right after its start-of-image marker.
QByteArray withOrientationTag(QByteArray jpeg, qint64 orientation,
                              OrientationTag tag = OrientationTag());

// The same JPEG with the blocks a camera writes after its start-of-image marker: an Exif APP1
// segment (maker and model, an Exif directory with the time taken, and a second directory
// describing the small JPEG thumbnail that follows in the segment), then an XMP APP1 segment.
// orientation: the main picture's tag (0: none); thumbnailOrientation: a tag in the
// thumbnail's directory too (0: none). A SHORT, little-endian, as cameras write it.
QByteArray withCameraBlocks(QByteArray jpeg, int orientation, int thumbnailOrientation = 0);

// What Qt's reader makes of the whole file with the thumbnail decode's settings: turned by the
// orientation tag, reduced to fit box.
QImage qtJpegThumbnail(const QByteArray &jpeg, QSize box);

// The thumbnail a JPEG is to get: where it is reduced by 8 or more each way, Qt's reader's (its
// scaled decode at 1/8, then its smooth scale); where by less, libjpeg's own decode with Qt's
// reader's settings at the largest scale of 1, 1/2 or 1/4 that leaves at least twice the
// target each way, reduced once smoothly; turned by the orientation tag.
QImage jpegThumbnailReference(const QByteArray &jpeg, QSize box);

} // namespace tavrin::fixtures
