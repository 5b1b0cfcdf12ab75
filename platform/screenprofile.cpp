/*
 * Reads a colour profile from a property of the X root window in two steps: the property's name
 * becomes an atom, then the atom's bytes are fetched. Atoms and one unanswered request are kept
 * between calls, so asking ahead shortens the first look-up. Built without XCB, asking ahead does
 * nothing and a look-up gives an empty array.
 */
#include "screenprofile.h"

#if TPV_HAVE_XCB
#include "x11.h"

#include <QHash>

#include <optional>
#endif

namespace tavrin {

#if TPV_HAVE_XCB && QT_CONFIG(xcb)
namespace {

QHash<int, xcb_atom_t> &atoms()
{
    static QHash<int, xcb_atom_t> known;
    return known;
}

std::optional<xcb_intern_atom_cookie_t> &askedAhead()
{
    static std::optional<xcb_intern_atom_cookie_t> cookie;
    return cookie;
}

xcb_intern_atom_cookie_t internCookie(xcb_connection_t *c, int n)
{
    const QByteArray name = n == 0 ? QByteArrayLiteral("_ICC_PROFILE")
                                   : QByteArrayLiteral("_ICC_PROFILE_") + QByteArray::number(n);
    // The 0 has the server create a missing atom, so the number kept stays right if the property
    // is set later.
    return xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData());
}

} // namespace
#endif

void x11AskScreenProfileAhead()
{
#if TPV_HAVE_XCB && QT_CONFIG(xcb)
    xcb_connection_t *c = x11::connection();
    if (c && !askedAhead() && !atoms().contains(0))
        askedAhead() = internCookie(c, 0);
#endif
}

QByteArray x11ScreenProfile(int n)
{
#if TPV_HAVE_XCB && QT_CONFIG(xcb)
    xcb_connection_t *c = x11::connection();
    if (!c || n < 0)
        return {};
    // The first root serves every n; n only picks the property's name.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return {};
    // The atoms are the server's for as long as the connection lasts: asked once each (the
    // first screen's perhaps ahead, by x11AskScreenProfileAhead), so a look-up is one round
    // trip. Only the window thread asks.
    auto known = atoms().constFind(n);
    if (known == atoms().constEnd()) {
        xcb_intern_atom_cookie_t cookie;
        if (n == 0 && askedAhead().has_value()) {
            cookie = *askedAhead();
            // A cookie's reply can be fetched only once.
            askedAhead().reset();
        } else {
            cookie = internCookie(c, n);
        }
        const x11::Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
        // A failed request is kept as XCB_ATOM_NONE too, so that n is not asked again.
        known = atoms().insert(n, reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    const xcb_atom_t atom = *known;
    if (atom == XCB_ATOM_NONE)
        return {};
    // Lengths are in 32-bit units.
    constexpr uint32_t kMostWords = (4u << 20) / 4;
    const x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, atom, XCB_ATOM_CARDINAL, 0, kMostWords), nullptr));
    // A missing property has format 0; bytes left over mean more than 4 MiB, refused rather than
    // cut short.
    if (!reply || reply->format != 8 || reply->bytes_after != 0)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
#else
    Q_UNUSED(n);
    return {};
#endif
}

} // namespace tavrin
