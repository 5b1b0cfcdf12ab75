// The entries of the desktop's shared thumbnail cache are written by any program of the
// desktop, so their reader sees whatever bytes another program (or an attacker with the same
// user's files) left there. Whatever it reads must come out as no entry, or as an image within
// the sides asked for whose fields can be checked; and what it accepts, written again by our
// own encoder, must read back the same. The head's reader (the box's pixels, from the first
// bytes of the entry) must ask for no byte past the file, and give pixels within their box,
// of a kind they can be written again in, that read back bit for bit.
#include "platform/fs.h"
#include "thumbnails/thumbentry.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv); // Qt's PNG reader wants its image plug-ins
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    constexpr int kMaxSide = 256;
    const QSize fit(66, 66);
    QByteArray head = bytes.left(tavrin::kThumbEntryHeadBytes);
    tavrin::ThumbEntryHead read = tavrin::parseThumbEntryHead(head, bytes.size(), fit, kMaxSide);
    if (read.need > head.size()) {
        if (read.need > bytes.size())
            __builtin_trap();
        head = bytes.left(read.need);
        read = tavrin::parseThumbEntryHead(head, bytes.size(), fit, kMaxSide);
    }
    if (read.box) {
        const QImage &box = *read.box;
        if (box.isNull() || box.width() > fit.width() || box.height() > fit.height())
            __builtin_trap();
        QImage thumb(1, 1, QImage::Format_RGB32);
        thumb.fill(Qt::white);
        const QByteArray again = tavrin::encodeThumbEntry(thumb, {}, {fit, box});
        if (!again.isEmpty()) {
            const tavrin::ThumbEntryHead back =
                tavrin::parseThumbEntryHead(again, again.size(), fit, kMaxSide);
            if (!back.box || back.box->format() != box.format() || *back.box != box)
                __builtin_trap();
        }
    }
    const std::optional<QImage> entry = tavrin::parseThumbEntry(bytes, kMaxSide);
    if (!entry)
        return 0;
    if (entry->isNull() || entry->width() > kMaxSide || entry->height() > kMaxSide)
        __builtin_trap();
    tavrin::FileIdentity id;
    id.valid = true;
    id.size = 1234;
    id.mtimeNs = qint64(1700000000) * 1000000000 + 5;
    const QByteArray uri = "file:///home/me/photo.jpg";
    const bool describes = tavrin::thumbEntryDescribes(*entry, uri, id);
    const std::optional<QSize> natural = tavrin::thumbEntryPictureSize(*entry);
    if (natural && (natural->width() < 1 || natural->height() < 1))
        __builtin_trap();
    const QByteArray again = tavrin::encodeThumbEntry(
        *entry, tavrin::thumbEntryFields(uri, id, natural.value_or(QSize())));
    if (again.isEmpty())
        return 0; // out of memory
    const std::optional<QImage> back = tavrin::parseThumbEntry(again, kMaxSide);
    if (!back || back->size() != entry->size() || !tavrin::thumbEntryDescribes(*back, uri, id)
        || tavrin::thumbEntryPictureSize(*back) != natural)
        __builtin_trap();
    (void)describes;
    return 0;
}
