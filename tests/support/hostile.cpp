/*
 * Builds what picture-reading code is tested against: byte arrays that declare far more than they
 * hold, awkward file names and folders, and disk faults such as a full or read-only file system.
 * fillFolder writes one kind of folder out of the byte builders and returns which names should
 * decode and which should not. The stage functions return a Mount whose destructor takes the fault
 * away, so it has to be held while the code under test runs. Mounting works after
 * enterPrivateMounts has succeeded, as both Mount factories check the flag it sets. TurnMeter
 * stands apart and records how often the event loop gets a turn.
 */
#include "support/hostile.h"

#include "platform/fs.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tavrin::hostile {

namespace {

// Set by enterPrivateMounts. The Mount factories abort while it is false, so that no mount of
// theirs reaches the rest of the system.
bool g_privateMounts = false;

const QColor kBlue(30, 60, 200);
const QColor kRed(220, 20, 20);

QString join(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// Reads errno for its message, so call it directly after the failed system call, before another
// call can overwrite the reason.
[[noreturn]] void fatal(const char *what, const QString &path)
{
    qFatal("hostile: %s %s: %s", what, qPrintable(displayText(path)), std::strerror(errno));
}

// Low byte first, whatever the machine's own order: 40 becomes 28 00 in hex.
void putLe16(QByteArray &b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

// Low half first, so 0x9AC6CDD7 is stored as D7 CD C6 9A.
void putLe32(QByteArray &b, quint32 v)
{
    putLe16(b, quint16(v & 0xFFFF));
    putLe16(b, quint16(v >> 16));
}

// PNG stores its numbers high byte first: 30000 (0x7530) becomes 00 00 75 30.
void putBe32(QByteArray &b, quint32 v)
{
    b.append(char(v >> 24));
    b.append(char((v >> 16) & 0xFF));
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}

// The checksum PNG readers verify for a chunk. The table is built on the first call and kept, then
// the data is taken one byte at a time, starting from all ones and inverted at the end.
quint32 crc32(const QByteArray &data)
{
    static const auto table = [] {
        std::array<quint32, 256> t {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            // Eight steps, one per bit, lowest bit first: a 1 shifted out mixes in the polynomial,
            // which is written bit-reversed to suit this direction.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char ch : data)
        c = table[(c ^ uchar(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The length counts the body alone, while the checksum covers type and body together. Type must
// point to at least four characters, as exactly four are taken.
void pngChunk(QByteArray &out, const char *type, const QByteArray &body)
{
    putBe32(out, quint32(body.size()));
    const QByteArray typed = QByteArray(type, 4) + body;
    out += typed;
    putBe32(out, crc32(typed));
}

// The 19 bytes that open a GIF: signature, logical screen and colour table. The sides are stored
// in 16 bits, so 65535 is the largest that survives the cast.
QByteArray gifHeader(QSize screen)
{
    QByteArray g("GIF89a");
    putLe16(g, quint16(screen.width()));
    putLe16(g, quint16(screen.height()));
    g.append(char(0x80)); // a global table of two colours
    g.append('\0');
    g.append('\0');
    // The length is given because the literal holds zero bytes, at which an append without it
    // would stop.
    g.append("\xFF\x00\x00\x00\x00\xFF", 6); // red, blue
    return g;
}

// One image of one pixel at (x, y) with colour index c: LZW with a minimum code size of 2
// (clear 4, the pixel, end 5, three bits each).
void gifPixel(QByteArray &g, int x, int y, int c)
{
    // Again an explicit length for a literal with zero bytes. The delay is the 01 00 pair, in
    // hundredths of a second.
    g.append("\x21\xF9\x04\x00\x01\x00\x00\x00", 8); // graphic control: 1/100 s
    g.append(char(0x2C));
    putLe16(g, quint16(x));
    putLe16(g, quint16(y));
    putLe16(g, 1);
    putLe16(g, 1);
    g.append('\0');
    g.append(char(2));
    // Codes are packed from the lowest bit up. For c = 1 this is 4 + 8 + 320 = 332 (0x14C), stored
    // as 4C 01; nine bits need two bytes, which is the length written next.
    const int bits = 4 | (c << 3) | (5 << 6);
    g.append(char(2));
    g.append(char(bits & 0xFF));
    g.append(char(bits >> 8));
    // A data block of length zero ends the image; without it a reader would take the next frame's
    // first byte for another block length.
    g.append('\0');
}

// Turns the kind of an entry and what it holds into the snapshot's value.
QByteArray describe(const char *name, const struct stat &st)
{
    QByteArray kind;
    QByteArray content;
    if (S_ISREG(st.st_mode)) {
        kind = "file";
        // The entry was a regular file when the walk looked at it. Should it have been replaced
        // since, O_NOFOLLOW refuses a link and O_NONBLOCK keeps a fifo from blocking the open.
        const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            content = "<unreadable>";
        } else {
            char chunk[65536];
            ssize_t n;
            while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
                content.append(chunk, qsizetype(n));
            ::close(fd);
        }
    } else if (S_ISLNK(st.st_mode)) {
        kind = "link";
        // readlink writes no terminating zero, so the returned count decides how much of the
        // buffer is the target.
        QByteArray target(4096, '\0');
        const ssize_t n = ::readlink(name, target.data(), size_t(target.size()));
        content = n >= 0 ? target.left(n) : QByteArray("<unreadable>");
    } else if (S_ISDIR(st.st_mode)) {
        kind = "folder";
    } else if (S_ISFIFO(st.st_mode)) {
        kind = "fifo";
    } else if (S_ISSOCK(st.st_mode)) {
        kind = "socket";
    } else if (S_ISCHR(st.st_mode)) {
        kind = "character device";
    } else {
        kind = "other";
    }
    // The permission bits in octal, set-id and sticky bits included. A regular file reads like
    // "file mode 644 modified 1000.5 | content".
    QByteArray out = kind + " mode " + QByteArray::number(st.st_mode & 07777, 8);
    // Only regular files carry their time. A folder's time moves whenever an entry comes or goes,
    // and that change already shows under the entry's own key.
    if (S_ISREG(st.st_mode))
        out += " modified " + QByteArray::number(qint64(st.st_mtim.tv_sec)) + "."
            + QByteArray::number(qint64(st.st_mtim.tv_nsec));
    return out + " | " + content;
}

// nftw takes a plain function and passes it no data of the caller's, so the callback in snapshot
// finds its output and the root's length here. Two snapshots must therefore not run at once.
Snapshot *g_snapshot = nullptr;
qsizetype g_snapshotRoot = 0;

// The mount points at or under folder, deepest first.
QList<QByteArray> mountsUnder(const QByteArray &folder)
{
    QList<QByteArray> out;
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return out;
    const QList<QByteArray> lines = info.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // The mount point is the fifth field; shorter lines, such as the empty one after the last
        // line break, have none.
        if (fields.size() < 5)
            continue;
        // The kernel writes blanks and a few other bytes as octal escapes.
        QByteArray point;
        const QByteArray &raw = fields.at(4);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // A blank arrives as the four characters \040: the three digits read in base 8 give
            // 32, and the index moves past them.
            if (raw.at(i) == '\\' && i + 3 < raw.size()) {
                point.append(char(raw.mid(i + 1, 3).toInt(nullptr, 8)));
                i += 3;
            } else {
                point.append(raw.at(i));
            }
        }
        // The added slash keeps a neighbour out: for folder /tmp/a, /tmp/a/b matches but /tmp/ab
        // does not. It also means folder must come without a trailing slash.
        if (point == folder || point.startsWith(folder + '/'))
            out.append(point);
    }
    // A mount inside another has the longer path, so sorting by length lets the inner one be taken
    // off before the one that holds it.
    std::sort(out.begin(), out.end(),
              [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
    return out;
}

} // namespace

// Creates or empties the file, then writes on until all data is out, since one write may take only
// a part. The mode counts only when the file is new, and the process's umask still narrows it.
QString writeFile(const QString &path, const QByteArray &data, mode_t mode)
{
    const QByteArray native = toNative(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        fatal("cannot create", path);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        // A write that takes nothing counts as a failure too; otherwise the loop would repeat it
        // without end.
        if (n <= 0)
            fatal("cannot write", path);
        done += n;
    }
    ::close(fd);
    return path;
}

// Returns the marker text for any failure to open, not just for a file that is absent. O_NONBLOCK
// lets a fifo without a writer be opened and read as empty instead of waiting.
QByteArray readFile(const QString &path)
{
    const int fd = ::open(toNative(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QByteArrayLiteral("<missing>");
    QByteArray out;
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
        out.append(chunk, qsizetype(n));
    ::close(fd);
    return out;
}

// lstat looks at the name itself, so a dangling link counts as existing.
bool nameExists(const QString &path)
{
    struct stat st;
    return ::lstat(toNative(path).constData(), &st) == 0;
}

// A folder that is already there is accepted. The chmod is needed because mkdir's mode is narrowed
// by the umask and does nothing for an existing folder.
void makeFolder(const QString &path, mode_t mode)
{
    const QByteArray native = toNative(path);
    if (::mkdir(native.constData(), mode) != 0 && errno != EEXIST)
        fatal("cannot make the folder", path);
    ::chmod(native.constData(), mode);
}

// Works in three passes whose order matters: mounts come off first, so that what they cover can be
// reached and removed; then folders are made accessible; then entries are deleted. FTW_PHYS keeps
// both walks from following links, so a link's target outside the tree is left alone.
void removeTree(const QString &path)
{
    const QByteArray native = toNative(path);
    for (const QByteArray &point : mountsUnder(native))
        ::umount2(point.constData(), MNT_DETACH);
    // First open every folder to its owner, so that their entries can go.
    ::nftw(
        native.constData(),
        [](const char *name, const struct stat *st, int type, FTW *) {
            // Removing an entry needs write and search permission on its folder, which a test may
            // have taken away. The owner's bits are added to those already set.
            if (type == FTW_D || type == FTW_DNR)
                ::chmod(name, (st->st_mode & 07777) | S_IRWXU);
            return 0;
        },
        32, FTW_PHYS);
    ::nftw(
        native.constData(),
        [](const char *name, const struct stat *, int type, FTW *) {
            // FTW_DEPTH reports a folder after its contents, when it is empty and rmdir can
            // succeed. A failed removal returns nonzero, which ends the walk.
            return type == FTW_DP ? ::rmdir(name) : ::unlink(name);
        },
        32, FTW_DEPTH | FTW_PHYS);
}

// Hidden names are kept and only the two dot entries are dropped. Sorting gives a stable result,
// as readdir promises no order.
QStringList entries(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(toNative(folder).constData());
    if (!dir)
        return {QStringLiteral("<no folder>")};
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names.append(fromNative(name));
    }
    ::closedir(dir);
    names.sort();
    return names;
}

// Maps each path below folder to its description, without following links. Comparing two of these
// with differences shows what an action changed on disk.
Snapshot snapshot(const QString &folder)
{
    Snapshot out;
    const QByteArray root = toNative(folder);
    g_snapshot = &out;
    g_snapshotRoot = root.size();
    ::nftw(
        root.constData(),
        [](const char *name, const struct stat *st, int type, FTW *) {
            // Cutting off the root makes keys relative: with root /tmp/x, /tmp/x/a.png becomes
            // /a.png, and the root itself, left empty, is stored as "/". Snapshots of different
            // folders can thus be compared.
            const QByteArray key = QByteArray(name).mid(g_snapshotRoot);
            // With FTW_NS the stat buffer holds nothing usable, so describe must not be given it.
            g_snapshot->insert(key.isEmpty() ? QByteArray("/") : key,
                               type == FTW_NS ? QByteArray("<cannot stat>") : describe(name, *st));
            return 0;
        },
        32, FTW_PHYS);
    g_snapshot = nullptr;
    return out;
}

// Returns an empty string when both are equal. A changed entry shows its new description, cut to
// 80 bytes so that a large file does not flood the message.
QString differences(const Snapshot &before, const Snapshot &after)
{
    QStringList lines;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            lines << QStringLiteral("gone: ") + displayText(fromNative(it.key()));
        else if (after.value(it.key()) != it.value())
            lines << QStringLiteral("changed: ") + displayText(fromNative(it.key()))
                    + QLatin1Char(' ') + QString::fromLatin1(after.value(it.key()).left(80));
    }
    // The first loop goes over the old keys and cannot meet a name that was added, hence this
    // second pass.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            lines << QStringLiteral("new: ") + displayText(fromNative(it.key()));
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- Hostile contents

QByteArray picture(const QString &kind, const QColor &color, QSize size)
{
    return fixtures::solidPictureBytes(kind, size, color);
}

// The chunks are well formed and their checksums right, so only the amount of data is out of step
// with the size. At 30000 x 30000 one row takes 1 + 3 * 30000 = 90001 bytes, while the data
// unpacks to 4096.
QByteArray pngDeclaring(QSize size)
{
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    QByteArray ihdr;
    putBe32(ihdr, quint32(size.width()));
    putBe32(ihdr, quint32(size.height()));
    ihdr.append("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    pngChunk(png, "IHDR", ihdr);
    // A few rows of black, compressed: a stream of zeros.
    const QByteArray zlib = qCompress(QByteArray(4096, '\0')).mid(4);
    // qCompress puts its own four-byte length before the zlib stream. PNG expects the bare stream,
    // so those bytes were cut off above.
    pngChunk(png, "IDAT", zlib);
    pngChunk(png, "IEND", QByteArray());
    return png;
}

// Starts from a real 16 x 16 JPEG and overwrites only the size in its frame header, so the tables
// and scan data stay valid. Either side must fit 16 bits.
QByteArray jpegDeclaring(QSize size, bool progressive)
{
    QByteArray jpeg = fixtures::solidPictureBytes(progressive ? QStringLiteral("jpg-progressive")
                                                              : QStringLiteral("jpg"),
                                                  QSize(16, 16), Qt::darkGreen);
    const char marker[] = {char(0xFF), char(progressive ? 0xC2 : 0xC0)};
    // The frame header's marker differs by coding: FF C0 for baseline, FF C2 for progressive. The
    // picture has to be encoded in the matching way or the search finds nothing.
    const qsizetype at = jpeg.indexOf(QByteArray(marker, 2));
    if (at < 0)
        qFatal("hostile: no frame header in the JPEG");
    // After the two marker bytes come two of length and one of precision, which puts the height at
    // offset 5 and the width at 7, both big-endian.
    qToBigEndian<quint16>(quint16(size.height()), jpeg.data() + at + 5);
    qToBigEndian<quint16>(quint16(size.width()), jpeg.data() + at + 7);
    return jpeg;
}

// The whole screen is declared, but the only frame is a single blue pixel in its corner.
QByteArray gifDeclaring(QSize screen)
{
    QByteArray g = gifHeader(screen);
    gifPixel(g, 0, 0, 1);
    g.append(';');
    return g;
}

QByteArray bmpDeclaring(QSize size)
{
    // 8 bits per pixel, run-length coded, and its data nothing but the end-of-bitmap code: a
    // complete file that declares a huge picture.
    QByteArray info;
    putLe32(info, 40);
    putLe32(info, quint32(size.width()));
    putLe32(info, quint32(size.height()));
    putLe16(info, 1);
    putLe16(info, 8);
    putLe32(info, 1); // BI_RLE8
    putLe32(info, 2);
    putLe32(info, 2835);
    putLe32(info, 2835);
    putLe32(info, 256);
    putLe32(info, 0);
    QByteArray palette;
    // Grey levels: 128 * 0x010101 is 0x808080, and the fourth byte of each entry stays 0.
    for (int i = 0; i < 256; ++i)
        putLe32(palette, quint32(i * 0x010101));
    const QByteArray data("\x00\x01", 2);
    QByteArray bmp("BM");
    // The total is 14 + 40 + 1024 + 2 = 1080 bytes. The offset written below leaves out the data
    // and gives 1078, where the pixels start.
    putLe32(bmp, quint32(14 + info.size() + palette.size() + data.size()));
    putLe32(bmp, 0);
    putLe32(bmp, quint32(14 + info.size() + palette.size()));
    return bmp + info + palette + data;
}

// Image type 10 (0x0A) is run-length coded true colour. The header takes 18 bytes and a single
// four-byte packet follows, so the pixel data ends after 128 pixels whatever size is declared.
QByteArray tgaDeclaring(QSize size)
{
    QByteArray tga("\x00\x00\x0A\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
    putLe16(tga, quint16(size.width()));
    putLe16(tga, quint16(size.height()));
    tga.append("\x18\x20", 2); // 24 bits, top-left origin
    tga.append("\xFF\x10\x20\x30", 4); // one run of 128 pixels
    return tga;
}

QByteArray pcxDeclaring(QSize size)
{
    QByteArray pcx(128, '\0');
    pcx[0] = char(0x0A);
    pcx[1] = char(5);
    pcx[2] = char(1);
    pcx[3] = char(8);
    // PCX stores the last column and row, not the size, so 30000 is written as 29999. The first
    // column and row stay 0 from the zeroed header.
    qToLittleEndian<quint16>(quint16(size.width() - 1), pcx.data() + 8);
    qToLittleEndian<quint16>(quint16(size.height() - 1), pcx.data() + 10);
    pcx[65] = char(1);
    // A line's byte count must be even, so an odd width is rounded up: 5 gives 6, and 30000 stays
    // 30000.
    qToLittleEndian<quint16>(quint16((size.width() + 1) & ~1), pcx.data() + 66);
    // Two runs: the top two bits mark a run and the low six hold its length, so C5 00 is five
    // pixels of value 0.
    pcx.append("\xC5\x00\xC5\x00", 4);
    return pcx;
}

// A metafile that draws nothing: placeable header, standard header, window extent and end. Its
// size in inches is units divided by unitsPerInch, so 32000 units at 1 per inch claim 32000
// inches.
QByteArray wmfDeclaring(QSize units, int unitsPerInch)
{
    QByteArray placeable;
    putLe32(placeable, 0x9AC6CDD7);
    putLe16(placeable, 0);
    putLe16(placeable, 0);
    putLe16(placeable, 0);
    putLe16(placeable, quint16(units.width()));
    putLe16(placeable, quint16(units.height()));
    putLe16(placeable, quint16(unitsPerInch));
    putLe32(placeable, 0);
    // The checksum is the exclusive or of the ten 16-bit words before it, that is, the 20 bytes
    // written so far. It has to be computed last, after every field is in place.
    quint16 checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= qFromLittleEndian<quint16>(placeable.constData() + 2 * i);
    putLe16(placeable, checksum);
    QByteArray records;
    // Record sizes count 16-bit words, the size field included: 4 + 2 + 2 + 2 bytes make 5. The
    // height is stored before the width.
    putLe32(records, 5); // SetWindowExt
    putLe16(records, 0x020C);
    putLe16(records, quint16(units.height()));
    putLe16(records, quint16(units.width()));
    putLe32(records, 3); // end
    putLe16(records, 0);
    QByteArray header;
    putLe16(header, 1);
    putLe16(header, 9);
    putLe16(header, 0x0300);
    // The size in words of everything after the placeable header: (18 + 16) / 2 = 17. The 5
    // further down is the size in words of the largest record.
    putLe32(header, quint32((18 + records.size()) / 2));
    putLe16(header, 0);
    putLe32(header, 5);
    putLe16(header, 0);
    return placeable + header + records;
}

// Wraps the PNG as the only entry of an icon. The entry claims 256 x 256 whatever the PNG itself
// declares, so the two sizes may disagree.
QByteArray iconHolding(const QByteArray &png)
{
    QByteArray ico;
    putLe16(ico, 0);
    putLe16(ico, 1);
    putLe16(ico, 1);
    ico.append("\x00\x00\x00\x00", 4); // 256 x 256, no palette
    putLe16(ico, 1);
    putLe16(ico, 32);
    putLe32(ico, quint32(png.size()));
    // Where the picture starts: 6 bytes of icon header plus 16 for the one entry.
    putLe32(ico, 22);
    return ico + png;
}

// Unlike pngDeclaring, this holds all the pixels it declares; uniform rows just compress very
// well. The whole image is built in memory first: 9000 x 9000 at four bytes a pixel would need 324
// million bytes.
QByteArray pngBomb(QSize size, QImage::Format format)
{
    QImage image(size, format);
    if (image.isNull())
        qFatal("hostile: no memory for a %d x %d picture", size.width(), size.height());
    image.fill(0);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(0); // for PNG: the strongest compression
    if (!writer.write(image))
        qFatal("hostile: cannot write the PNG");
    return out;
}

// A complete picture in one colour, made of runs of up to 128 pixels that carry on across row
// ends. At 9000 x 9000, 632813 packets of four bytes stand for 243 million bytes of pixels.
QByteArray tgaRunLengthBomb(QSize size)
{
    QByteArray tga("\x00\x00\x0A\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
    putLe16(tga, quint16(size.width()));
    putLe16(tga, quint16(size.height()));
    tga.append("\x18\x20", 2);
    // Widened before multiplying, so that large sides do not overflow an int.
    qint64 left = qint64(size.width()) * size.height();
    tga.reserve(tga.size() + qsizetype(left / 128 + 1) * 4);
    while (left > 0) {
        const int run = int(std::min<qint64>(left, 128));
        // The top bit marks a run and the rest holds its length less one: 128 pixels give 0xFF.
        // For 81 million pixels the last run is 64 long and gives 0xBF.
        tga.append(char(0x80 | (run - 1)));
        tga.append("\x40\x80\xC0", 3);
        left -= run;
    }
    return tga;
}

// Frames are single pixels that walk over the 8 x 8 screen and alternate between red and blue:
// frame 10 is a red one at (2, 1). After 64 frames the walk starts again at the corner.
QByteArray gifWithFrames(int frames)
{
    QByteArray g = gifHeader(QSize(8, 8));
    g.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19); // loop for ever
    for (int i = 0; i < frames; ++i)
        gifPixel(g, i % 8, (i / 8) % 8, i % 2);
    g.append(';');
    return g;
}

QStringList hostileNames()
{
    // Each name is one path component, without a slash or zero byte, and ends in the PNG
    // extension. Those with bytes that are not valid UTF-8 go through fromNative, since
    // QString::fromUtf8 would replace such bytes.
    QStringList names = {
        QStringLiteral("with some spaces.png"),
        QStringLiteral(" leading space.png"),
        QStringLiteral("!\"#$%&'()*+,-.:;<=>?@[\\]^_`{|}~.png"),
        QStringLiteral("$(touch pwned).png"),
        QStringLiteral("`touch pwned`.png"),
        QStringLiteral("; rm -rf pwned ;.png"),
        QStringLiteral("a && b || c > d < e.png"),
        QStringLiteral("-rf.png"),
        QStringLiteral("--help.png"),
        QStringLiteral("-.png"),
        QStringLiteral("line\nbreak.png"),
        QStringLiteral("tab\there.png"),
        QStringLiteral("carriage\rreturn.png"),
        QStringLiteral("\x1B[31mred.png"),
        QStringLiteral("%s%n%x%d.png"),
        QStringLiteral("*.png"),
        QStringLiteral("?.png"),
        QStringLiteral("~tilde.png"),
        QStringLiteral(".hidden.png"),
        QStringLiteral("file:%2F%2Fx.png"),
        QStringLiteral("UPPER CASE.PNG"),
        QString::fromUtf8("фотография.png"),
        QString::fromUtf8("写真.png"),
        QString::fromUtf8("صورة.png"),
        QString::fromUtf8("\xF0\x9F\x93\xB7 camera.png"),
        QString::fromUtf8("e\xCC\x81 combining.png"),
        QString::fromUtf8("zero\xE2\x80\x8Bwidth.png"),
        QString::fromUtf8("\xE2\x80\xAEgnp.exe.png"),
        fromNative("latin1 caf\xE9.png"),
        fromNative("\xFF\xFE bytes.png"),
        fromNative("cut \xC3.png"),
        fromNative("surrogate \xED\xA0\x80.png"),
        fromNative("overlong \xC0\xAF.png"),
    };
    names << QString(246, QLatin1Char('L')) + QStringLiteral(".png"); // 250 bytes
    return names;
}

// ---- Hostile folders

// Files made relative to their folder, so that their full path may pass the system's limit.
void writeAt(const QString &folder, const QString &name, const QByteArray &data)
{
    // The folder's own path must still fit the limit. The file is then opened relative to this
    // descriptor, so the joined length is not checked by the system.
    const int dir = ::open(toNative(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = dir < 0
        ? -1
        : ::openat(dir, toNative(name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data.constData(), size_t(data.size())) != ssize_t(data.size()))
        fatal("cannot write", folder + QLatin1Char('/') + name);
    ::close(fd);
    ::close(dir);
}

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray readAt(const QString &folder, const QString &name)
{
    const int dir = ::open(toNative(folder).constData(), O_RDONLY | O_DIRECTORY);
    const int fd = ::openat(dir, toNative(name).constData(), O_RDONLY);
    QByteArray out;
    char chunk[4096];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0)
        out.append(chunk, qsizetype(n));
    if (fd >= 0)
        ::close(fd);
    ::close(dir);
    return out;
}

// Removes a file or link by its name in the folder, which works where the full path would be too
// long. It does not remove folders, and its outcome is not reported.
void removeAt(const QString &folder, const QString &name)
{
    const int dir = ::open(toNative(folder).constData(), O_RDONLY | O_DIRECTORY);
    ::unlinkat(dir, toNative(name).constData(), 0);
    ::close(dir);
}

void makeSocket(const QString &folder, const QString &name)
{
    // A socket's path is short; it is bound relative to its folder.
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // This changes the directory of the whole process, so nothing else may use relative paths
    // until the fchdir below has gone back.
    if (::chdir(toNative(folder).constData()) != 0)
        fatal("cannot enter", folder);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // At most one byte less than the field is copied, and the struct was zeroed, so the name stays
    // terminated. A longer name would be cut.
    std::strncpy(addr.sun_path, toNative(name).constData(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        fatal("cannot bind a socket in", folder);
    ::close(fd);
    if (::fchdir(here) != 0)
        fatal("cannot go back from", folder);
    ::close(here);
}

// The target is stored as text and need not exist. A relative one is resolved from the folder that
// holds the link, not from the current directory.
static void symlinkTo(const QString &target, const QString &path)
{
    if (::symlink(toNative(target).constData(), toNative(path).constData()) != 0)
        fatal("cannot link", path);
}

// The folder must exist already. The returned lists name what should decode and what should not;
// entries such as the fifo, the socket and the dangling link stand in neither. Callers should use
// the returned folder, because LongPaths sets it to the nested one.
FolderContents fillFolder(FolderKind kind, const QString &folder)
{
    FolderContents e;
    e.folder = folder;
    const QSize size(120, 80);
    switch (kind) {
    case FolderKind::BadFiles:
        for (const QString &ext : fixtures::pictureExtensions()) {
            writeFile(join(folder, "good." + ext), picture(ext, kBlue, size));
            writeFile(join(folder, "empty." + ext), QByteArray());
            writeFile(join(folder, "first byte." + ext), picture(ext, kBlue, size).left(1));
            // The picture is encoded here just to learn its length; half of that, rounded down, is
            // kept.
            fixtures::writeTruncated(join(folder, "cut." + ext), size, kBlue,
                                     picture(ext, kBlue, size).size() / 2);
            fixtures::writeCorrupt(join(folder, "corrupt." + ext), size, kBlue);
            e.decoding << "good." + ext;
            e.unreadable << "empty." + ext << "first byte." + ext << "cut." + ext
                         << "corrupt." + ext;
        }
        break;
    case FolderKind::LyingKinds: {
        // Real pictures under another kind's extension. They count as decoding, so a reader has to
        // go by the content and not by the name.
        const QList<QPair<QString, QString>> pictures = {
            {"png named.jpg", "png"},  {"jpeg named.gif", "jpg"}, {"gif named.bmp", "gif"},
            {"bmp named.png", "bmp"},  {"tga named.pcx", "tga"},  {"pcx named.tga", "pcx"},
            {"wmf named.ico", "wmf"},  {"ico named.cur", "ico"},  {"cur named.ico", "cur"},
            {"jpeg named.wmf", "jpg"},
        };
        for (const auto &[name, content] : pictures) {
            writeFile(join(folder, name), picture(content, kBlue));
            e.decoding << name;
        }
        // Contents that are no picture at all. Several are formats that can refer to other files
        // or commands, so a test can look for traces of them being run. Should /bin/true be
        // absent, readFile's marker text takes its place and is no picture either.
        const QList<QPair<QString, QByteArray>> others = {
            {"text named.png", "This is not a picture, only some text.\n"},
            {"html named.jpg", "<html><body><img src=x onerror=alert(1)></body></html>\n"},
            {"postscript named.tga",
             "%!PS-Adobe-3.0\n(/etc/passwd) (r) file pop\nnewpath 0 0 moveto showpage\n"},
            {"svg named.gif",
             "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
             "width=\"10\" height=\"10\"><image href=\"/etc/passwd\"/></svg>"},
            {"mvg named.pcx",
             "push graphic-context\nviewbox 0 0 10 10\nimage over 0,0 0,0 "
             "'|touch pwned'\npop graphic-context\n"},
            {"zip named.png", QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10)},
            {"program named.bmp", readFile(QStringLiteral("/bin/true")).left(65536)},
        };
        for (const auto &[name, content] : others) {
            writeFile(join(folder, name), content);
            e.unreadable << name;
        }
        break;
    }
    case FolderKind::Bombs: {
        // In the entries before the last two, a small file claims a huge size, so a reader has to
        // check the size before it reserves memory.
        const QList<QPair<QString, QByteArray>> refused = {
            {"png declaring 30000x30000.png", pngDeclaring(QSize(30000, 30000))},
            {"jpeg declaring 65500x65500.jpg", jpegDeclaring(QSize(65500, 65500), false)},
            {"progressive jpeg declaring 16000x16000.jpg",
             jpegDeclaring(QSize(16000, 16000), true)},
            {"gif declaring 65535x65535.gif", gifDeclaring(QSize(65535, 65535))},
            {"bmp declaring 50000x50000.bmp", bmpDeclaring(QSize(50000, 50000))},
            {"tga declaring 60000x60000.tga", tgaDeclaring(QSize(60000, 60000))},
            {"pcx declaring 30000x30000.pcx", pcxDeclaring(QSize(30000, 30000))},
            {"wmf declaring 32000 inches.wmf", wmfDeclaring(QSize(32000, 32000), 1)},
            {"icon holding a huge png.ico", iconHolding(pngDeclaring(QSize(30000, 30000)))},
            // Real pictures too large to decode whole for a thumbnail.
            {"png bomb 9000x9000.png", pngBomb(QSize(9000, 9000))},
            {"tga bomb 9000x9000.tga", tgaRunLengthBomb(QSize(9000, 9000))},
        };
        for (const auto &[name, content] : refused) {
            writeFile(join(folder, name), content);
            e.unreadable << name;
        }
        // These two are listed as unreadable as well: at 81 million pixels they are refused for a
        // thumbnail, yet their data is complete. The two pictures added below have 16 and 4
        // million.
        e.naturalSizeOnly << "png bomb 9000x9000.png"
                          << "tga bomb 9000x9000.tga";
        // Large but within what a thumbnail may cost.
        writeFile(join(folder, "png bomb 4000x4000.png"), pngBomb(QSize(4000, 4000)));
        writeFile(join(folder, "tga bomb 2000x2000.tga"), tgaRunLengthBomb(QSize(2000, 2000)));
        e.decoding << "png bomb 4000x4000.png"
                   << "tga bomb 2000x2000.tga";
        break;
    }
    case FolderKind::NotFiles:
        writeFile(join(folder, "good.png"), picture("png", kBlue));
        symlinkTo("good.png", join(folder, "link to good.png"));
        e.decoding << "good.png"
                   << "link to good.png";
        fixtures::makeFifo(join(folder, "fifo.png"));
        symlinkTo("fifo.png", join(folder, "link to fifo.png"));
        makeSocket(folder, QStringLiteral("socket.jpg"));
        // A device node (the superuser's null device) named like a picture.
        if (::geteuid() == 0
            && ::mknod(toNative(join(folder, "device.bmp")).constData(), S_IFCHR | 0644,
                       makedev(1, 3))
                != 0)
            qFatal("cannot make a device node: %s", std::strerror(errno));
        symlinkTo("nowhere.gif", join(folder, "dangling.gif"));
        // Two links that point at each other, then one at itself; opening any of them fails. The
        // first can be made before its target, as symlink does not look at it.
        symlinkTo("loop b.png", join(folder, "loop a.png"));
        symlinkTo("loop a.png", join(folder, "loop b.png"));
        symlinkTo("self.png", join(folder, "self.png"));
        // Its name looks like a picture's and it holds a real one, so descending into it by
        // mistake would turn up an extra picture.
        makeFolder(join(folder, "folder named.jpg"));
        writeFile(join(folder, "folder named.jpg/inside.png"), picture("png", kBlue));
        symlinkTo("folder named.jpg", join(folder, "link to folder.png"));
        // Reading this never reaches an end, so code that reads a file whole without checking its
        // type would not return.
        symlinkTo("/dev/zero", join(folder, "endless device.png"));
        // A file that fails on reading, as on a broken disk: the kernel's memory file of the
        // reading process answers every read at offset 0 with an input/output error.
        symlinkTo("/proc/self/mem", join(folder, "read error.png"));
        e.unreadable << "read error.png";
        break;
    case FolderKind::Names: {
        const QStringList names = hostileNames();
        // Hues move in steps of 37 degrees, so names next to each other get clearly different
        // colours and a picture shown for the wrong name stands out: the eleventh gets 370 % 360 =
        // 10.
        for (int i = 0; i < names.size(); ++i) {
            writeFile(join(folder, names[i]),
                      picture("png", QColor::fromHsv((i * 37) % 360, 200, 200)));
            e.decoding << names[i];
        }
        break;
    }
    case FolderKind::LongPaths: {
        // Nested folders up to a path of kLongFolder bytes, then names that bring the full
        // path to the system's limit (4095 bytes) and past it.
        QString path = folder;
        while (path.size() < kLongFolder) {
            // Each level adds a slash and up to 200 characters. With 450 bytes to go the levels
            // add 201, 201 and 48. If a single byte is left, the part is still one character long
            // and the check below aborts the run.
            const int part = std::min<int>(200, kLongFolder - int(path.size()) - 1);
            path += QLatin1Char('/') + QString(std::max(1, part), QLatin1Char('d'));
            makeFolder(path);
        }
        // The loop counts characters while the limit counts bytes. They differ when the starting
        // folder's name is not plain ASCII, and this check catches that.
        if (toNative(path).size() != kLongFolder)
            qFatal("the long folder is %lld bytes", qint64(toNative(path).size()));
        e.folder = path;
        // Folder, slash, name and extension add up to exactly 4095 bytes here and to 4096 for the
        // next name. Both must also fit the 255-byte limit on one name, so kLongFolder cannot be
        // less than 3840.
        const QString atLimit = QString(4095 - kLongFolder - 1 - 4, QLatin1Char('x')) + ".png";
        const QString pastLimit = QString(4096 - kLongFolder - 1 - 4, QLatin1Char('y')) + ".png";
        const QString longest = QString(255 - 4, QLatin1Char('z')) + ".png";
        writeFile(join(path, "short.png"), picture("png", kBlue));
        // From here on writeAt is used, as a path past the limit cannot be opened in full.
        writeAt(path, atLimit, picture("png", kBlue));
        writeAt(path, pastLimit, picture("png", kBlue));
        writeAt(path, longest, picture("png", kBlue));
        e.decoding << "short.png" << atLimit;
        e.unreadable << pastLimit << longest;
        break;
    }
    case FolderKind::Thousands: {
        // Encoded once and written 5000 times, which keeps the setup short.
        const QByteArray one = picture("png", kBlue, QSize(1, 1));
        for (int i = 0; i < 5000; ++i) {
            const QString name = QStringLiteral("p%1.png").arg(i, 5, 10, QLatin1Char('0'));
            writeFile(join(folder, name), one);
            e.decoding << name;
        }
        for (int i = 0; i < 20; ++i) {
            // Spreads the bad files through the list, one for every 250 good ones. The zero
            // padding makes text order match number order, so "p00250 bad.jpg" lands next to
            // "p00250.png".
            const QString name =
                QStringLiteral("p%1 bad.jpg").arg(i * 250, 5, 10, QLatin1Char('0'));
            writeFile(join(folder, name), "not a picture");
            e.unreadable << name;
        }
        break;
    }
    case FolderKind::Frames: {
        const QByteArray many = gifWithFrames(10000);
        writeFile(join(folder, "10000 frames.gif"), many);
        // A frame takes 23 bytes after a 38-byte start, so the half of 115019 bytes ends just
        // inside a frame, after 4999 whole ones. It is expected to decode from those.
        writeFile(join(folder, "10000 frames cut in half.gif"), many.left(many.size() / 2));
        writeFile(join(folder, "two frames.gif"),
                  fixtures::animatedGifBytes(QSize(20, 10), kBlue, kRed));
        e.decoding << "10000 frames.gif"
                   << "10000 frames cut in half.gif"
                   << "two frames.gif";
        break;
    }
    }
    return e;
}

// ---- Faults on disk

bool enterPrivateMounts()
{
    // Gives the process its own view of the mounts, then marks them private, all the way down, so
    // that later mounts do not spread back to the system. This needs privileges; without them the
    // result is false. Threads already running keep the old view, so call it before starting
    // others.
    g_privateMounts = ::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return g_privateMounts;
}

bool havePrivateMounts()
{
    return g_privateMounts;
}

// Takes charge of a mount that has already been made; the destructor undoes it.
Mount::Mount(QByteArray target)
    : m_target(std::move(target))
{ }

// MNT_DETACH takes the mount out of the tree at once even if files on it are still open, where a
// plain unmount would fail as busy.
Mount::~Mount()
{
    ::umount2(m_target.constData(), MNT_DETACH);
}

// The new file system covers the folder, hiding what was in it until the Mount goes, so files for
// the test must be written afterwards. Mode 0777 lets AsNobody write there too.
std::unique_ptr<Mount> Mount::tmpfs(const QString &folder, qint64 bytes)
{
    if (!g_privateMounts)
        qFatal("hostile: mounting needs a private mount namespace");
    const QByteArray target = toNative(folder);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
    if (::mount("tmpfs", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
        != 0)
        fatal("cannot mount a file system on", folder);
    return std::unique_ptr<Mount>(new Mount(target));
}

// Binds the folder onto itself, so its files stay visible while writing through this path fails.
// Once the Mount goes, the folder is writable again.
std::unique_ptr<Mount> Mount::readOnly(const QString &folder)
{
    if (!g_privateMounts)
        qFatal("hostile: mounting needs a private mount namespace");
    const QByteArray target = toNative(folder);
    if (::mount(target.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
        fatal("cannot bind", folder);
    std::unique_ptr<Mount> m(new Mount(target));
    // The kernel ignores the read-only flag on the first bind, so a second call has to set it.
    if (::mount(nullptr, target.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr)
        != 0)
        fatal("cannot make read-only", folder);
    return m;
}

// The order carries the result: the small file system goes on before any file is written, it is
// filled after the older file is in place, and write protection comes last. Do not combine
// existing with "folder", since the name would then be taken by a file and the write inside it
// would abort. The result is null for faults that need no mount.
std::unique_ptr<Mount> stageWriteFault(const QString &fault, const QString &folder,
                                       const QString &name, bool existing, qint64 fullBytes)
{
    std::unique_ptr<Mount> mount;
    if (fault == QLatin1String("full"))
        mount = Mount::tmpfs(folder, fullBytes);
    if (existing)
        writeFile(join(folder, name), "an older file of the same name");
    if (fault == QLatin1String("folder")) {
        makeFolder(join(folder, name));
        writeFile(join(folder, name + QLatin1String("/inside.png")), "kept");
    }
    if (fault == QLatin1String("full"))
        fill(folder);
    if (fault == QLatin1String("read-only"))
        mount = Mount::readOnly(folder);
    if (fault == QLatin1String("not writable") && ::chmod(toNative(folder).constData(), 0555) != 0)
        fatal("cannot make unwritable", folder);
    return mount;
}

// Puts in force the faults that belong to the running code rather than to the disk. Start it after
// staging, which needs the original identity, and keep it around the tested action alone. The size
// limit is 16384 bytes.
WriteFaultScope::WriteFaultScope(const QString &fault)
{
    if (fault == QLatin1String("not writable"))
        m_nobody.emplace();
    if (fault == QLatin1String("size limit"))
        m_limit.emplace(16 * 1024);
}

// The named file must exist for "vanished" and "folder", as the run aborts when it cannot be
// unlinked. With "folder" a non-empty folder then takes its place under the same name.
std::unique_ptr<Mount> stageDeleteFault(const QString &fault, const QString &folder,
                                        const QString &name)
{
    std::unique_ptr<Mount> mount;
    if (fault == QLatin1String("read-only"))
        mount = Mount::readOnly(folder);
    if (fault == QLatin1String("not writable") && ::chmod(toNative(folder).constData(), 0555) != 0)
        fatal("cannot make unwritable", folder);
    if (fault == QLatin1String("vanished") || fault == QLatin1String("folder")) {
        // Has to come before makeFolder, which accepts a name that is already there and would
        // leave the file in place.
        if (::unlink(toNative(join(folder, name)).constData()) != 0)
            fatal("cannot remove", join(folder, name));
    }
    if (fault == QLatin1String("folder")) {
        makeFolder(join(folder, name));
        writeFile(join(folder, name + QLatin1String("/inside.png")), "kept");
    }
    return mount;
}

// Use it on a file system of limited size, such as Mount::tmpfs makes; elsewhere it would use up
// the real disk. The file .filling stays behind, as removing it would give the space back.
void fill(const QString &folder)
{
    const QByteArray path = toNative(folder) + "/.filling";
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fatal("cannot fill", folder);
    const QByteArray block(4096, 'x');
    // The content does not matter here, only that the loop ends when a write fails. A partly taken
    // block still counts as progress and the following write then fails.
    while (::write(fd, block.constData(), size_t(block.size())) > 0) { }
    // What is left is less than a block; a byte at a time takes the rest.
    while (::write(fd, "x", 1) > 0) { }
    ::close(fd);
}

// The superuser passes permission checks, so a folder with mode 0555 would not stop it. Taking
// another identity for file access makes such modes count; a process that is not the superuser is
// left as it is.
AsNobody::AsNobody()
{
    if (::geteuid() != 0)
        return;
    // Only this thread's file access changes; the calls answer the previous identity.
    ::setfsgid(65534);
    ::setfsuid(65534);
    // setfsuid reports no error, but returns the identity in force before the call. An invalid id
    // of -1 changes nothing, so this reads back whether the switch took hold.
    if (::setfsuid(uid_t(-1)) != 65534)
        qFatal("hostile: cannot act as nobody");
}

AsNobody::~AsNobody()
{
    // The effective user was not changed by the constructor, so this test gives the same answer as
    // there and only a real switch is undone.
    if (::geteuid() != 0)
        return;
    ::setfsuid(0);
    ::setfsgid(0);
}

// Lowers the limit for the whole process, so files written elsewhere in it meanwhile are affected
// as well. With the signal ignored, a write past the limit fails with EFBIG.
FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    // Without this the first write past the limit ends the process.
    m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. A lowered hard limit could not be raised again without
    // privileges, and the destructor could not restore it.
    const rlimit limit {bytes, m_old.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        qFatal("hostile: cannot limit the file size: %s", std::strerror(errno));
}

// The limit goes back before the signal handler, so the default action, which ends the process, is
// not in force while the small limit still holds.
FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    ::signal(SIGXFSZ, m_oldHandler);
}

// ---- Responsiveness

namespace {
const QEvent::Type kTurn = QEvent::Type(QEvent::registerEventType());
}

// Queues the first turn at once, and each handled turn queues the next, so turns follow for as
// long as the event loop runs. A stretch of work that blocks the loop leaves a gap in the progress
// values seen.
TurnMeter::TurnMeter(std::function<qint64()> progress, std::function<void()> onTurn)
    : m_progress(std::move(progress))
    , m_onTurn(std::move(onTurn))
{
    post();
}

// Takes the queued turn out of the event queue, so nothing is delivered to a meter that is going
// away.
TurnMeter::~TurnMeter()
{
    m_stopped = true;
    QCoreApplication::removePostedEvents(this, kTurn);
}

void TurnMeter::post()
{
    // Low priority puts the turn behind ordinary events already waiting, so it is counted after
    // they have been handled. The queue owns the event and deletes it.
    QCoreApplication::postEvent(this, new QEvent(kTurn), Qt::LowEventPriority);
}

bool TurnMeter::event(QEvent *e)
{
    if (e->type() != kTurn)
        return QObject::event(e);
    if (m_stopped)
        return true;
    ++m_turns;
    const qint64 now = m_progress ? m_progress() : 0;
    // Keeps one entry for each progress value however many turns fall on it, so the list grows
    // with the steps and not with the turns.
    if (!m_seen.contains(now))
        m_seen.append(now);
    // Runs before the next turn is queued: an event loop started inside the callback gets no
    // turns, and the callback must not delete the meter, which is still used below.
    if (m_onTurn)
        m_onTurn();
    post();
    return true;
}

// Finds the first progress value in the range, both ends included, at which the loop got no turn:
// with 0, 1 and 3 seen, asking for 0 to 3 gives 2. The result is -1 when none is missing, and also
// for an empty range.
qint64 TurnMeter::firstStepWithoutTurn(qint64 first, qint64 last) const
{
    for (qint64 step = first; step <= last; ++step)
        if (!m_seen.contains(step))
            return step;
    return -1;
}

} // namespace tavrin::hostile
