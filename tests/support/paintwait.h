#pragma once

// Waiting for a widget's paint: the screen then shows what was asked of it before.

#include "support/deadline.h"

#include <QEvent>
#include <QObject>
#include <QTest>
#include <QWidget>

namespace tavrin::fixtures {

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// The whole window painted once more from its present state: whatever was asked of it before
// has been through a paint.
inline bool paintedAgain(QWidget &window)
{
    PaintCounter counter(&window);
    window.update();
    return QTest::qWaitFor([&] { return counter.count > 0; }, kDeadlineMs);
}

} // namespace tavrin::fixtures
