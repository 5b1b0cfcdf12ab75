#pragma once

#include "picture/picture.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>

namespace tavrin {

// The drawing primitives the picture box draws with, on plain images, so that drawing done
// away from any box (a thumbnail on a worker thread) gives the very pixels the box's own
// drawing gives. One place decides how a picture is scaled, flattened and outlined.

// image scaled to size with Qt's smooth (area-averaging when shrinking) filter, from 32-bit
// pixels (premultiplied when there is alpha).
QImage smoothlyScaled(const QImage &image, QSize size);
// 32-bit and opaque: transparent parts show the back colour, as they do on the box. Indexed
// images become 32-bit too (their colours, not their indexes, are what gets inverted).
QImage flattened(const QImage &image, const QColor &back);
// The part source of an image whose picture has the natural size (the image may hold fewer
// pixels), scaled to size with a smooth filter. Reads only the pixels around the source.
QImage scaledPart(const QImage &image, QSize natural, const QRect &source, QSize size);
// The source rectangle of picture (in its natural size's units, inside it) scaled to size with
// a smooth filter, 32-bit and opaque, transparent parts on back. Reads only the pixels around
// the source, so a large or reduced picture is never copied whole.
QImage scaledPicturePart(const Picture &picture, const QRect &source, QSize size,
                         const QColor &back);
// The box outline (the box's Line) on a 32-bit drawing of scale device pixels per pixel;
// coordinates in pixels.
void drawBoxOutline(QImage &canvas, int x, int y, int w, int h, const QColor &color,
                    qreal scale = 1.0);

} // namespace tavrin
