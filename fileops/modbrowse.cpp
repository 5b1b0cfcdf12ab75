#include "fileops/modbrowse.h"

#include "platform/desktop.h"
#include "platform/error.h"
#include "platform/fs.h"

#include <sys/stat.h>

namespace tavrin::modBrowse {

namespace {

const QString kCopyFailed = QStringLiteral("Can't copy selected file, please check!");
const QString kDeleteFailed =
    QStringLiteral("Error while deleting...the selected file may be in use by other or window!");
const QString kErrorTitle = QStringLiteral("Error!");

// Whether anything at all still has this name, a dangling symbolic link included: after a
// delete only "nothing" counts as gone.
bool nameExists(const QString &path)
{
    struct stat st;
    return ::lstat(toNative(path).constData(), &st) == 0;
}

// Read-only exactly as the properties box reports it (attribute 1): such a file is neither
// replaced by a copy nor deleted, whoever runs the program, root included. A name that is no
// readable file is not read-only; the copy or delete itself then says what is wrong with it.
bool readOnlyFile(const QString &path)
{
    try {
        return getFile(path).attributes & 1;
    } catch (const PlatformError &) {
        return false;
    }
}

// Keeps value as it was when the read fails: every property is read on its own, so one that
// cannot be read leaves the others alone.
template<typename Read> void readProperty(QString &value, Read read) noexcept
{
    try {
        value = read();
    } catch (...) { }
}

} // namespace

QString browseFolder()
{
    QString folder = desktop().pickFolder(QString::fromLatin1(kPickerTitle));
    // The callers append a separator themselves; only the root keeps its own.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

QString scanFileName(const QString &path, bool *ended)
{
    if (ended)
        *ended = false;
    // A character outside the basic plane is one character although QString holds it as two
    // code units; each carried byte of a non-UTF-8 name is a character of its own.
    qsizetype i = path.size();
    while (i > 0) {
        qsizetype start = i - 1;
        if (start > 0 && path.at(start).isLowSurrogate() && path.at(start - 1).isHighSurrogate())
            --start;
        DoEvents();
        if (programEnded()) {
            if (ended)
                *ended = true;
            return QString();
        }
        if (path.at(start) == QLatin1Char('/'))
            return path.mid(i);
        i = start;
    }
    return QString();
}

QString copyTarget(const QString &folder, const QString &fileName)
{
    return folder + QLatin1Char('/') + fileName;
}

void copyFile(const QString &path)
{
    // Events handled while the picker is open or during the scan may change the caller's
    // string (another thumbnail clicked); the copy is of the file asked for at the start.
    const QString source = path;
    try {
        const QString folder = browseFolder();
        if (folder.isEmpty())
            return;
        bool ended = false;
        const QString fileName = scanFileName(source, &ended);
        if (ended)
            return;
        // "folder/" names the folder itself, never a file to write.
        if (fileName.isEmpty())
            throw PlatformError(QStringLiteral("no file name in %1").arg(displayText(source)));
        const QString target = copyTarget(folder, fileName);
        if (readOnlyFile(target))
            throw PlatformError(QStringLiteral("%1 is read-only").arg(displayText(target)));
        copyFileReplacing(source, target);
        MsgBox(QStringLiteral("Copy successfully!"), MsgButtons::Ok, MsgIcon::Information,
               QStringLiteral("Done!"));
    } catch (...) {
        MsgBox(kCopyFailed, MsgButtons::Ok, MsgIcon::Warning, kErrorTitle);
    }
}

bool deleteFile(const QString &path)
{
    const QString target = path;
    if (MsgBox(QStringLiteral("Are you sure you want to delete this image file?"),
               MsgButtons::YesNo, MsgIcon::Question, QStringLiteral("Delete?"))
        != MsgAnswer::Yes)
        return false;
    try {
        if (readOnlyFile(target))
            throw PlatformError(QStringLiteral("%1 is read-only").arg(displayText(target)));
        removeFile(target);
        // The callers refresh their lists on true; a name still there would be listed again.
        if (nameExists(target))
            throw PlatformError(QStringLiteral("%1 is still there").arg(displayText(target)));
        MsgBox(QStringLiteral("Selected image file deleted!"), MsgButtons::Ok, MsgIcon::Information,
               QStringLiteral("Deleted!"));
        return true;
    } catch (...) {
        MsgBox(kDeleteFailed, MsgButtons::Ok, MsgIcon::Warning, kErrorTitle);
        return false;
    }
}

QString propertyText(const QString &path)
{
    QString attr, created, accessed, modified, fullPath, size, type;
    QString name = displayText(path);

    // Each read asks for the file afresh, as a file that vanishes or changes between two reads
    // must still give the values that could be read.
    readProperty(attr, [&] { return QString::number(getFile(path).attributes); });
    readProperty(created, [&] { return dateText(getFile(path).created); });
    readProperty(accessed, [&] { return dateText(getFile(path).accessed); });
    readProperty(modified, [&] { return dateText(getFile(path).modified); });
    readProperty(fullPath, [&] { return displayText(getFile(path).path); });
    readProperty(size, [&] { return QString::number(getFile(path).size); });
    readProperty(type, [&] { return getFile(path).type; });
    readProperty(name, [&] { return displayText(getFile(path).name); });

    const QString lines[] = {
        QStringLiteral("Property of ") + name + QStringLiteral(":-"),
        QString(),
        QStringLiteral("Image path:- ") + fullPath,
        QStringLiteral("Image size:- ") + size,
        QStringLiteral("Image type:- ") + type,
        QString(),
        QStringLiteral("Attribute:- ") + attr,
        QStringLiteral("Date created:- ") + created,
        QStringLiteral("Date last access:- ") + accessed,
        QStringLiteral("Date last modify:- ") + modified,
    };
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1Char('\r');
    return text;
}

void showProperty(const QString &path)
{
    try {
        MsgBox(propertyText(path), MsgButtons::Ok, MsgIcon::Information,
               QStringLiteral("Property of selected image"));
    } catch (...) {
        // Nothing reaches the caller; a box that cannot be shown is not reported elsewhere.
    }
}

} // namespace tavrin::modBrowse
