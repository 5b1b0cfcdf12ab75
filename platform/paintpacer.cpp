#include "paintpacer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace tavrin {

PaintPacer::PaintPacer(QWidget *window, int intervalMs, Clock clock)
    : QObject(window)
    , m_window(window)
    , m_interval(intervalMs)
    , m_clock(std::move(clock))
    , m_timer(new QTimer(this))
{
    if (!m_clock) {
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        m_clock = [elapsed] {
            return elapsed->elapsed();
        };
    }
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (!m_owed)
            return;
        // Delivered now, whatever the clock says: the interval has passed.
        m_passing = true;
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(m_window, &request);
        m_passing = false;
    });
    window->installEventFilter(this);
}

bool PaintPacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest)
        return false;
    const qint64 now = m_clock();
    if (m_passing || m_lastPaint < 0 || now - m_lastPaint >= m_interval) {
        m_owed = false;
        m_timer->stop();
        m_lastPaint = now;
        ++m_passed;
        return false;
    }
    // Held back. Qt asks again only once this request has been served, so the paint is owed
    // until the timer delivers it, with all that changed until then.
    ++m_deferred;
    if (!m_owed) {
        m_owed = true;
        paintLater(m_interval - (now - m_lastPaint));
    }
    return true;
}

void PaintPacer::paintLater(qint64 waitMs)
{
    m_timer->start(int(qBound(qint64(0), waitMs, qint64(m_interval))));
}

} // namespace tavrin
