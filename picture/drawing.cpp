#include "picture/drawing.h"

#include "platform/error.h"

#include <QPainter>

#include <cerrno>

namespace tavrin {

QImage smoothlyScaled(const QImage &image, QSize size)
{
    // Premultiplied when there is alpha, else plain 32-bit: the formats Qt's smooth scale
    // averages in without a conversion of its own, so every caller gets the same pixels.
    QImage prepared;
    if (image.hasAlphaChannel())
        prepared = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    else
        prepared = image.format() == QImage::Format_RGB32
            ? image
            : image.convertToFormat(QImage::Format_RGB32);
    return prepared.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage flattened(const QImage &image, const QColor &back)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    if (flat.isNull())
        throw PlatformError(QStringLiteral("Out of memory"), ENOMEM);
    flat.fill(back);
    QPainter(&flat).drawImage(0, 0, image);
    return flat;
}

QImage scaledPart(const QImage &image, QSize natural, const QRect &source, QSize size)
{
    if (image.size() == natural) {
        QImage part = source == image.rect() ? image : image.copy(source);
        if (part.size() == size)
            return part;
        return smoothlyScaled(part, size);
    }
    // A reduced image: the source falls between its pixels. Scale the whole pixels around it
    // and cut the exact part out of the result, so the edges stay where they belong.
    const double fx = double(image.width()) / natural.width();
    const double fy = double(image.height()) / natural.height();
    const QRectF exact(source.x() * fx, source.y() * fy, source.width() * fx, source.height() * fy);
    const QRect around = exact.toAlignedRect() & image.rect();
    if (around.isEmpty())
        return QImage();
    const double kx = size.width() / exact.width();
    const double ky = size.height() / exact.height();
    const QPoint offset(qRound((exact.x() - around.x()) * kx),
                        qRound((exact.y() - around.y()) * ky));
    const QSize scaled(qMax(qRound(around.width() * kx), offset.x() + size.width()),
                       qMax(qRound(around.height() * ky), offset.y() + size.height()));
    QImage part = around == image.rect() ? image : image.copy(around);
    if (part.size() != scaled)
        part = smoothlyScaled(part, scaled);
    return QRect(offset, size) == part.rect() ? part : part.copy(QRect(offset, size));
}

QImage scaledPicturePart(const Picture &picture, const QRect &source, QSize size,
                         const QColor &back)
{
    return flattened(scaledPart(picture.image(), picture.size(), source, size), back);
}

void drawBoxOutline(QImage &canvas, int x, int y, int w, int h, const QColor &color, qreal scale)
{
    // Both corners are included, as for a rectangle outline drawn with a one-pixel pen; with a
    // canvas scale the pen is as many device pixels wide.
    const int k = qMax(1, qRound(scale));
    const int x1 = qMin(x, x + w) * k, x2 = qMax(x, x + w) * k + k - 1;
    const int y1 = qMin(y, y + h) * k, y2 = qMax(y, y + h) * k + k - 1;
    const int cw = canvas.width(), ch = canvas.height();
    const QRgb rgb = color.rgb();
    auto row = [&](int yy) {
        if (yy < 0 || yy >= ch)
            return;
        QRgb *line = reinterpret_cast<QRgb *>(canvas.scanLine(yy));
        for (int xx = qMax(x1, 0); xx <= qMin(x2, cw - 1); ++xx)
            line[xx] = rgb;
    };
    auto column = [&](int xx) {
        if (xx < 0 || xx >= cw)
            return;
        for (int yy = qMax(y1, 0); yy <= qMin(y2, ch - 1); ++yy)
            reinterpret_cast<QRgb *>(canvas.scanLine(yy))[xx] = rgb;
    };
    for (int i = 0; i < k; ++i) {
        row(y1 + i);
        row(y2 - i);
        column(x1 + i);
        column(x2 - i);
    }
}

} // namespace tavrin
