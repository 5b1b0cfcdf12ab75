#include "thumbnails/thumbdrawing.h"

#include "picture/drawing.h"
#include "picture/fit.h"
#include "picture/placeholder.h"
#include "platform/error.h"
#include "platform/units.h"

#include <QPainter>

#include <cerrno>

namespace tavrin {

Picture createThumbPic(const Picture &picSource, const ThumbLook &look)
{
    const Picture &source = picSource.isNull() ? unreadablePicture() : picSource;
    const int tw = kThumbBoxSide;
    const int th = kThumbBoxSide;
    const int sw = source.width();
    const int sh = source.height();
    // A picture decoded for the box already has this size, so it is placed as it is, reduced
    // once.
    const QSize drawn = fittedSize(QSize(sw, sh), QSize(tw - 2, th - 2));
    const int dw = drawn.width();
    const int dh = drawn.height();
    // Centred on the outer size while drawing inside the border, so a 66-pixel side lands at 1.
    const int x = (tw - dw) / 2;
    const int y = (th - dh) / 2;

    // The drawing area inside the border, at the screen's resolution, so the thumbnail is
    // sharp on a high-density screen.
    const QSize inner(tw - 2, th - 2);
    const qreal k = look.scale > 0 ? look.scale : 1.0;
    QImage canvas((QSizeF(inner) * k).toSize(), QImage::Format_RGB32);
    if (canvas.isNull())
        throw PlatformError(QStringLiteral("Out of memory for a thumbnail"), ENOMEM);
    canvas.fill(look.face);
    if (dw > 0 && dh > 0 && sw > 0 && sh > 0) {
        const QRect device((QPointF(x, y) * k).toPoint(), (QSizeF(dw, dh) * k).toSize());
        const QImage part =
            scaledPicturePart(source, QRect(0, 0, sw, sh), device.size(), look.sourceBack);
        QPainter p(&canvas);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(device.topLeft(), part);
    }
    drawBoxOutline(canvas, x, y, dw, dh, QColor(0, 0, 0), k);
    return Picture(canvas, inner);
}

} // namespace tavrin
