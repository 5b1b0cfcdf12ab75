#include "picture.h"

#include "decode.h"
#include "platform/error.h"
#include "platform/fs.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>

namespace tavrin {

Picture::Picture(QImage image, QSize naturalSize)
    : m_image(std::move(image))
    , m_size(m_image.isNull() ? QSize() : (naturalSize.isValid() ? naturalSize : m_image.size()))
{ }

#ifdef __GLIBC__
namespace {
constexpr int kMallocArenas = 4;
}
#endif

void initPictureServices(const char *argv0)
{
#ifdef __GLIBC__
    // The browser's workers each allocate and free buffers of a picture's size for every file.
    // With the C library's adaptive thresholds each worker's arena keeps its largest decode's
    // memory for good (some 40 MB a worker for 12-megapixel progressive JPEGs, so hundreds of
    // megabytes after a folder load); fixed ones hand large buffers back when they are freed
    // and keep a few megabytes a thread for reuse.
    // A threshold given in the C library's own environment variable is left as given, so that
    // a setting can be tried without a rebuild.
    if (!std::getenv("MALLOC_MMAP_THRESHOLD_"))
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
    if (!std::getenv("MALLOC_TRIM_THRESHOLD_"))
        mallopt(M_TRIM_THRESHOLD, 8 << 20);
    // Every thread that allocates gets an arena of its own by default, up to eight per core,
    // and each arena reserves 64 MiB of address space: idle, with the threads of Qt and its
    // platform, that is most of the program's address space, and under a tight address-space
    // limit (a small machine, a limited login) the workers' arenas alone went past it. The
    // large buffers of a decode are mapped on their own (the threshold above); what goes
    // through the arenas is small, so a few arenas shared by all threads cost no measurable
    // waiting.
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, kMallocArenas);
#endif
    decode::initMagick(argv0);
}

Picture decodePicture(const QByteArray &data, const QString &nameHint, QSize fit)
{
    if (data.isEmpty())
        throw PlatformError(QStringLiteral("The file is empty"));
    const QList<decode::Kind> kinds = decode::candidates(data, decode::kindFromName(nameHint));
    if (kinds.isEmpty())
        throw PlatformError(QStringLiteral("Not a picture file of a known kind"));
    // A file whose first bytes fit more than one kind goes to each decoder in turn; the first
    // decoder's complaint is the one reported.
    std::optional<PlatformError> first;
    int systemCode = 0; // a failure of the system in any decoder tried: not the file's fault
    for (decode::Kind kind : kinds) {
        try {
            switch (kind) {
            case decode::Kind::Tga:
                return decode::decodeTga(data, fit);
            case decode::Kind::Pcx:
                return decode::decodePcx(data, fit);
            case decode::Kind::Wmf:
                return decode::decodeWithMagick(data, kind, fit);
            case decode::Kind::Ico:
            case decode::Kind::Cur:
                return decode::decodeIcon(data, kind, fit);
            default:
                return decode::decodeWithQt(data, kind, fit);
            }
        } catch (const PlatformError &e) {
            if (!first)
                first = e;
            if (!e.contentFailure() && systemCode == 0)
                systemCode = e.code();
        } catch (const std::bad_alloc &) {
            if (!first)
                first = PlatformError(QStringLiteral("Out of memory"), ENOMEM);
            if (systemCode == 0)
                systemCode = ENOMEM;
        }
    }
    if (first->contentFailure() && systemCode != 0)
        throw PlatformError(QString::fromUtf8(first->what()), systemCode);
    throw *first;
}

namespace {

constexpr qsizetype kKeptReadBytes = 1 << 20;

Picture decodeFileBytes(const QByteArray &data, const QString &path, QSize fit)
{
    try {
        return decodePicture(data, path, fit);
    } catch (const PlatformError &e) {
        throw PlatformError(displayText(path) + QStringLiteral(": ") + QString::fromUtf8(e.what()),
                            e.code());
    }
}

// Each thread reads into buffers it keeps, so that a worker going through a folder does not
// allocate and free a file's size for every file; one grown past kKeptReadBytes is let go when
// the file is done.
struct KeptSmall
{
    QByteArray &buffer;
    ~KeptSmall()
    {
        if (buffer.capacity() > kKeptReadBytes)
            buffer = QByteArray();
    }
};

Picture loadFile(const QString &path, QSize fit)
{
    const qint64 limit = fit.isEmpty() ? kMaxFileBytes : kMaxBoxFileBytes;
    // The file's bytes count against the decode budget from before they are read until the
    // decode is done (a file that grows past the limit meanwhile is refused). Only a decode for
    // a box waits for its share: one at natural size is the picture the viewer shows or the
    // next one, which the window may be waiting for, and there are never more than two.
    thread_local QByteArray data;
    const KeptSmall trim {data};
    FileReader file(path, limit);
    const qint64 size = file.size();
    if (!fit.isEmpty() && size > decode::kJpegHeadBytes) {
        // A thumbnail of a large baseline JPEG is decoded as its file is read: the headers
        // first, then a piece at a time.
        std::optional<decode::BudgetHold> headHold;
        headHold.emplace(decode::kJpegHeadBytes + decode::kJpegPieceBytes);
        data.resize(0);
        file.append(data, decode::kJpegHeadBytes);
        fit = decode::fitForDecode(data, fit);
        bool restTouched = false;
        if (std::optional<Picture> p =
                decode::jpegThumbnailStreaming(data, file, fit, &restTouched))
            return *std::move(p);
        if (!restTouched) {
            // A progressive one needs only its DC scans, a few per cent of the file.
            thread_local QByteArray scans;
            const KeptSmall trimScans {scans};
            const decode::DcScansRead read = decode::jpegDcScansFromFile(data, file, scans);
            if (read != decode::DcScansRead::NotProgressive) {
                restTouched = true;
                if (read == decode::DcScansRead::Read) {
                    try {
                        Picture p = decode::decodeDcScansForBox(scans, fit);
                        if (!p.isNull())
                            return p;
                    } catch (const PlatformError &) {
                        // decoded from the whole file below, which says what is wrong with it
                    }
                }
            }
        }
        headHold.reset();
        const decode::BudgetHold hold(std::min(size, limit));
        if (restTouched) {
            // Part of the file has gone by: read it again from its start.
            data.resize(0); // keeps the buffer's memory, unlike clear()
            FileReader again(path, limit);
            again.appendRest(data);
        } else {
            file.appendRest(data);
        }
        return decodeFileBytes(data, path, fit);
    }
    const decode::BudgetHold hold(std::min(size, limit), !fit.isEmpty());
    data.resize(0);
    file.appendRest(data);
    return decodeFileBytes(data, path, decode::fitForDecode(data, fit));
}

} // namespace

namespace {

// Memory that runs out (a file's bytes that cannot be held, say) fails like any other load or
// save: the callers handle PlatformError, and nothing else may leave a command handler.
template<typename F> auto failingForMemory(const QString &path, F &&f)
{
    try {
        return f();
    } catch (const std::bad_alloc &) {
        throw PlatformError(displayText(path) + QStringLiteral(": out of memory"), ENOMEM);
    }
}

} // namespace

Picture LoadPicture(const QString &path)
{
    return failingForMemory(path, [&] { return loadFile(path, QSize()); });
}

Picture LoadPictureForBox(const QString &path, QSize fit, QSize drawnIn)
{
    const decode::StepsAsFor steps(drawnIn);
    return failingForMemory(path, [&] { return loadFile(path, fit); });
}

namespace {

void savePicture(const Picture &picture, const QString &path)
{
    if (picture.isNull())
        throw PlatformError(QStringLiteral("There is no picture to save"));
    QImage image = picture.image();
    if (picture.isReduced())
        image = image.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.hasAlphaChannel()) {
        // A bitmap has no transparency: what is transparent becomes white.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = flat;
    }
    // Qt writes a 24-bit bitmap from a 24-bit image.
    image = image.convertToFormat(QImage::Format_RGB888);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    if (!writer.write(image))
        throw PlatformError(displayText(path) + QStringLiteral(": cannot encode the bitmap: ")
                            + writer.errorString());
    buffer.close();
    writeFileAtomically(path, bytes);
}

} // namespace

void SavePicture(const Picture &picture, const QString &path)
{
    failingForMemory(path, [&] { savePicture(picture, path); });
}

QString picturePattern()
{
    return QStringLiteral(
        "*.CUR;*.ICO;*.BMP;*.JFIF;*.JPE;*.JPEG;*.JPG;*.GIF;*.PCX;*.PNG;*.TGA;*.WMF");
}

} // namespace tavrin
