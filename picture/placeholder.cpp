#include "placeholder.h"

#include <QPainter>

namespace tavrin {

namespace {

Picture drawUnreadable()
{
    constexpr int side = 66;
    QImage image(side, side, QImage::Format_RGB32);
    if (image.isNull())
        return Picture(); // no memory: the caller shows what it can without it
    image.fill(QColor(0xC8, 0xC8, 0xC8));
    QPainter p(&image);
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawRect(0, 0, side - 1, side - 1);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0xD0, 0x00, 0x00), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 16), QPointF(side - 17, side - 17));
    p.drawLine(QPointF(side - 17, 16), QPointF(16, side - 17));
    p.end();
    return Picture(image);
}

} // namespace

Picture unreadablePicture()
{
    // Drawn once and shared (a Picture is an implicitly shared handle): the stand-in is most
    // needed when memory runs out, when drawing it again could fail. Only a first drawing that
    // failed is tried again.
    static const Picture drawn = drawUnreadable();
    return drawn.isNull() ? drawUnreadable() : drawn;
}

} // namespace tavrin
