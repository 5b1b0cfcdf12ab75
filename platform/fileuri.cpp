#include "platform/fileuri.h"

#include "platform/fs.h"

#include <climits>

#include <unistd.h>

namespace tavrin {

namespace {

// The characters a path keeps unescaped in a file URI, as GLib's g_filename_to_uri leaves them
// (so that a thumbnail made by any GLib program is found under the same name).
bool keptInUri(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '=':
    case ':':
    case '@':
    case '/':
        return true;
    default:
        return false;
    }
}

QString hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(name);
}

} // namespace

QByteArray fileUri(const QString &absolutePath)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray uri = "file://";
    for (char ch : toNative(absolutePath)) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptInUri(c)) {
            uri.append(ch);
        } else {
            uri.append('%');
            uri.append(hex[c >> 4]);
            uri.append(hex[c & 15]);
        }
    }
    return uri;
}

QString localPathOfUri(const QByteArray &uri)
{
    if (!uri.left(5).toLower().startsWith("file:"))
        return QString();
    QByteArray rest = uri.mid(5);
    // A query or a fragment follows the path: a "?" or "#" of a name is always escaped.
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest.at(i) == '?' || rest.at(i) == '#') {
            rest.truncate(i);
            break;
        }
    }
    if (rest.startsWith("//")) {
        const qsizetype slash = rest.indexOf('/', 2);
        if (slash < 0)
            return QString();
        const QString host = QString::fromLatin1(rest.mid(2, slash - 2)).toLower();
        if (!host.isEmpty() && host != u"localhost" && host != hostName().toLower())
            return QString(); // another machine's file
        rest = rest.mid(slash);
    }
    if (!rest.startsWith('/'))
        return QString();
    return fromNative(QByteArray::fromPercentEncoding(rest));
}

} // namespace tavrin
