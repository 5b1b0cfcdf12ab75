#pragma once

#include <QColor>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QtGlobal>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace tavrin {

// Rounding as the program's arithmetic does it: to the nearest integer, ties to even.
inline double roundHalfEven(double v)
{
    return std::nearbyint(v);
} // default FE_TONEAREST
inline float roundHalfEvenF(float v)
{
    return std::nearbyintf(v);
}
inline int R(double v)
{
    return static_cast<int>(std::nearbyint(v));
}
inline int R(float v)
{
    return static_cast<int>(std::nearbyintf(v));
}
// Into a 16-bit signed integer; throws PlatformError (overflow) outside -32768..32767.
std::int16_t R16(double v);

// Twips: 1440 per inch. Window outer sizes and the screen size are in twips; child
// controls are in logical pixels.
int twipsPerPixelX();
int twipsPerPixelY();
int screenWidthTwips();
int screenHeightTwips();

// The window manager's frame around a top-level window as the window system tells it now:
// none before the window is framed (and none where no window manager frames it).
QMargins frameMarginsOf(const QWidget *w);
// The outer frame of a top-level window, in pixels: its place on the screen and its size.
QRect frameRectOf(const QWidget *w);

// Moves a top-level window so that its outer frame's top left corner is at topLeft.
void moveFrameTo(QWidget *w, const QPoint &topLeft);

// Asks the window manager, before a top-level window is first shown, which frame it will put
// around it, so that the window can appear once, at its frame's size and place, rather than
// be corrected once it has been framed. Under X11 with a manager that answers the request for
// frame extents (_NET_REQUEST_FRAME_EXTENTS), the answer is kept with the window, and until the
// window system tells the window's frame itself, frameMarginsOf, frameRectOf and moveFrameTo
// take it for the frame. Elsewhere (Wayland, offscreen, no manager, one that does not answer in
// time) nothing is kept and the frame stays unknown until it is there. Creates the window's
// native window, no smaller than atLeast (the widget keeps its own size); returns the frame
// kept, or none. May be called up to the window's show event.
std::optional<QMargins> askFrameBeforeShowing(QWidget *w, QSize atLeast = QSize());
// The same question asked ahead, while the window is still being built: creates the native
// window (no smaller than atLeast) and sends the request, and the answer, which the manager
// gives meanwhile, is read by the window's askFrameBeforeShowing, which then asks nothing
// again. Does nothing once the native window exists, or where the question is not asked.
void askFrameAhead(QWidget *w, QSize atLeast);
// The frame kept by askFrameBeforeShowing, if any.
std::optional<QMargins> askedFrameOf(const QWidget *w);

// Waiting for the frame a window manager puts around a newly shown top-level window. The
// manager tells it once it has taken the window in, which no event of the window's own need
// follow, and while it takes the window in its first answers may still change.
class FrameWatch
{
public:
    // Calls ask on owner's thread every 20 ms for 5 s, or until it returns true.
    static void start(QObject *owner, std::function<bool()> ask);
    // The window's frame as the window system tells it (never the one asked for before
    // showing) on the ask that finds it, not none, the same as on the three asks before;
    // nothing on every other ask.
    std::optional<QMargins> settled(const QWidget *w);
    // Forgets what earlier asks found.
    void reset() { *this = FrameWatch(); }

private:
    QMargins m_seen; // the frame the window system last told, and how many asks since
    int m_asks = 0;
};

// Outer (frame) size of a top-level window in twips, and setting it. Setting resizes the
// window so that its frame has the given size.
int windowWidthTwips(const QWidget *w);
int windowHeightTwips(const QWidget *w);
void setWindowWidthTwips(QWidget *w, int twips);
void setWindowHeightTwips(QWidget *w, int twips);

// A colour in the program's &H00BBGGRR& form (the lowest byte is red); system colours
// &H800000nn& map to the application palette (04 menu, 05 window, 08 window text, 0F button).
QColor vbColor(quint32 value);

} // namespace tavrin
