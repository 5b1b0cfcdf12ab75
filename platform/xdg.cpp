/*
 * Resolves a base folder from the environment alone; the folder is neither created nor checked for
 * existence.
 */
#include "platform/xdg.h"

#include <QtGlobal>

namespace tavrin {

QByteArray xdgBaseFolder(XdgBase which)
{
    const bool cache = which == XdgBase::Cache;
    QByteArray base = qgetenv(cache ? "XDG_CACHE_HOME" : "XDG_DATA_HOME");
    if (!base.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/'))
            return QByteArray();
        base = home + (cache ? "/.cache" : "/.local/share");
    }
    // The size test keeps a base of "/" from being stripped to nothing.
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    return base;
}

} // namespace tavrin
