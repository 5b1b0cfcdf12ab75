#pragma once

// Shows many child widgets of a window without asking the display server where the pointer is
// for each. Qt gives a child widget shown while the pointer is over its window an enter event
// should it appear under the pointer, and to know that it asks for the pointer's position:
// on X11 a round trip to the server per widget shown, which for a grid of a thousand buttons
// was most of the time the grid took to appear. For as long as a PointerPause lives, the
// window's widgets have left the pointer, as when it leaves the window; when it ends, the
// widget the pointer is then over enters again, once, as when it comes back. Should the
// pointer really move over the window meanwhile, what it moves over is entered then too.

#include <QPointer>

class QWidget;

namespace tavrin {

class PointerPause
{
public:
    // window: a top-level window; nothing happens unless the pointer is over it.
    explicit PointerPause(QWidget *window);
    ~PointerPause();
    PointerPause(const PointerPause &) = delete;
    PointerPause &operator=(const PointerPause &) = delete;

    // Whether the window's widgets were made to leave the pointer.
    bool paused() const { return m_paused; }

private:
    QPointer<QWidget> m_window;
    bool m_paused = false;
};

} // namespace tavrin
