#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>

namespace tavrin {

// A stand-in for the system registry with its calling contract: keys opened with an access
// mask, typed values copied into a caller's buffer of a given byte size.
using RegKey = quintptr;

inline constexpr quint32 HKEY_LOCAL_MACHINE = 0x80000002u;

inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;
inline constexpr long ERROR_ACCESS_DENIED = 5;
inline constexpr long ERROR_INVALID_HANDLE = 6;
inline constexpr long ERROR_MORE_DATA = 234;

inline constexpr quint32 REG_NONE = 0;
inline constexpr quint32 REG_SZ = 1;
inline constexpr quint32 REG_BINARY = 3;
inline constexpr quint32 REG_DWORD = 4;

inline constexpr quint32 KEY_QUERY_VALUE = 0x0001;
inline constexpr quint32 KEY_READ = 0x20019;

class RegistryBackend
{
public:
    virtual ~RegistryBackend() = default;
    // Opens root\subKey; on success stores a handle in *key.
    virtual long openKey(quint32 root, const QString &subKey, quint32 access, RegKey *key) = 0;
    // Copies the value's bytes into buffer (whose size() is the buffer size), stores its type
    // and the number of bytes written. A value longer than the buffer gives ERROR_MORE_DATA
    // with *bytes set to the length needed and nothing copied.
    virtual long queryValue(RegKey key, const QString &valueName, quint32 *type, QByteArray *buffer,
                            quint32 *bytes) = 0;
    virtual long closeKey(RegKey key) = 0;
};

// Values kept in memory. Keys grant read access only unless writable is set, as the
// system's keys do for an ordinary user.
class InMemoryRegistry : public RegistryBackend
{
public:
    void setValue(quint32 root, const QString &subKey, const QString &valueName, quint32 type,
                  const QByteArray &data);
    void setString(quint32 root, const QString &subKey, const QString &valueName,
                   const QString &text, bool terminatingZero = true);
    void clear();
    bool writable = false;

    long openKey(quint32 root, const QString &subKey, quint32 access, RegKey *key) override;
    long queryValue(RegKey key, const QString &valueName, quint32 *type, QByteArray *buffer,
                    quint32 *bytes) override;
    long closeKey(RegKey key) override;

    // Record of calls, for tests: "open <sub key> <access>", "query <value>", "close".
    QStringList calls;

private:
    struct Value
    {
        quint32 type;
        QByteArray data;
    };
    QHash<QString, QHash<QString, Value>> m_keys; // "root\subkey" (lower case) -> values
    QHash<RegKey, QString> m_open;
    RegKey m_next = 1;
};

// The Linux answer: HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Shared Tools\MSINFO, value PATH,
// holds the full path of the first system-information program found on PATH (kinfocenter,
// hardinfo2, hardinfo); there is no other key. Read access only.
class LinuxRegistry : public InMemoryRegistry
{
public:
    long openKey(quint32 root, const QString &subKey, quint32 access, RegKey *key) override;

private:
    bool m_filled = false;
};

} // namespace tavrin
