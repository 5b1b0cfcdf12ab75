#pragma once

#include "picture/picture.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <memory>

class QScreen;

namespace tavrin {

class ScreenColours;

inline constexpr quint32 SRCCOPY = 0x00CC0020;
inline constexpr quint32 NOTSRCCOPY = 0x00330008;

// A picture box: a background picture, a persistent drawing (AutoRedraw) and a flat one-pixel
// border. All positions and sizes are pixels. Left/Top/Width/Height are the outer geometry,
// ScaleWidth/ScaleHeight the inner area (2 pixels smaller with a border). Drawing coordinates
// are inner coordinates.
class PictureBox : public QWidget
{
    Q_OBJECT
public:
    explicit PictureBox(QWidget *parent = nullptr);

    // Setting the picture redraws the persistent drawing as the picture on the back colour;
    // with AutoSize the box takes the picture's size (inner area = picture size).
    void setPicture(const Picture &picture);
    const Picture &picture() const { return m_picture; }
    // The persistent drawing as a picture (inner area size).
    Picture image() const;

    void setAutoRedraw(bool on) { m_autoRedraw = on; }
    bool autoRedraw() const { return m_autoRedraw; }
    void setAutoSize(bool on);
    bool autoSize() const { return m_autoSize; }
    void setBorder(bool on);
    bool hasBorder() const { return m_border; }
    void setBackColor(const QColor &c);
    QColor backColor() const { return m_backColor; }
    void setForeColor(const QColor &c) { m_foreColor = c; }
    QColor foreColor() const { return m_foreColor; }
    void setToolTipText(const QString &text);
    // Device pixels of the persistent drawing per pixel (1 by default). Drawing keeps its
    // coordinates in pixels; with 2 the drawing holds twice the pixels in each direction, so it
    // is sharp on a screen of that device pixel ratio, and image() is a picture of the inner
    // size with those pixels. Clears the drawing.
    void setCanvasScale(qreal scale);
    qreal canvasScale() const { return m_scale; }
    QString toolTipText() const { return toolTip(); }
    // Whether what the box shows is turned into its screen's own colours, by the profile the
    // desktop publishes for that screen (nothing changes without one). The drawing, image()
    // and every picture keep sRGB's pixels; only what reaches the screen is converted. Off by
    // default: for the boxes that show a photo.
    void setScreenColours(bool on);
    bool screenColoursOn() const { return m_screenColours; }

    // Fills the drawing with the back colour and draws the picture over it.
    void Cls();
    // Omitted (negative) width or height keep their values.
    void Move(int left, int top, int width = -1, int height = -1);
    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    int ScaleWidth() const;
    int ScaleHeight() const;

    // The box outline: a one-pixel rectangle from (x, y) to (x + w, y + h), not filled.
    void Line(int x, int y, int w, int h, const QColor &color);
    // Draws the source rectangle of picture onto the destination rectangle of the drawing,
    // combined by rop (SRCCOPY or NOTSRCCOPY, which inverts the colours).
    void PaintPicture(const Picture &picture, int x1, int y1, int w1, int h1, int x2, int y2,
                      int w2, int h2, quint32 rop);

    // The persistent drawing, for drawing code and tests (inner size, 32-bit).
    QImage &canvas();
    const QImage &canvas() const;
    // The source rectangle of the drawing (inner coordinates, inside the inner area) scaled to
    // size with a smooth filter, opaque. Reads the picture itself while nothing was drawn, so
    // a large or reduced picture is never copied whole.
    QImage drawingPart(const QRect &source, QSize size) const;
    // Whether something was drawn since the picture, Cls or the back colour was set.
    bool hasDrawing() const { return m_canvasValid; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void ensureCanvas() const;
    void drawContents(QPainter &p, const QRect &exposed) const;
    // The conversion for the screen the box is on, asked of the desktop once per screen and
    // picture; null for none.
    const ScreenColours *screenColours() const;

    Picture m_picture;
    mutable QImage m_canvas; // built on first drawing; until then the picture is painted directly
    mutable bool m_canvasValid = false;
    bool m_autoRedraw = false;
    bool m_autoSize = false;
    bool m_border = true;
    QColor m_backColor = Qt::white;
    QColor m_foreColor = Qt::black;
    qreal m_scale = 1.0;
    bool m_screenColours = false;
    mutable const QScreen *m_screenAsked = nullptr;
    mutable std::shared_ptr<const ScreenColours> m_screen;
};

// Copies the source rectangle of src's drawing (its picture when nothing was drawn) scaled into
// the destination rectangle of dst's drawing, with a smooth area-averaging filter. The source
// rectangle is in src's picture units (its natural size for a reduced picture).
void StretchBlt(PictureBox &dst, int x, int y, int w, int h, const PictureBox &src, int sx, int sy,
                int sw, int sh, quint32 rop);

// A hidden holder of one picture (an image control).
class ImageControl : public QWidget
{
    Q_OBJECT
public:
    explicit ImageControl(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        hide();
    }
    void setPicture(const Picture &p) { m_picture = p; }
    const Picture &picture() const { return m_picture; }

private:
    Picture m_picture;
};

} // namespace tavrin
