#include "units.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#if TPV_HAVE_XCB
#include "x11.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#endif

namespace tavrin {

namespace {

// Where the answer is kept: on the window, so that it goes with it.
constexpr char kAskedFrame[] = "tavrinAskedFrame";
// A question sent ahead whose answer has not been read: the native window it was sent for.
constexpr char kFrameAskedFor[] = "tavrinFrameAskedFor";

#if TPV_HAVE_XCB && QT_CONFIG(xcb)

// The four CARDINALs of _NET_FRAME_EXTENTS (left, right, top, bottom), when the window has them.
std::optional<QMargins> frameExtents(xcb_connection_t *c, xcb_window_t window, xcb_atom_t extents)
{
    const x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32
        || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    for (int i = 0; i < 4; ++i) {
        if (v[i] > 1000) // no frame is that wide: not an answer to go by
            return std::nullopt;
    }
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

// Whether the window manager of the window's screen lists the request in _NET_SUPPORTED. A
// manager that does not would never answer, and asking would only wait.
bool managerAnswersRequest(xcb_connection_t *c, xcb_window_t root, xcb_atom_t supported,
                           xcb_atom_t request)
{
    if (supported == XCB_ATOM_NONE)
        return false;
    const x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const int n = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    return std::find(atoms, atoms + n, request) != atoms + n;
}

// Sends the question for the window (creating its native window): whether it was sent.
bool sendFrameRequest(QWidget *w)
{
    xcb_connection_t *c = x11::connection();
    if (!c)
        return false;
    const auto window = xcb_window_t(w->winId());
    // Asked together: one wait for all the answers rather than one each.
    const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(c, window);
    const auto intern = [c](const char *name) {
        return xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name);
    };
    const xcb_intern_atom_cookie_t requestCookie = intern("_NET_REQUEST_FRAME_EXTENTS");
    const xcb_intern_atom_cookie_t extentsCookie = intern("_NET_FRAME_EXTENTS");
    const xcb_intern_atom_cookie_t supportedCookie = intern("_NET_SUPPORTED");
    const x11::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
    const x11::Reply<xcb_intern_atom_reply_t> requestReply(
        xcb_intern_atom_reply(c, requestCookie, nullptr));
    const x11::Reply<xcb_intern_atom_reply_t> extentsReply(
        xcb_intern_atom_reply(c, extentsCookie, nullptr));
    const x11::Reply<xcb_intern_atom_reply_t> supportedReply(
        xcb_intern_atom_reply(c, supportedCookie, nullptr));
    if (!tree || !requestReply || !extentsReply || !supportedReply)
        return false;
    const xcb_atom_t request = requestReply->atom;
    const xcb_atom_t extents = extentsReply->atom;
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE
        || !managerAnswersRequest(c, tree->root, supportedReply->atom, request))
        return false;

    // An answer left from an earlier showing is not this one's.
    xcb_delete_property(c, window, extents);
    xcb_client_message_event_t ask = {};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = window;
    ask.type = request;
    xcb_send_event(c, 0, tree->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&ask));
    xcb_flush(c);
    return true;
}

// The answer to the question sent for the window.
std::optional<QMargins> awaitFrame(QWidget *w)
{
    xcb_connection_t *c = x11::connection();
    if (!c)
        return std::nullopt;
    const auto window = xcb_window_t(w->winId());
    const xcb_atom_t extents = x11::internAtom(c, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE)
        return std::nullopt;
    // The manager answers by setting the property, in its own time; the property change is an
    // event on Qt's queue, which only the event loop reads, and the window must not be shown
    // (nor anything else run) before the answer. So the property is read until it is there,
    // within a bound that only a manager that has stopped answering reaches.
    const QDeadlineTimer deadline(2000);
    for (;;) {
        if (const std::optional<QMargins> frame = frameExtents(c, window, extents))
            return frame;
        if (deadline.hasExpired())
            return std::nullopt;
        QThread::usleep(500);
    }
}

std::optional<QMargins> askX11(QWidget *w)
{
    // Asked ahead for this very native window (not one made again since): only the answer
    // is left to read.
    if (QWindow *handle = w->windowHandle()) {
        const QVariant askedFor = handle->property(kFrameAskedFor);
        handle->setProperty(kFrameAskedFor, QVariant());
        if (askedFor.isValid() && askedFor.toULongLong() == quint64(w->winId()))
            return awaitFrame(w);
    }
    if (!sendFrameRequest(w))
        return std::nullopt;
    return awaitFrame(w);
}

#endif

} // namespace

std::optional<QMargins> askFrameBeforeShowing(QWidget *w, QSize atLeast)
{
    // Only before the window system shows the window: a widget counts as visible from just
    // before its show event, its window from just after.
    if (!w || !w->isWindow() || (w->windowHandle() && w->windowHandle()->isVisible()))
        return askedFrameOf(w);
    std::optional<QMargins> frame;
#if TPV_HAVE_XCB && QT_CONFIG(xcb)
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // The window system may report the size the window is made with once more after the
        // showing, when the window manager is taking the window in. A window made smaller than
        // its minimum would then correct its size again, with a place the manager has not
        // settled yet, and jump: so it is made at no less than the size it will have.
        const QSize size = w->size();
        if (!w->windowHandle())
            w->resize(size.expandedTo(atLeast));
        frame = askX11(w);
        w->resize(size);
    }
#endif
    if (QWindow *window = w->windowHandle())
        window->setProperty(kAskedFrame, frame ? QVariant::fromValue(*frame) : QVariant());
    return frame;
}

void askFrameAhead(QWidget *w, QSize atLeast)
{
    if (!w || !w->isWindow() || w->windowHandle())
        return;
#if TPV_HAVE_XCB && QT_CONFIG(xcb)
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Made at no less than the size it will have, as askFrameBeforeShowing makes it.
        const QSize size = w->size();
        w->resize(size.expandedTo(atLeast));
        const bool sent = sendFrameRequest(w);
        w->resize(size);
        if (sent && w->windowHandle())
            w->windowHandle()->setProperty(kFrameAskedFor, quint64(w->winId()));
    }
#else
    Q_UNUSED(atLeast);
#endif
}

std::optional<QMargins> askedFrameOf(const QWidget *w)
{
    const QWindow *window = w && w->isWindow() ? w->windowHandle() : nullptr;
    const QVariant frame = window ? window->property(kAskedFrame) : QVariant();
    if (!frame.isValid())
        return std::nullopt;
    return frame.value<QMargins>();
}

} // namespace tavrin
