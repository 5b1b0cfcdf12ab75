#pragma once

// Paints of one window at most once per interval. A load yields to the event loop hundreds of
// times a second, and each yield with anything changed (the load bar grown by a pixel, a
// button shown) would paint the window and hand the pixels to the display server; on X11 each
// such paint also waits for the server to have taken the previous one. No screen shows more
// than a frame in a few milliseconds, so a paint asked for sooner than that after the last one
// waits until the interval is over, with every change made meanwhile. The window's state is
// never held back: only its pixels are painted later, at most one interval late. Qt delivers
// QWidget::repaint() the same way, so it is paced too; a grab renders at once.

#include <QObject>

#include <functional>

class QWidget;
class QTimer;

namespace tavrin {

class PaintPacer : public QObject
{
public:
    using Clock = std::function<qint64()>; // milliseconds, steadily rising

    // Paces the top-level window `window` from now on; the pacer belongs to it.
    explicit PaintPacer(QWidget *window, int intervalMs = kDefaultIntervalMs,
                        Clock clock = Clock());

    static constexpr int kDefaultIntervalMs = 8;

    int paintsPassed() const { return m_passed; }
    int paintsDeferred() const { return m_deferred; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void paintLater(qint64 waitMs);

    QWidget *m_window;
    int m_interval;
    Clock m_clock;
    QTimer *m_timer;
    qint64 m_lastPaint = -1;
    bool m_owed = false; // a paint was held back and is still to come
    bool m_passing = false; // the held-back paint is being delivered
    int m_passed = 0;
    int m_deferred = 0;
};

} // namespace tavrin
