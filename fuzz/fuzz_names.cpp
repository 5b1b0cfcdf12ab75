// The conversion between a file name's bytes and the program's strings must round-trip every
// byte string exactly, so that a listed file is always the file that is opened.
#include "platform/fs.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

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
    return 0;
}
