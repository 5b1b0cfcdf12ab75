// The shared thumbnail cache's entries as the tests see them: pictures that shrink like
// photographs, entries written as another program of the desktop writes them, and the
// outline a drawn thumbnail carries.

#pragma once

#include "platform/fileuri.h"
#include "platform/fs.h"
#include "support/fixtures.h"
#include "thumbnails/thumbcache.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QList>
#include <QPainter>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include <sys/stat.h>

namespace tavrin::thumbtest {

inline const QColor kFileColor(30, 60, 220); // what the files show
inline const QColor kEntryColor(230, 20, 20); // what a planted cache entry shows

// A picture that shrinks like a photograph: smooth gradients and a few soft shapes, no pure
// black anywhere (so the thumbnail's outline is the only black there is).
inline QImage photoLike(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((seed * 91 + 120) % 360, 180, 110));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 4; ++i) {
        const QPointF centre(size.width() * (0.2 + 0.2 * i), size.height() * (0.3 + 0.1 * i));
        QRadialGradient blob(centre, size.width() * 0.15);
        blob.setColorAt(0, QColor::fromHsv((seed * 13 + i * 70) % 360, 200, 210));
        blob.setColorAt(1, QColor::fromHsv((seed * 13 + i * 70) % 360, 200, 210, 0));
        p.fillRect(image.rect(), blob);
    }
    return image;
}

inline qint64 mtimeSeconds(const QString &path)
{
    const FileIdentity id = FileIdentity::of(path);
    if (!id.valid)
        qFatal("no file %s", qPrintable(path));
    return id.mtimeNs / 1000000000;
}

inline const QString kTheFiles = QStringLiteral("(the file's)");

// The fields another program of the desktop writes, each one optional (empty: left out).
struct Foreign
{
    QSize size {128, 96};
    QColor color = kEntryColor;
    QString uri = kTheFiles;
    QString mtime = kTheFiles;
    QString fileSize; // none when empty
    bool imageSize = true; // Thumb::Image::Width and Height
    QString software = QStringLiteral("Another Viewer 2.1");
    QString colourRules; // our own key for the colours' rules; none when empty
};

// A thumbnail as another program writes it, with Qt's writer (which compresses long texts).
inline void writeForeign(const QString &entry, const QString &file, const Foreign &f = Foreign())
{
    QImage image(f.size, QImage::Format_RGB32);
    image.fill(f.color);
    image.setText(QStringLiteral("Thumb::URI"),
                  f.uri == kTheFiles ? QString::fromLatin1(fileUri(file)) : f.uri);
    image.setText(QStringLiteral("Thumb::MTime"),
                  f.mtime == kTheFiles ? QString::number(mtimeSeconds(file)) : f.mtime);
    if (!f.fileSize.isEmpty())
        image.setText(QStringLiteral("Thumb::Size"), f.fileSize);
    if (f.imageSize) {
        const QSize natural = QImageReader(file).size();
        image.setText(QStringLiteral("Thumb::Image::Width"), QString::number(natural.width()));
        image.setText(QStringLiteral("Thumb::Image::Height"), QString::number(natural.height()));
    }
    image.setText(QStringLiteral("Software"), f.software);
    if (!f.colourRules.isEmpty())
        image.setText(QStringLiteral("X-Tavrin-Pictor-View::Colour-Rules"), f.colourRules);
    // The folders as the standard makes them, which is how the cache accepts them.
    const QString folder = QFileInfo(entry).path();
    QDir().mkpath(folder);
    ::chmod(toNative(folder).constData(), 0700);
    ::chmod(toNative(QFileInfo(folder).path()).constData(), 0700);
    QImageWriter writer(entry, "png");
    if (!writer.write(image))
        qFatal("cannot write %s", qPrintable(entry));
    ::chmod(toNative(entry).constData(), 0600);
}

// Where a PNG's chunk of this type starts (its length field), -1 if it has none.
inline qsizetype pngChunkAt(const QByteArray &png, const char *type)
{
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const auto *p = reinterpret_cast<const uchar *>(png.constData()) + at;
        const qsizetype length =
            qsizetype(quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]);
        if (png.mid(at + 4, 4) == type)
            return at;
        at += 12 + length;
    }
    return -1;
}

// The PNG in the file at path without its chunk of this type; false when it had none.
inline bool removePngChunk(const QString &path, const char *type)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray png = f.readAll();
    f.close();
    const qsizetype at = pngChunkAt(png, type);
    if (at < 0)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(png.constData()) + at;
    png.remove(
        at, 12 + qsizetype(quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]));
    fixtures::writeBytes(path, png);
    ::chmod(toNative(path).constData(), 0600);
    return true;
}

// The chunk of an entry of ours that holds the pixels for its box.
inline const char kBoxChunk[] = "tvBx";

// The pixels of the outline: pure black, which the pictures here never are.
inline QList<QPoint> outline(const QImage &thumb)
{
    QList<QPoint> points;
    for (int y = 0; y < thumb.height(); ++y) {
        for (int x = 0; x < thumb.width(); ++x) {
            if ((thumb.pixel(x, y) & 0xffffff) == 0)
                points.append(QPoint(x, y));
        }
    }
    return points;
}

// A private cache home and picture folder for each test function, and the names of the
// entries there.
class CacheFixture
{
protected:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_cacheHome; // XDG_CACHE_HOME for this test
    QString m_files; // where the pictures are

    ThumbCache &cache() { return ThumbCache::instance(); }
    QString thumbnails() const { return m_cacheHome + QStringLiteral("/thumbnails"); }
    QString entry(const QString &folder, const QString &file) const
    {
        return thumbnails() + QLatin1Char('/') + folder + QLatin1Char('/')
            + ThumbCache::entryName(fileUri(file));
    }
    QString photo(const QString &name, QSize size = QSize(1600, 1200),
                  const QColor &color = kFileColor)
    {
        return fixtures::writePicture(m_files + QLatin1Char('/') + name, size, color);
    }
    // A fresh start for the cache, as in a new process.
    void newProcess() { cache().reset(); }

    // From init(): false when the folders cannot be made.
    bool startCache()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid())
            return false;
        m_cacheHome = m_dir->filePath(QStringLiteral("cache"));
        m_files = m_dir->filePath(QStringLiteral("pictures"));
        if (!QDir().mkpath(m_files))
            return false;
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cacheHome));
        qunsetenv(ThumbCache::kSwitchVariable);
        cache().reset();
        cache().setWriteBehindBytes(ThumbCache::kWriteBehindBytes);
        return true;
    }
    // From cleanup().
    void endCache()
    {
        cache().reset();
        m_dir.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace tavrin::thumbtest
