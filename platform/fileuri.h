#pragma once

#include <QByteArray>
#include <QString>

namespace tavrin {

// A local file's file:// URI, both ways, on the file system's bytes (platform/fs.h).

// The URI of an absolute path, percent-encoded from the file system's bytes as GLib's
// g_filename_to_uri writes it, so that the desktop's other programs name a file as we do (the
// shared thumbnail cache finds an entry by the MD5 of this text).
QByteArray fileUri(const QString &absolutePath);

// The local path of a file: URI ("file:///p", "file://localhost/p", "file:/p", or this host's
// name), percent-escapes decoded to the name's bytes; "" for any other text.
QString localPathOfUri(const QByteArray &uri);

} // namespace tavrin
