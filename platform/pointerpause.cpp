#include "platform/pointerpause.h"

#include <QCursor>
#include <QEnterEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace tavrin {

PointerPause::PointerPause(QWidget *window)
    : m_window(window)
{
    if (!window || !window->isWindow() || !window->underMouse())
        return;
    QWindow *handle = window->windowHandle();
    if (!handle || !handle->isVisible())
        return;
    // What the window hears when the pointer leaves it: every widget under the pointer is
    // left, and Qt no longer counts the pointer as over the window.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(handle, &leave);
    m_paused = !window->underMouse();
}

PointerPause::~PointerPause()
{
    if (!m_paused || !m_window)
        return;
    QWidget *window = m_window;
    QWindow *handle = window->windowHandle();
    // A real entry meanwhile has set things right already.
    if (!handle || !handle->isVisible() || window->underMouse())
        return;
    // One question to the display server where the pointer now is; over this window (and no
    // other of the program's above it), the widget there enters as when the pointer comes in.
    const QPoint global = QCursor::pos(window->screen());
    if (QGuiApplication::topLevelAt(global) != handle)
        return;
    const QPointF local = handle->mapFromGlobal(QPointF(global));
    QEnterEvent enter(local, local, QPointF(global));
    QCoreApplication::sendEvent(handle, &enter);
}

} // namespace tavrin
