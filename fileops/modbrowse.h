#pragma once

#include <QString>

#include <functional>

namespace tavrin {
struct FileIdentity;
}

// The file operations shared by the browser and the viewer. Each talks to the user in message
// boxes and reports its own failures; none passes an error to its caller.
namespace tavrin::modBrowse {

inline constexpr const char *kPickerTitle = "Select For Destination Directory To Save (copy to):";

// The folder picker: the chosen folder ("/" for the root, otherwise without a trailing
// separator), or "" when nothing usable was chosen.
QString browseFolder();
// Copies the file into a folder the user picks.
void copyFile(const QString &path);

// Where a copy of a large file shows how far it got: the caller's window decides how (the
// browser's load bar, the viewer's caption). Called on the user-interface thread: begin once,
// show with the share done (0 to 1) as it goes, end once the copy has stopped, whatever the
// outcome, to put back what begin changed.
struct CopyProgress
{
    std::function<void()> begin;
    std::function<void(double done)> show;
    std::function<void()> end;
};
// Files larger than this show their progress while they are copied.
inline constexpr qint64 kCopyProgressFrom = qint64(256) << 20;

// The same, the bytes copied on a worker thread while the window keeps painting: the pointer
// is the hourglass and the program's commands wait (their input is dropped) until the copy
// ends. Esc or a window's close box stops the copy and, once it has stopped and left nothing
// behind, does what it always does; no message is shown then. A file larger than
// kCopyProgressFrom shows its progress through progress, when given.
void copyFile(const QString &path, const CopyProgress *progress);
// Deletes the file after asking; true only when the file is gone.
bool deleteFile(const QString &path);
// The same for a file the user was shown: when the file at path is no longer that one
// (another has taken its name, or it was rewritten since), nothing is deleted and the delete
// warning says so.
bool deleteFile(const QString &path, const FileIdentity &shown);
// Shows the file's properties in a message box.
void showProperty(const QString &path);

// The pieces of copyFile, for callers and tests that need them alone.
//
// The file name after the last "/" of path, found by scanning backwards and yielding to the
// event loop once before each character; "" when path holds no separator or the program
// ended during the scan (ended is then set).
QString scanFileName(const QString &path, bool *ended = nullptr);
// The copy's target: one separator always goes between, so the root folder "/" gives "//name".
QString copyTarget(const QString &folder, const QString &fileName);
// The ten-line text of the properties box (each line ended by a carriage return alone).
QString propertyText(const QString &path);

} // namespace tavrin::modBrowse
