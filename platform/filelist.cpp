#include "filelist.h"

#include "error.h"
#include "fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

// Names as code points folded to one case: a carried byte of a name that is not UTF-8 is one
// code point of its own, so "?" stands for it as for any other character. (QRegularExpression
// is not used: it cannot match such strings.)
std::u32string folded(const QString &s)
{
    std::u32string out;
    out.reserve(size_t(s.size()));
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = s.at(i).unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < n && s.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(char16_t(cp), s.at(i + 1).unicode());
            ++i;
        }
        out.push_back(QChar::isSurrogate(cp) ? cp : QChar::toCaseFolded(cp));
    }
    return out;
}

// "*" any run of characters, "?" exactly one; everything else stands for itself.
bool wildcardMatch(const std::u32string &pattern, const std::u32string &name)
{
    size_t p = 0, n = 0;
    size_t starP = std::u32string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u32string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

std::vector<std::u32string> parsePattern(const QString &pattern)
{
    std::vector<std::u32string> out;
    const QStringList parts = pattern.split(u';', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            out.push_back(folded(trimmed));
    }
    return out;
}

QString withoutTrailingSeparators(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

FileList::FileList(QObject *parent)
    : QObject(parent)
    , m_path(currentFolder())
    , m_pattern(QStringLiteral("*"))
{ }

void FileList::setPath(const QString &path)
{
    if (!path.isEmpty()) {
        QString absolute = path;
        if (!absolute.startsWith(u'/')) {
            const QString cwd = currentFolder();
            absolute = cwd + (cwd.endsWith(u'/') ? QString() : QStringLiteral("/")) + path;
        }
        m_path = withoutTrailingSeparators(absolute);
    }
    m_stale = true;
}

void FileList::setPattern(const QString &pattern)
{
    m_pattern = pattern;
    m_stale = true;
}

void FileList::Refresh()
{
    m_stale = true;
}

int FileList::ListCount() const
{
    if (m_stale)
        read();
    return int(m_names.size());
}

QString FileList::List(int i) const
{
    if (m_stale)
        read();
    if (i < 0 || i >= m_names.size())
        throw PlatformError(QStringLiteral("Invalid file list index %1").arg(i));
    return m_names.at(i);
}

void FileList::read() const
{
    m_stale = false;
    m_names.clear();
    // An empty pattern lists every file, as "*" does.
    std::vector<std::u32string> wildcards = parsePattern(m_pattern);
    if (wildcards.empty())
        wildcards.push_back(U"*");

    DIR *dir = ::opendir(toNative(m_path).constData());
    if (!dir)
        return; // a missing or unreadable folder lists nothing
    const int dfd = ::dirfd(dir);

    struct Entry
    {
        std::u32string key;
        QByteArray bytes;
        QString name;
    };
    std::vector<Entry> entries;
    errno = 0;
    while (const dirent *de = ::readdir(dir)) {
        const char *raw = de->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        // Only the type is asked for, never the file opened: opening a FIFO or a device
        // could block or have effects.
        switch (de->d_type) {
        case DT_REG:
        case DT_LNK:
        case DT_UNKNOWN:
            break;
        default:
            continue;
        }
        QByteArray bytes(raw);
        QString name = fromNative(bytes);
        std::u32string key = folded(name);
        const bool matches =
            std::any_of(wildcards.begin(), wildcards.end(),
                        [&](const std::u32string &w) { return wildcardMatch(w, key); });
        if (!matches)
            continue;
        if (de->d_type != DT_REG) {
            struct stat st; // follows a link; a dangling or looping one fails and is left out
            if (::fstatat(dfd, raw, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        entries.push_back({std::move(key), std::move(bytes), std::move(name)});
    }
    ::closedir(dir);

    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.key != b.key)
            return a.key < b.key;
        return a.bytes < b.bytes;
    });
    const size_t count = std::min(entries.size(), size_t(kMaxEntries));
    m_names.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i)
        m_names.append(std::move(entries[i].name));
}

} // namespace tavrin
