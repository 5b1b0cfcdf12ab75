#include "browser/givenpath.h"

#include "platform/filelist.h"
#include "platform/fileuri.h"
#include "platform/fs.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>

namespace tavrin {

namespace {

// Absolute, without empty or "." parts. ".." stays: through a symbolic link it does not undo
// the part before it, so only the file system may resolve it.
QString absoluteClean(const QString &path)
{
    const QString full = path.startsWith(u'/') ? path : currentFolder() + u'/' + path;
    QStringList parts;
    const QStringList raw = full.split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : raw) {
        if (part != u".")
            parts.append(part);
    }
    return u'/' + parts.join(u'/');
}

bool readable(const QString &path, int mode)
{
    return ::access(toNative(path).constData(), mode) == 0;
}

} // namespace

QStringList urisOfUriList(const QByteArray &list)
{
    QStringList out;
    const QList<QByteArray> lines = list.split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        out.append(fromNative(line));
    }
    return out;
}

GivenPath resolveGivenPath(const QString &pathOrUri, const QString &pattern)
{
    GivenPath out;
    out.shown = pathOrUri;
    QString path = pathOrUri;
    const QByteArray bytes = toNative(pathOrUri);
    if (bytes.left(5).toLower() == "file:") {
        path = localPathOfUri(bytes);
        if (path.isEmpty())
            return out;
        out.shown = path;
    }
    if (path.isEmpty())
        return out;

    const QString absolute = absoluteClean(path);
    if (folderExists(absolute)) {
        // A folder that cannot be listed would look empty; say so instead.
        if (!readable(absolute, R_OK | X_OK))
            return out;
        out.kind = GivenPath::Kind::Folder;
        out.folder = absolute;
        return out;
    }
    if (!fileExists(absolute) || !readable(absolute, R_OK))
        return out;
    const qsizetype slash = absolute.lastIndexOf(u'/');
    const QString folder = slash == 0 ? QStringLiteral("/") : absolute.left(slash);
    const QString name = absolute.mid(slash + 1);
    // Listed by the browser's own kind of list, so that what it holds decides.
    FileList list;
    list.setPattern(pattern);
    list.setPath(folder);
    for (int i = 0; i < list.ListCount(); ++i) {
        if (list.List(i) == name) {
            out.kind = GivenPath::Kind::File;
            out.folder = folder;
            out.name = name;
            return out;
        }
    }
    return out;
}

} // namespace tavrin
