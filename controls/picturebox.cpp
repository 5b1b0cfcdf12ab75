#include "picturebox.h"

#include "picture/drawing.h"
#include "picture/screencolours.h"
#include "platform/desktop.h"
#include "platform/error.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

namespace tavrin {

namespace {

// Unscaled copies go in bands of rows, so painting the negative of a very large picture
// never holds a second copy of all of it.
constexpr int kBandRows = 256;

void checkRop(quint32 rop)
{
    if (rop != SRCCOPY && rop != NOTSRCCOPY)
        throw PlatformError(
            QStringLiteral("Unsupported raster operation 0x%1").arg(rop, 8, 16, QLatin1Char('0')));
}

void blit(QImage &canvas, QPoint at, QImage part, quint32 rop)
{
    if (rop == NOTSRCCOPY)
        part.invertPixels(QImage::InvertRgb);
    QPainter p(&canvas);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(at, part);
}

// Clips source to bounds and the destination with it, in proportion.
bool mapClipped(const QRect &source, const QRect &bounds, const QRect &dest, QRect *sourceOut,
                QRect *destOut)
{
    const QRect clip = source & bounds;
    if (clip.isEmpty())
        return false;
    const double fx = double(dest.width()) / source.width();
    const double fy = double(dest.height()) / source.height();
    const int left = dest.x() + qRound((clip.x() - source.x()) * fx);
    const int top = dest.y() + qRound((clip.y() - source.y()) * fy);
    const int right = dest.x() + qRound((clip.x() + clip.width() - source.x()) * fx);
    const int bottom = dest.y() + qRound((clip.y() + clip.height() - source.y()) * fy);
    *sourceOut = clip;
    *destOut = QRect(left, top, right - left, bottom - top);
    return !destOut->isEmpty();
}

// The drawing as it is before anything is drawn: the back colour and the picture over it at
// its natural size, from the top-left corner.
QImage composedDrawing(const Picture &picture, const QColor &back, QSize inner, qreal scale)
{
    inner = (QSizeF(inner) * scale).toSize();
    if (inner.isEmpty())
        return QImage();
    QImage drawing(inner, QImage::Format_RGB32);
    if (drawing.isNull())
        throw PlatformError(QStringLiteral("Out of memory for a %1 x %2 drawing")
                                .arg(inner.width())
                                .arg(inner.height()),
                            ENOMEM);
    drawing.fill(back);
    if (!picture.isNull()) {
        QPainter p(&drawing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(QPoint(0, 0), (QSizeF(picture.size()) * scale).toSize()),
                    picture.image());
    }
    return drawing;
}

} // namespace

PictureBox::PictureBox(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent); // every pixel is painted: border, back, picture
}

void PictureBox::setPicture(const Picture &picture)
{
    m_picture = picture;
    if (m_autoSize && !m_picture.isNull()) {
        const int b = m_border ? 2 : 0;
        resize(m_picture.width() + b, m_picture.height() + b);
    }
    m_canvas = QImage();
    m_canvasValid = false;
    // A new picture asks the screen's profile again: a calibration made meanwhile shows.
    m_screenAsked = nullptr;
    update();
}

Picture PictureBox::image() const
{
    const QSize inner(ScaleWidth(), ScaleHeight());
    // Nothing drawn over a picture that fills the box exactly: the drawing is the picture.
    if (!m_canvasValid && !m_picture.isNull() && m_picture.size() == inner
        && !m_picture.image().hasAlphaChannel() && m_scale == 1.0)
        return m_picture;
    ensureCanvas();
    return Picture(m_canvas, inner);
}

void PictureBox::setCanvasScale(qreal scale)
{
    m_scale = scale > 0 ? scale : 1.0;
    Cls();
}

void PictureBox::setAutoSize(bool on)
{
    m_autoSize = on;
    if (m_autoSize && !m_picture.isNull()) {
        const int b = m_border ? 2 : 0;
        resize(m_picture.width() + b, m_picture.height() + b);
    }
}

void PictureBox::setBorder(bool on)
{
    m_border = on;
    if (m_autoSize && !m_picture.isNull()) {
        const int b = m_border ? 2 : 0;
        resize(m_picture.width() + b, m_picture.height() + b);
    }
    update();
}

void PictureBox::setBackColor(const QColor &c)
{
    // As with Cls, a new back colour clears what was drawn.
    m_backColor = c;
    Cls();
}

void PictureBox::setToolTipText(const QString &text)
{
    setToolTip(text);
}

void PictureBox::Cls()
{
    // The cleared drawing is the picture on the back colour, which needs no pixels of its own
    // until something is drawn.
    m_canvas = QImage();
    m_canvasValid = false;
    update();
}

void PictureBox::Move(int left, int top, int width, int height)
{
    setGeometry(left, top, width < 0 ? this->width() : width, height < 0 ? this->height() : height);
}

int PictureBox::ScaleWidth() const
{
    return qMax(0, width() - (m_border ? 2 : 0));
}

int PictureBox::ScaleHeight() const
{
    return qMax(0, height() - (m_border ? 2 : 0));
}

void PictureBox::Line(int x, int y, int w, int h, const QColor &color)
{
    ensureCanvas();
    if (m_canvas.isNull())
        return;
    drawBoxOutline(m_canvas, x, y, w, h, color, m_scale);
    update();
}

void PictureBox::PaintPicture(const Picture &picture, int x1, int y1, int w1, int h1, int x2,
                              int y2, int w2, int h2, quint32 rop)
{
    if (picture.isNull())
        throw PlatformError(QStringLiteral("There is no picture to paint"));
    checkRop(rop);
    if (w1 <= 0 || h1 <= 0 || w2 <= 0 || h2 <= 0)
        return;
    QRect source, dest;
    if (!mapClipped(QRect(x2, y2, w2, h2), QRect(QPoint(0, 0), picture.size()),
                    QRect(x1, y1, w1, h1), &source, &dest))
        return;
    ensureCanvas();
    if (m_canvas.isNull())
        return;
    const QImage &pixels = picture.image();
    if (!picture.isReduced() && source.size() == dest.size()) {
        for (int top = 0; top < source.height(); top += kBandRows) {
            const int rows = qMin(kBandRows, source.height() - top);
            if (dest.y() + top >= m_canvas.height())
                break;
            if (dest.y() + top + rows <= 0)
                continue;
            const QImage band = pixels.copy(source.x(), source.y() + top, source.width(), rows);
            blit(m_canvas, dest.topLeft() + QPoint(0, top), flattened(band, m_backColor), rop);
        }
    } else {
        blit(m_canvas, dest.topLeft(),
             flattened(scaledPart(pixels, picture.size(), source, dest.size()), m_backColor), rop);
    }
    update();
}

QImage &PictureBox::canvas()
{
    ensureCanvas();
    update(); // the caller is about to draw
    return m_canvas;
}

const QImage &PictureBox::canvas() const
{
    ensureCanvas();
    return m_canvas;
}

QImage PictureBox::drawingPart(const QRect &source, QSize size) const
{
    if (source.isEmpty() || size.isEmpty())
        return QImage();
    if (!m_canvasValid) {
        if (m_picture.isNull()) {
            QImage out(size, QImage::Format_RGB32);
            out.fill(m_backColor);
            return out;
        }
        if (QRect(QPoint(0, 0), m_picture.size()).contains(source))
            return scaledPicturePart(m_picture, source, size, m_backColor);
    }
    ensureCanvas();
    return scaledPart(m_canvas, m_canvas.size(), source & m_canvas.rect(), size);
}

void PictureBox::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const int b = m_border ? 1 : 0;
    if (m_border) {
        p.setPen(palette().color(QPalette::WindowText));
        p.setBrush(Qt::NoBrush);
        p.drawRect(0, 0, width() - 1, height() - 1);
    }
    const QRect inner(b, b, ScaleWidth(), ScaleHeight());
    // Only the exposed part: a picture box may be far larger than the viewport showing it.
    const QRect exposed = event->rect() & inner;
    if (exposed.isEmpty())
        return;
    const ScreenColours *colours = m_screenColours ? screenColours() : nullptr;
    if (!colours) {
        drawContents(p, exposed);
        return;
    }
    // Drawn as ever into pixels of the screen's own resolution, then turned into the screen's
    // colours: the box's contents only, not its border.
    const qreal dpr = devicePixelRatioF();
    QImage pixels((QSizeF(exposed.size()) * dpr).toSize(), QImage::Format_RGB32);
    if (pixels.isNull()) {
        drawContents(p, exposed);
        return;
    }
    pixels.setDevicePixelRatio(dpr);
    {
        QPainter q(&pixels);
        q.translate(-exposed.topLeft());
        drawContents(q, exposed);
    }
    colours->convert(pixels);
    p.drawImage(exposed.topLeft(), pixels);
}

void PictureBox::drawContents(QPainter &p, const QRect &exposed) const
{
    const int b = m_border ? 1 : 0;
    if (m_canvasValid) {
        ensureCanvas();
        if (m_scale == 1.0) {
            p.drawImage(exposed.topLeft(), m_canvas, exposed.translated(-b, -b));
        } else {
            const QRectF local = QRectF(exposed.translated(-b, -b));
            p.drawImage(QRectF(exposed), m_canvas,
                        QRectF(local.topLeft() * m_scale, local.size() * m_scale));
        }
        return;
    }
    p.fillRect(exposed, m_backColor);
    if (m_picture.isNull())
        return;
    const QRect area = exposed & QRect(QPoint(b, b), m_picture.size());
    if (area.isEmpty())
        return;
    const QImage &pixels = m_picture.image();
    if (!m_picture.isReduced()) {
        p.drawImage(area.topLeft(), pixels, area.translated(-b, -b));
        return;
    }
    const double fx = double(pixels.width()) / m_picture.width();
    const double fy = double(pixels.height()) / m_picture.height();
    const QRect local = area.translated(-b, -b);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(area), pixels,
                QRectF(local.x() * fx, local.y() * fy, local.width() * fx, local.height() * fy));
}

void PictureBox::setScreenColours(bool on)
{
    m_screenColours = on;
    m_screenAsked = nullptr;
    update();
}

const ScreenColours *PictureBox::screenColours() const
{
    const QScreen *now = screen();
    if (now != m_screenAsked) {
        m_screenAsked = now;
        m_screen = now ? ScreenColours::kept(desktop().screenProfile(now)) : nullptr;
    }
    return m_screen.get();
}

void PictureBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The drawing follows the inner size when it is next used (ensureCanvas); a hidden box
    // gets its resize events only when shown.
    update();
}

void PictureBox::ensureCanvas() const
{
    const QSize inner(ScaleWidth(), ScaleHeight());
    if (!m_canvasValid) {
        m_canvas = composedDrawing(m_picture, m_backColor, inner, m_scale);
        m_canvasValid = true;
    } else if (m_canvas.size() != (QSizeF(inner) * m_scale).toSize()) {
        // A resized box keeps what was drawn, from its top-left corner.
        QImage next = composedDrawing(m_picture, m_backColor, inner, m_scale);
        if (!next.isNull() && !m_canvas.isNull()) {
            QPainter p(&next);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(0, 0, m_canvas);
        }
        m_canvas = next;
    }
}

void StretchBlt(PictureBox &dst, int x, int y, int w, int h, const PictureBox &src, int sx, int sy,
                int sw, int sh, quint32 rop)
{
    checkRop(rop);
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0)
        return;
    QRect source, dest;
    if (!mapClipped(QRect(sx, sy, sw, sh), QRect(0, 0, src.ScaleWidth(), src.ScaleHeight()),
                    QRect(x, y, w, h), &source, &dest))
        return;
    // The destination in the drawing's own pixels.
    const qreal k = dst.canvasScale();
    const QRect device((QPointF(dest.topLeft()) * k).toPoint(), (QSizeF(dest.size()) * k).toSize());
    const QImage part = src.drawingPart(source, device.size());
    QImage &canvas = dst.canvas();
    if (!canvas.isNull())
        blit(canvas, device.topLeft(), part, rop);
}

} // namespace tavrin
