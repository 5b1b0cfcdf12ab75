#pragma once

#include <QLabel>

namespace tavrin {

// A label that acts as a link: clicked by the mouse (press and release over it) or, once it
// has the keyboard focus (Tab), by Enter or Space. Draws a focus frame so a keyboard user can
// see where the focus is.
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_pressed = false;
};

} // namespace tavrin
