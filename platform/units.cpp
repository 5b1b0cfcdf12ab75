#include "units.h"

#include "error.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tavrin {

namespace {

constexpr int kTwipsPerInch = 1440;

int twipsPerPixel(qreal dpi)
{
    if (dpi <= 0)
        return 15; // no screen: the usual 96 dots per inch
    return qMax(1, R(kTwipsPerInch / dpi));
}

QScreen *screen()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        ? QGuiApplication::primaryScreen()
        : nullptr;
}

} // namespace

std::int16_t R16(double v)
{
    const double r = std::nearbyint(v);
    if (!(r >= -32768.0 && r <= 32767.0)) // also NaN
        throw PlatformError(QStringLiteral("Overflow"));
    return static_cast<std::int16_t>(r);
}

int twipsPerPixelX()
{
    QScreen *s = screen();
    return twipsPerPixel(s ? s->logicalDotsPerInchX() : 0);
}

int twipsPerPixelY()
{
    QScreen *s = screen();
    return twipsPerPixel(s ? s->logicalDotsPerInchY() : 0);
}

int screenWidthTwips()
{
    QScreen *s = screen();
    return s ? s->geometry().width() * twipsPerPixelX() : 0;
}

int screenHeightTwips()
{
    QScreen *s = screen();
    return s ? s->geometry().height() * twipsPerPixelY() : 0;
}

namespace {

// The frame as the window system tells it now.
QMargins toldFrameMarginsOf(const QWidget *w)
{
    // Asked of the window itself: a widget keeps the frame it last heard of until the window
    // system next moves or resizes it, which may be long after the window manager framed it.
    // While a window manager takes a window in, the window system may answer with nonsense
    // (a frame smaller than the window); no side of a frame is less than nothing.
    QMargins m;
    if (const QWindow *window = w->isWindow() ? w->windowHandle() : nullptr)
        m = window->frameMargins();
    else
        m = QMargins(w->geometry().left() - w->frameGeometry().left(),
                     w->geometry().top() - w->frameGeometry().top(),
                     w->frameGeometry().right() - w->geometry().right(),
                     w->frameGeometry().bottom() - w->geometry().bottom());
    return QMargins(qMax(0, m.left()), qMax(0, m.top()), qMax(0, m.right()), qMax(0, m.bottom()));
}

} // namespace

QMargins frameMarginsOf(const QWidget *w)
{
    const QMargins told = toldFrameMarginsOf(w);
    if (!told.isNull())
        return told;
    return askedFrameOf(w).value_or(QMargins());
}

QRect frameRectOf(const QWidget *w)
{
    return w->geometry().marginsAdded(frameMarginsOf(w));
}

void moveFrameTo(QWidget *w, const QPoint &topLeft)
{
    // A widget places its frame by the frame it last heard of (see frameMarginsOf); a shown
    // window places it by the one the window manager gave it. A window whose frame is known
    // only from asking before showing is placed by its client area, which the window manager
    // keeps where it is asked to be and frames around it.
    if (toldFrameMarginsOf(w).isNull()) {
        if (const std::optional<QMargins> asked = askedFrameOf(w)) {
            // The native window first, at its place and size in one request: the widget alone
            // would move it at the size it was made with, which the window system then echoes
            // back after the showing.
            const QRect client(topLeft + QPoint(asked->left(), asked->top()), w->size());
            if (QWindow *window = w->windowHandle())
                window->setGeometry(client);
            w->setGeometry(client);
            return;
        }
    }
    if (QWindow *window = w->isWindow() && w->isVisible() ? w->windowHandle() : nullptr)
        window->setFramePosition(topLeft);
    else
        w->move(topLeft);
}

void FrameWatch::start(QObject *owner, std::function<bool()> ask)
{
    auto *watch = new QTimer(owner);
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, owner,
                     [watch, ask = std::move(ask), ticks = 0]() mutable {
                         if (ask() || ++ticks >= 250)
                             watch->deleteLater();
                     });
    watch->start();
}

std::optional<QMargins> FrameWatch::settled(const QWidget *w)
{
    const QMargins frame = toldFrameMarginsOf(w);
    if (frame.isNull() || frame != m_seen) {
        m_seen = frame;
        m_asks = 0;
        return std::nullopt;
    }
    if (++m_asks < 3)
        return std::nullopt;
    return frame;
}

int windowWidthTwips(const QWidget *w)
{
    return frameRectOf(w).width() * twipsPerPixelX();
}

int windowHeightTwips(const QWidget *w)
{
    return frameRectOf(w).height() * twipsPerPixelY();
}

void setWindowWidthTwips(QWidget *w, int twips)
{
    // The frame's own width (the window manager's decoration) is known once the window is
    // shown; before that the frame is the window itself.
    const QMargins m = frameMarginsOf(w);
    const int frame = m.left() + m.right();
    const int outer = R(double(twips) / twipsPerPixelX());
    w->resize(qMax(0, outer - frame), w->height());
}

void setWindowHeightTwips(QWidget *w, int twips)
{
    const QMargins m = frameMarginsOf(w);
    const int frame = m.top() + m.bottom();
    const int outer = R(double(twips) / twipsPerPixelY());
    w->resize(w->width(), qMax(0, outer - frame));
}

QColor vbColor(quint32 value)
{
    if ((value & 0xFF000000u) == 0x80000000u) {
        const QPalette palette = QGuiApplication::palette();
        switch (value & 0xFFu) {
        case 0x00: // scroll bars
            return palette.color(QPalette::Button);
        case 0x01: // desktop
            return palette.color(QPalette::Dark);
        case 0x02: // active title bar
        case 0x0D: // highlight
            return palette.color(QPalette::Highlight);
        case 0x03: // inactive title bar
            return palette.color(QPalette::Inactive, QPalette::Highlight);
        case 0x04: // menu background
        case 0x0A: // active border
        case 0x0B: // inactive border
            return palette.color(QPalette::Window);
        case 0x05: // window background
            return palette.color(QPalette::Base);
        case 0x06: // window frame
            return palette.color(QPalette::Shadow);
        case 0x07: // menu text
        case 0x08: // window text
            return palette.color(QPalette::WindowText);
        case 0x09: // active title text
        case 0x0E: // highlighted text
            return palette.color(QPalette::HighlightedText);
        case 0x0C: // application workspace
            return palette.color(QPalette::Mid);
        case 0x0F: // button face
            return palette.color(QPalette::Button);
        case 0x10: // button shadow
            return palette.color(QPalette::Dark);
        case 0x11: // grey (disabled) text
            return palette.color(QPalette::Disabled, QPalette::WindowText);
        case 0x12: // button text
            return palette.color(QPalette::ButtonText);
        case 0x13: // inactive title text
            return palette.color(QPalette::Inactive, QPalette::HighlightedText);
        case 0x14: // button highlight
            return palette.color(QPalette::Light);
        case 0x15: // 3-D dark shadow
            return palette.color(QPalette::Shadow);
        case 0x16: // 3-D light
            return palette.color(QPalette::Midlight);
        case 0x17: // tool tip text
            return palette.color(QPalette::ToolTipText);
        case 0x18: // tool tip background
            return palette.color(QPalette::ToolTipBase);
        default:
            return palette.color(QPalette::WindowText);
        }
    }
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

} // namespace tavrin
