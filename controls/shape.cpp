#include "shape.h"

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
    update();
}

void Shape::setFill(bool on, const QColor &color)
{
    m_fill = on;
    m_fillColor = color;
    update();
}

void Shape::Move(int left, int top, int width, int height)
{
    setGeometry(left, top, width < 0 ? this->width() : width, height < 0 ? this->height() : height);
}

void Shape::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_fill)
        p.fillRect(rect(), m_fillColor);
    if (m_outline) {
        // One pixel wide, inside the shape's bounds.
        p.setPen(m_outlineColor);
        p.setBrush(Qt::NoBrush);
        p.drawRect(0, 0, width() - 1, height() - 1);
    }
}

} // namespace tavrin
