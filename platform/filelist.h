#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>

namespace tavrin {

// A hidden file list: the regular files of one folder (a link to a regular file counts) whose
// names match any of the semicolon-separated wildcards of Pattern, without regard to letter
// case, ordered by name case-insensitively (ties by the names' bytes), so the order is stable
// between listings. At most 32767 entries (16-bit counts).
class FileList : public QObject
{
    Q_OBJECT
public:
    explicit FileList(QObject *parent = nullptr); // lists the current working folder

    // No trailing separator except the root "/". Setting lists that folder; setting "" keeps
    // the folder and lists it again. A relative path is taken from the current folder.
    QString Path() const { return m_path; }
    void setPath(const QString &path);
    QString Pattern() const { return m_pattern; }
    void setPattern(const QString &pattern);
    // Reads the folder again.
    void Refresh();
    // The listing is read when it is first asked for after a setting or a Refresh, so it is
    // the folder as it is then; settings in a row (the path, then the pattern) read the folder
    // once, and a list that is never asked for (the current folder a new list starts on)
    // never reads it.
    int ListCount() const;
    // The bare name at index i; throws PlatformError outside 0..ListCount-1.
    QString List(int i) const;

    static constexpr int kMaxEntries = 32767;

private:
    void read() const;

    QString m_path;
    QString m_pattern;
    QList<QRegularExpression> m_wildcards;
    mutable QStringList m_names;
    mutable bool m_stale = true;
};

} // namespace tavrin
