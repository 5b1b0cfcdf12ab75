/*
 * Answers registry calls from two in-memory tables: one maps a root and key path to the values
 * stored there, the other maps an open handle to that key's name. The setters fill the first
 * table; openKey looks a key up and hands out a handle, queryValue goes from handle to name to
 * value, and closeKey drops the handle. The Linux class adds one lazy step, putting a program's
 * path into the first table before its first open.
 */
#include "registry.h"

#include <QStandardPaths>

#include <cstring>

namespace tavrin {

namespace {

// Root 0x80000002 with "SOFTWARE\X" becomes "80000002\software\x", so key paths match in any case,
// as value names do.
QString keyName(quint32 root, const QString &subKey)
{
    return QString::number(root, 16) + u'\\' + subKey.toLower();
}

} // namespace

void InMemoryRegistry::setValue(quint32 root, const QString &subKey, const QString &valueName,
                                quint32 type, const QByteArray &data)
{
    m_keys[keyName(root, subKey)].insert(valueName.toLower(), Value {type, data});
}

void InMemoryRegistry::setString(quint32 root, const QString &subKey, const QString &valueName,
                                 const QString &text, bool terminatingZero)
{
    QByteArray data = text.toUtf8();
    if (terminatingZero)
        data.append('\0');
    setValue(root, subKey, valueName, REG_SZ, data);
}

void InMemoryRegistry::clear()
{
    m_keys.clear();
}

long InMemoryRegistry::openKey(quint32 root, const QString &subKey, quint32 access, RegKey *key)
{
    calls.append(QStringLiteral("open %1 0x%2").arg(subKey).arg(access, 0, 16));
    if (!key)
        return ERROR_INVALID_HANDLE;
    *key = 0;
    const QString name = keyName(root, subKey);
    if (!m_keys.contains(name))
        return ERROR_FILE_NOT_FOUND;
    // Any bit outside KEY_READ refuses the open: 0xF003F leaves 0xD0026, while KEY_QUERY_VALUE
    // alone passes.
    if (!writable && (access & ~KEY_READ) != 0)
        return ERROR_ACCESS_DENIED;
    const RegKey handle = m_next++;
    m_open.insert(handle, name);
    *key = handle;
    return ERROR_SUCCESS;
}

long InMemoryRegistry::queryValue(RegKey key, const QString &valueName, quint32 *type,
                                  QByteArray *buffer, quint32 *bytes)
{
    calls.append(QStringLiteral("query %1").arg(valueName));
    const auto open = m_open.constFind(key);
    if (open == m_open.constEnd())
        return ERROR_INVALID_HANDLE;
    // The handle holds a name, not a pointer, so after clear() an open handle gets
    // ERROR_FILE_NOT_FOUND here.
    const auto values = m_keys.constFind(*open);
    if (values == m_keys.constEnd())
        return ERROR_FILE_NOT_FOUND;
    const auto value = values->constFind(valueName.toLower());
    if (value == values->constEnd())
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = value->type;
    const quint32 length = quint32(value->data.size());
    // Set before the size check, so a caller refused with ERROR_MORE_DATA still learns the length
    // it needs.
    if (bytes)
        *bytes = length;
    if (!buffer)
        return ERROR_SUCCESS; // a size query
    // The buffer is not shrunk on success; the caller must cut it to *bytes.
    if (value->data.size() > buffer->size())
        return ERROR_MORE_DATA;
    if (length > 0)
        std::memcpy(buffer->data(), value->data.constData(), length);
    return ERROR_SUCCESS;
}

long InMemoryRegistry::closeKey(RegKey key)
{
    calls.append(QStringLiteral("close"));
    return m_open.remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

long LinuxRegistry::openKey(quint32 root, const QString &subKey, quint32 access, RegKey *key)
{
    // Filled on first use, not at start-up: searching PATH costs a little and most runs never
    // open the About box's system information.
    if (!m_filled) {
        // Set before the search, so a search that finds nothing is not repeated either.
        m_filled = true;
        const char *const tools[] = {"kinfocenter", "hardinfo2", "hardinfo"};
        for (const char *tool : tools) {
            const QString found = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            if (!found.isEmpty()) {
                setString(HKEY_LOCAL_MACHINE,
                          QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                          QStringLiteral("PATH"), found);
                break;
            }
        }
    }
    return InMemoryRegistry::openKey(root, subKey, access, key);
}

} // namespace tavrin
