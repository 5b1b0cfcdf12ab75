#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>

namespace tavrin {

// Where one file's entries are in the shared thumbnail cache: its URI, its entry name, and the
// cache's root folder.
struct ThumbPlace
{
    QByteArray uri;
    QString name;
    QByteArray root;
};

// The shared thumbnail cache's folder policy: $XDG_CACHE_HOME/thumbnails and the folders under
// it, used only when they are folders of ours that nobody else may open, made 0700 as the
// standard asks (the base too, as XDG asks of a missing one), never holding thumbnails of the
// thumbnails, and written no more once a write found the folder not writable or full (until
// reset). TAVRIN_THUMBNAIL_CACHE=off leaves the disk alone. Safe to call from any thread.
class ThumbFolders
{
public:
    enum class State { Missing, Usable, Unusable };

    // The entries' place for the file at path; none when there is no disk cache or the file is
    // inside it, however it is reached.
    std::optional<ThumbPlace> placeOf(const QString &path);
    // Each of folders may be read from.
    bool usable(std::initializer_list<QByteArray> folders);
    // folder may be written to, made first when missing.
    bool makeWritable(const QByteArray &folder);
    // The side of the thumbnail a decode for this box would be written at (normal, or large on
    // a screen whose box is larger than 128 pixels), when it may be written.
    std::optional<int> writableSide(const ThumbPlace &place, QSize fit);
    // Writes bytes as folder/name; false when not written.
    bool writeEntry(const QByteArray &folder, const QString &name, const QByteArray &bytes);

    // The root folder in use; empty when the disk cache is off or not usable.
    QString folder();
    // Forgets what was found: the next call looks at the environment and the disk again.
    void reset();

    static constexpr int kNormalSide = 128;
    static constexpr int kLargeSide = 256;

private:
    void resolveLocked();
    bool usableLocked(const QByteArray &folder);
    bool makeUsableLocked(const QByteArray &folder);

    std::mutex m_mutex;
    bool m_resolved = false;
    QByteArray m_base; // $XDG_CACHE_HOME or ~/.cache
    QByteArray m_root; // base/thumbnails; empty: no disk cache
    QByteArray m_realRoot; // the same with its links resolved, once it exists
    std::map<QByteArray, State> m_folders; // what each folder under root was found to be
    bool m_writable = true;
};

} // namespace tavrin
