#pragma once

#include <QColor>
#include <QWidget>

namespace tavrin {

// A rectangle shape: an optional one-pixel outline and an optional solid fill; transparent
// elsewhere, and it takes no mouse input.
class Shape : public QWidget
{
    Q_OBJECT
public:
    explicit Shape(QWidget *parent = nullptr);
    void setOutline(bool on, const QColor &color = Qt::black);
    void setFill(bool on, const QColor &color = Qt::red);
    void Move(int left, int top, int width = -1, int height = -1);
    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void setWidth(int w) { resize(w, height()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_outline = false;
    QColor m_outlineColor = Qt::black;
    bool m_fill = false;
    QColor m_fillColor = Qt::red;
};

} // namespace tavrin
