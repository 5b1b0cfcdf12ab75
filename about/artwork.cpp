/*
 * Paints two pictures into QImages with QPainter; each call returns a new image and nothing is
 * kept between calls. Both functions work from back to front, so the order of the fills decides
 * what stays visible. The icon uses 48-unit coordinates that the painter scales, while the
 * banner's pixel size is fixed.
 */
#include "about/artwork.h"

#include "platform/version.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>

namespace tavrin {

namespace {

// The sixteen standard colours that the icon is drawn in.
const QColor kBlack(0, 0, 0);
const QColor kDarkGrey(128, 128, 128);
const QColor kGrey(192, 192, 192);
const QColor kWhite(255, 255, 255);
const QColor kNavy(0, 0, 128);
const QColor kTeal(0, 128, 128);
const QColor kCyan(0, 255, 255);
const QColor kGreen(0, 128, 0);
const QColor kLime(0, 255, 0);
const QColor kOlive(128, 128, 0);
const QColor kYellow(255, 255, 0);
const QColor kMaroon(128, 0, 0);

} // namespace

QImage aboutIcon(int scale)
{
    QImage icon(48 * scale, 48 * scale, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the area around the frame must be cleared.
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.scale(scale, scale);
    // No antialiasing: every pixel stays one of the sixteen colours.
    p.setRenderHint(QPainter::Antialiasing, false);

    // Drop shadow, wooden frame, white mat.
    p.fillRect(5, 7, 42, 38, kDarkGrey);
    p.fillRect(2, 4, 42, 38, kMaroon);
    p.fillRect(3, 5, 40, 36, kOlive);
    p.fillRect(6, 8, 34, 30, kWhite);

    // The picture: sky, sun, two hills and the ground.
    const QRect picture(8, 10, 30, 26);
    p.fillRect(picture, kCyan);
    p.fillRect(8, 10, 30, 8, kTeal);
    p.setPen(Qt::NoPen);
    p.setBrush(kYellow);
    p.drawEllipse(28, 13, 7, 7);
    // The hills run from x 6 to 42 but the picture only from 8 to 37; the clip keeps them off the
    // mat and frame.
    p.setClipRect(picture);
    p.setBrush(kGreen);
    p.drawPolygon(QPolygon({QPoint(6, 36), QPoint(18, 20), QPoint(30, 36)}));
    p.setBrush(kLime);
    p.drawPolygon(QPolygon({QPoint(20, 36), QPoint(30, 24), QPoint(42, 36)}));
    p.fillRect(8, 33, 30, 3, kGreen);
    p.setClipping(false);

    // A thin dark edge so the frame reads on light and dark backgrounds alike.
    p.setBrush(Qt::NoBrush);
    p.setPen(kBlack);
    // A 1-pixel outline covers one pixel more than its given size each way, so 41 x 37 traces the
    // 42 x 38 frame.
    p.drawRect(2, 4, 41, 37);
    p.setPen(kNavy);
    p.drawRect(7, 9, 31, 27);
    p.setPen(kGrey);
    p.drawLine(3, 5, 42, 5);
    return icon;
}

QImage aboutBanner()
{
    // The pixels start undefined; the three fills below cover rows 0 to 27, 28 to 29 and 30 to 53,
    // leaving none unset.
    QImage banner(401, 54, QImage::Format_RGB32);
    QPainter p(&banner);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    QLinearGradient band(0, 0, banner.width(), 0);
    band.setColorAt(0.0, QColor(0, 96, 96));
    band.setColorAt(1.0, QColor(0, 160, 160));
    p.fillRect(0, 0, banner.width(), 28, band);
    p.fillRect(0, 28, banner.width(), 2, QColor(255, 200, 0));
    QLinearGradient field(0, 30, 0, banner.height());
    field.setColorAt(0.0, QColor(250, 250, 245));
    field.setColorAt(1.0, QColor(225, 235, 235));
    p.fillRect(0, 30, banner.width(), banner.height() - 30, field);

    QFont font = p.font();
    font.setBold(true);
    font.setItalic(true);
    // A size in pixels, not points, keeps the title's fit in the 28-pixel band independent of
    // screen resolution.
    font.setPixelSize(16);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(8, 0, banner.width() - 16, 28), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromLatin1(kAppTitle));
    return banner;
}

} // namespace tavrin
