#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tavrin {

// A folder or a file that the desktop handed the program (its command line, a drop), worked
// out before anything of the window changes. Paths carry the file system's bytes (platform/fs.h).
struct GivenPath
{
    enum class Kind {
        Folder, // a readable folder: list it
        File, // a readable file that the folder's list holds: list the folder, then show it
        Unusable, // missing, unreadable, another kind of file, or not a local path at all
    };
    Kind kind = Kind::Unusable;
    QString folder; // Folder and File: absolute, without a trailing "/" but the root's
    QString name; // File: its name in that folder
    QString shown; // what to call it in a message: the local path, or the text as given
};

// pathOrUri is a path (relative ones from the current folder) or a file:// URI, whose
// percent-escapes stand for the name's bytes. pattern is the browser list's pattern: a file
// whose name that list would not hold is Unusable.
GivenPath resolveGivenPath(const QString &pathOrUri, const QString &pattern);

// The URIs of a text/uri-list (lines ended by CR LF or LF, "#" lines are comments), in order.
QStringList urisOfUriList(const QByteArray &list);

} // namespace tavrin
