#include "shape.h"

#include <QPaintEvent>
#include <QPainter>

namespace tavrin {

Shape::Shape(QWidget *parent)
    : QWidget(parent)
{
    // A shape only shows; clicks go to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Shape::setOutline(bool on, const QColor &color)
{
    m_outline = on;
    m_outlineColor = color;
    solidChanged();
}

void Shape::setFill(bool on, const QColor &color)
{
    m_fill = on;
    m_fillColor = color;
    solidChanged();
}

void Shape::solidChanged()
{
    // A solid fill without an outline covers every pixel of the shape the same way wherever
    // its edges are, so a shape that grows (the load bar, a pixel at a time) only has its new
    // part painted, and nothing beneath it is painted first.
    const bool solid = m_fill && !m_outline && m_fillColor.alpha() == 255;
    setAttribute(Qt::WA_OpaquePaintEvent, solid);
    setAttribute(Qt::WA_StaticContents, solid);
    update();
}

void Shape::Move(int left, int top, int width, int height)
{
    setGeometry(left, top, width < 0 ? this->width() : width, height < 0 ? this->height() : height);
}

void Shape::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    if (m_fill)
        p.fillRect(event->rect(), m_fillColor);
    if (m_outline) {
        // One pixel wide, inside the shape's bounds.
        p.setPen(m_outlineColor);
        p.setBrush(Qt::NoBrush);
        p.drawRect(0, 0, width() - 1, height() - 1);
    }
}

} // namespace tavrin
