// The conversion between a file name's bytes and the program's strings must round-trip every
// byte string exactly, so that a listed file is always the file that is opened; and the copy's
// file name found in such a path is exactly the bytes after its last separator.
#include "fileops/modbrowse.h"
#include "platform/fs.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv); // the name scan yields to the event loop
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    bytes.replace('\0', '_'); // names never hold NUL
    const QString text = tavrin::fromNative(bytes);
    if (tavrin::toNative(text) != bytes)
        __builtin_trap();
    // What is shown to a person is always valid text: no lone surrogate may reach the screen.
    const QString shown = tavrin::displayText(text);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const bool paired = shown[i].isLowSurrogate() ? i > 0 && shown[i - 1].isHighSurrogate()
            : shown[i].isHighSurrogate() ? i + 1 < shown.size() && shown[i + 1].isLowSurrogate()
                                         : true;
        if (!paired)
            __builtin_trap();
    }
    const qsizetype slash = bytes.lastIndexOf('/');
    const QByteArray expected = slash < 0 ? QByteArray() : bytes.mid(slash + 1);
    bool ended = true;
    if (tavrin::toNative(tavrin::modBrowse::scanFileName(text, &ended)) != expected || ended)
        __builtin_trap();
    return 0;
}
