/*
 * Paints the toolbar pictures and the window icon in code, and keeps the toolbar ones in parallel
 * lists of pixmaps, icons and keys. toolImages runs each draw function twice through pixelArt, at
 * scale 1 and 2, and hands both results to add, which turns the background colour transparent.
 * Lookups then go by 1-based position or by key. Since everything is painted on a QPixmap, a
 * QGuiApplication must exist before toolImages or windowIconPixmap is called.
 */
#include "browser/imagelist.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <functional>

namespace tavrin {

ImageList::ImageList(QSize imageSize, QColor maskColor)
    : m_size(imageSize)
    , m_maskColor(maskColor)
{ }

void ImageList::add(const QPixmap &picture, const QString &key, const QPixmap &large)
{
    // A null pixmap passes through untouched: large is null by default, and the check on big then
    // leaves the icon with the small form alone.
    auto masked = [this](QPixmap p) {
        if (!p.isNull())
            p.setMask(p.createMaskFromColor(m_maskColor, Qt::MaskInColor));
        return p;
    };
    const QPixmap small = masked(picture);
    QIcon icon(small);
    const QPixmap big = masked(large);
    if (!big.isNull())
        icon.addPixmap(big);
    // The three lists grow together, so one position means the same picture in each of them.
    m_images.append(small);
    m_icons.append(icon);
    m_keys.append(key);
}

QIcon ImageList::icon(int index) const
{
    // Index 1 is position 0. With nine images, 9 gives position 8, while 0 and 10 give a null
    // icon.
    return index < 1 || index > m_icons.size() ? QIcon() : m_icons.at(index - 1);
}

QPixmap ImageList::image(int index) const
{
    if (index < 1 || index > m_images.size())
        return QPixmap();
    return m_images.at(index - 1);
}

QPixmap ImageList::image(const QString &key) const
{
    // Pictures added without a key are stored under an empty one, so an empty key must be refused
    // here or it would find the first of them. Among equal keys the earliest added wins, and case
    // counts.
    const qsizetype i = key.isEmpty() ? -1 : m_keys.indexOf(key);
    return i < 0 ? QPixmap() : m_images.at(i);
}

QString ImageList::key(int index) const
{
    return index < 1 || index > m_keys.size() ? QString() : m_keys.at(index - 1);
}

namespace {

// Both the background and the colour masked out, so a shape painted in exactly this grey would
// become a hole.
const QColor kMask(0xC0, 0xC0, 0xC0);
const QColor kOutline(0x40, 0x40, 0x40);
const QColor kFolder(0xF0, 0xC8, 0x40);
const QColor kFolderDark(0xB0, 0x88, 0x10);
const QColor kPaper(0xFF, 0xFF, 0xFF);
const QColor kSky(0x60, 0xA8, 0xF0);
const QColor kHill(0x30, 0x90, 0x30);
const QColor kRed(0xD0, 0x10, 0x10);
const QColor kBlue(0x20, 0x40, 0xC0);
const QColor kGreen(0x10, 0x90, 0x20);

// Each image is pixel art on the mask colour, drawn without smoothing so that no pixel is a
// blend with the mask colour (which would show as a grey fringe once masked). It is drawn
// once per screen resolution (scale 1 and 2): the shapes scale, the outlines stay one device
// pixel wide, so the large one is a finer drawing rather than the small one doubled.
QPixmap pixelArt(int scale, const std::function<void(QPainter &)> &draw)
{
    QPixmap pix(16 * scale, 16 * scale);
    pix.fill(kMask);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.scale(scale, scale);
    draw(p);
    // The painter has to let go of the pixmap before it is returned.
    p.end();
    return pix;
}

// A one-device-pixel line at any scale.
QPen thin(const QColor &color)
{
    // Width 0 makes a cosmetic pen, which ignores the painter's scale; width 1 would become two
    // device pixels at scale 2.
    return QPen(color, 0);
}

void drawFolder(QPainter &p, bool open)
{
    p.setPen(thin(kOutline));
    p.setBrush(kFolderDark);
    p.drawPolygon(QPolygon(
        {QPoint(1, 3), QPoint(6, 3), QPoint(7, 5), QPoint(14, 5), QPoint(14, 13), QPoint(1, 13)}));
    // The front goes over the dark back. An outlined drawRect reaches x + width and y + height, so
    // the closed front ends at 14 and 13, flush with the back.
    p.setBrush(kFolder);
    if (open)
        p.drawPolygon(QPolygon({QPoint(3, 7), QPoint(15, 7), QPoint(13, 13), QPoint(1, 13)}));
    else
        p.drawRect(1, 6, 13, 7);
}

void drawLandscape(QPainter &p, const QRect &r)
{
    p.setPen(thin(kOutline));
    p.setBrush(kSky);
    p.drawRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(kHill);
    // QRect's bottom() is top + height - 1, one less than where the outline falls. For QRect(6, 1,
    // 7, 5) the hills stand on y 5 and the frame's lower line is at 6.
    const int bottom = r.bottom();
    p.drawPolygon(QPolygon({QPoint(r.left() + 1, bottom),
                            QPoint(r.left() + r.width() / 3, r.top() + r.height() / 2),
                            QPoint(r.left() + r.width() / 2, bottom - 1),
                            QPoint(r.right() - 2, r.top() + 2), QPoint(r.right(), bottom)}));
}

void drawPencil(QPainter &p, int dx, int dy)
{
    p.setPen(thin(kOutline));
    p.setBrush(QColor(0xF0, 0xA0, 0x20));
    p.drawPolygon(QPolygon({QPoint(dx + 10, dy + 0), QPoint(dx + 13, dy + 3),
                            QPoint(dx + 5, dy + 11), QPoint(dx + 2, dy + 8)}));
    p.setBrush(kPaper);
    p.drawPolygon(
        QPolygon({QPoint(dx + 2, dy + 8), QPoint(dx + 5, dy + 11), QPoint(dx + 1, dy + 12)}));
}

void drawBrowse(QPainter &p, bool open)
{
    drawFolder(p, open);
    // Painted over the folder's back: its frame ends at y 6, just above the open front, which
    // starts at 7.
    if (open)
        drawLandscape(p, QRect(6, 1, 7, 5));
}

void drawCopy(QPainter &p)
{
    p.setPen(thin(kOutline));
    p.setBrush(kPaper);
    p.drawRect(1, 1, 8, 10);
    p.drawRect(6, 4, 8, 10);
    p.setPen(thin(kBlue));
    for (int y = 7; y <= 11; y += 2)
        p.drawLine(8, y, 12, y);
}

void drawEdit(QPainter &p, bool withPicture)
{
    if (withPicture)
        drawLandscape(p, QRect(1, 5, 10, 9));
    // The pencil reaches dx + 13 and dy + 12, so either offset keeps it within 0 to 15.
    drawPencil(p, withPicture ? 2 : 1, withPicture ? 1 : 2);
}

void drawDelete(QPainter &p)
{
    // Unlike the thin outlines, this width scales: 3 becomes 6 device pixels in the large form.
    p.setPen(QPen(kRed, 3, Qt::SolidLine, Qt::SquareCap));
    p.drawLine(3, 3, 12, 12);
    p.drawLine(12, 3, 3, 12);
}

void drawExit(QPainter &p)
{
    p.setPen(thin(kOutline));
    p.setBrush(QColor(0x90, 0x60, 0x30));
    p.drawRect(2, 1, 7, 14);
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawRect(8, 7, 4, 2);
    p.drawPolygon(QPolygon({QPoint(11, 4), QPoint(15, 8), QPoint(11, 11)}));
    // darker(300) divides the brightness by three, 0xC0 to 0x40, so the point differs from the
    // mask colour and stays opaque.
    p.setPen(thin(kMask.darker(300)));
    p.drawPoint(7, 8);
}

void drawRefresh(QPainter &p)
{
    p.setPen(QPen(kGreen, 2));
    p.setBrush(Qt::NoBrush);
    // Angles are sixteenths of a degree, counterclockwise from three o'clock. The arcs cover 30 to
    // 180 and 210 to 360, leaving two gaps of 30 degrees.
    p.drawArc(QRect(2, 2, 11, 11), 30 * 16, 150 * 16);
    p.drawArc(QRect(2, 2, 11, 11), 210 * 16, 150 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawPolygon(QPolygon({QPoint(11, 1), QPoint(15, 5), QPoint(10, 6)}));
    // The first arrowhead given half a turn: each point (x, y) becomes (15 - x, 15 - y).
    p.drawPolygon(QPolygon({QPoint(4, 14), QPoint(0, 10), QPoint(5, 9)}));
}

void drawAbout(QPainter &p)
{
    p.setPen(thin(kOutline));
    p.setBrush(kBlue);
    p.drawEllipse(QRect(1, 1, 13, 13));
    p.setPen(QPen(kPaper, 2, Qt::SolidLine, Qt::SquareCap));
    p.drawLine(6, 4, 9, 4);
    p.drawLine(9, 4, 9, 7);
    p.drawLine(9, 7, 7, 8);
    p.drawLine(7, 8, 7, 9);
    p.drawPoint(7, 12);
}

} // namespace

ImageList ImageList::toolImages()
{
    ImageList list(QSize(16, 16), kMask);
    const auto add = [&list](const std::function<void(QPainter &)> &draw, const char *key) {
        list.add(pixelArt(1, draw), QString::fromLatin1(key), pixelArt(2, draw));
    };
    // The order of these calls fixes the 1-based indexes, so an insertion would shift all that
    // follow.
    add([](QPainter &p) { drawBrowse(p, false); }, "Browse");
    add([](QPainter &p) { drawBrowse(p, true); }, "Browse2");
    add(drawCopy, "Copy");
    add([](QPainter &p) { drawEdit(p, true); }, "Edit");
    add([](QPainter &p) { drawEdit(p, false); }, "Edit2");
    add(drawDelete, "Delete");
    add(drawExit, "Exit");
    add(drawRefresh, "Refresh");
    add(drawAbout, "");
    return list;
}

QPixmap windowIconPixmap()
{
    QPixmap pix(32, 32);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    // Smoothing does no harm here, because the background is truly transparent and no mask colour
    // can bleed into the edges.
    p.setRenderHint(QPainter::Antialiasing, true);
    // A wooden frame around a landscape: sky, sun, two hills.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8B, 0x5A, 0x2B));
    p.drawRoundedRect(QRectF(1, 3, 30, 26), 2, 2);
    const QRectF inside(4, 6, 24, 20);
    p.setBrush(kSky);
    p.drawRect(inside);
    p.setBrush(QColor(0xFF, 0xD8, 0x30));
    p.drawEllipse(QPointF(22, 11), 3, 3);
    // The hills run to x 29 but the picture ends at 28; the clip keeps them off the frame.
    p.setClipRect(inside);
    QPainterPath hills;
    hills.moveTo(4, 26);
    hills.lineTo(12, 14);
    hills.lineTo(18, 21);
    hills.lineTo(22, 17);
    hills.lineTo(29, 26);
    hills.closeSubpath();
    p.setBrush(kHill);
    p.drawPath(hills);
    p.end();
    return pix;
}

} // namespace tavrin
