// What a progressive JPEG's thumbnail costs, and what it would cost if the decoder were given
// only the scans that the 1/8 scaled decode uses.
//
// At 1/8 scale libjpeg computes each full-resolution component (the luminance of a 4:2:0
// picture) from the DC coefficient of its blocks alone; its AC scans, most of a progressive
// file, are decoded into the coefficient buffer and never used. Components stored at less than
// full resolution are scaled by a larger inverse DCT that uses some AC coefficients, so all of
// their scans are kept. One detail keeps the result exact: libjpeg's block smoothing, on by
// default for progressive pictures, also interpolates the DC values of a component that has no
// AC data at all. Each dropped component therefore gets one tiny scan of all its AC
// coefficients, all zero (a few run-of-zero-blocks codes): libjpeg then holds every
// coefficient as known, uses the DC values as they are and skips the smoothing pass. The
// output is bit for bit the thumbnail of the whole file.
//
//   bench_progressive <folder> ... [--rounds <n>]
//
// For every progressive JPEG in the folders (and a few made here: 4:4:4, grey, restart
// intervals, odd sizes): the thumbnail through LoadPictureForBox from the whole file, and
// through decodePicture from the kept scans; whether the two are identical, the bytes kept,
// and the median times.

#include "platform/picture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int u16(const QByteArray &d, qsizetype i)
{
    return (uchar(d[i]) << 8) | uchar(d[i + 1]);
}

// Appends bits most significant first, with the JPEG byte stuffing after 0xFF.
class BitWriter
{
public:
    explicit BitWriter(QByteArray &out)
        : m_out(out)
    { }
    void put(quint32 bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_acc = (m_acc << 1) | ((bits >> i) & 1u);
            if (++m_used == 8)
                flushByte();
        }
    }
    void finish()
    {
        while (m_used != 0)
            put(1, 1); // padding with ones
    }

private:
    void flushByte()
    {
        m_out.append(char(m_acc));
        if (m_acc == 0xFF)
            m_out.append('\0');
        m_acc = 0;
        m_used = 0;
    }
    QByteArray &m_out;
    quint32 m_acc = 0;
    int m_used = 0;
};

// The kept scans of a progressive Huffman-coded JPEG for a 1/8 scaled decode, or an empty array
// when the data is not such a JPEG or its structure is not the plain one this understands
// (then the whole file is decoded as before).
QByteArray keptScansForEighth(const QByteArray &d)
{
    if (d.size() < 4 || uchar(d[0]) != 0xFF || uchar(d[1]) != 0xD8)
        return {};
    QByteArray out = d.left(2);
    out.reserve(d.size() / 8);
    struct Component
    {
        int id;
        bool full;
    };
    std::vector<Component> components;
    int width = 0;
    int height = 0;
    bool progressive = false;
    qsizetype i = 2;
    for (;;) {
        if (i + 2 > d.size() || uchar(d[i]) != 0xFF)
            return {};
        const uchar m = uchar(d[i + 1]);
        if (m == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (m == 0xD9)
            break;
        if (i + 4 > d.size())
            return {};
        const int length = u16(d, i + 2);
        if (length < 2 || i + 2 + length > d.size())
            return {};
        if (m == 0xC2) {
            if (length < 8)
                return {};
            height = u16(d, i + 5);
            width = u16(d, i + 7);
            const int n = uchar(d[i + 9]);
            if (length != 8 + 3 * n || n < 1 || width < 1 || height < 1)
                return {};
            int maxH = 0;
            int maxV = 0;
            for (int k = 0; k < n; ++k) {
                const int s = uchar(d[i + 11 + 3 * k]);
                maxH = std::max(maxH, s >> 4);
                maxV = std::max(maxV, s & 15);
            }
            for (int k = 0; k < n; ++k) {
                const int s = uchar(d[i + 11 + 3 * k]);
                components.push_back(
                    {uchar(d[i + 10 + 3 * k]), (s >> 4) == maxH && (s & 15) == maxV});
            }
            progressive = true;
        } else if ((m >= 0xC0 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            return {}; // baseline, arithmetic or lossless: nothing to leave out
        }
        if (m != 0xDA) {
            out.append(d.constData() + i, 2 + length);
            i += 2 + length;
            continue;
        }
        if (!progressive)
            return {};
        // A scan: its header, then entropy-coded data up to the next marker that is neither a
        // restart marker nor a stuffed zero.
        const int ns = uchar(d[i + 4]);
        if (length != 6 + 2 * ns)
            return {};
        const int ss = uchar(d[i + 5 + 2 * ns]);
        bool keep = ss == 0;
        for (int k = 0; k < ns && !keep; ++k) {
            const int id = uchar(d[i + 5 + 2 * k]);
            const auto c = std::find_if(components.begin(), components.end(),
                                        [id](const Component &x) { return x.id == id; });
            if (c == components.end())
                return {};
            keep = !c->full;
        }
        const char *const begin = d.constData();
        const char *const end = begin + d.size();
        const char *e = begin + i + 2 + length;
        for (;;) {
            e = static_cast<const char *>(std::memchr(e, 0xFF, size_t(end - e)));
            if (!e || e + 1 >= end)
                return {};
            const uchar next = uchar(e[1]);
            if (next != 0 && !(next >= 0xD0 && next <= 0xD7))
                break;
            e += 2;
        }
        if (keep)
            out.append(d.constData() + i, (e - begin) - i);
        i = e - begin;
    }
    if (!progressive)
        return {};

    // One all-zero scan of the AC coefficients 1 to 63 for each full-resolution component.
    // Huffman table: the 15 end-of-band run codes EOB0..EOB14, four bits each.
    QByteArray dht("\xFF\xC4\x00\x22\x13", 5); // AC table 3
    const char counts[16] = {0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    dht.append(counts, 16);
    for (int r = 0; r < 15; ++r)
        dht.append(char(r << 4));
    out.append(dht);
    out.append(QByteArray("\xFF\xDD\x00\x04\x00\x00", 6)); // no restart intervals from here
    const qint64 blocks = qint64((width + 7) / 8) * ((height + 7) / 8);
    for (const Component &c : components) {
        if (!c.full)
            continue;
        const char sos[10] = {char(0xFF), char(0xDA), 0, 8, 1, char(c.id), 0x03, 1, 63, 0};
        out.append(sos, 10);
        BitWriter bits(out);
        for (qint64 left = blocks; left > 0;) {
            const int run = int(std::min<qint64>(left, 32767));
            int n = 0;
            while ((2 << n) <= run)
                ++n;
            bits.put(quint32(n), 4); // the code of EOBn is n itself
            bits.put(quint32(run - (1 << n)), n);
            left -= run;
        }
        bits.finish();
    }
    out.append("\xFF\xD9", 2);
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool isProgressive(const QByteArray &d)
{
    for (qsizetype i = 2; i + 3 < d.size();) {
        if (uchar(d[i]) != 0xFF)
            return false;
        const uchar m = uchar(d[i + 1]);
        if (m == 0xC2)
            return true;
        if (m == 0xDA || (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC))
            return false;
        i += 2 + u16(d, i + 2);
    }
    return false;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A few progressive pictures of the shapes real files come in, made with cjpeg.
QStringList makeVariants(const QString &dir)
{
    struct Variant
    {
        const char *name;
        int w, h;
        QStringList options;
    };
    const Variant variants[] = {
        {"v420.jpg", 4000, 3000, {}},
        {"v444.jpg", 3000, 2000, {QStringLiteral("-sample"), QStringLiteral("1x1")}},
        {"v422.jpg", 2400, 1600, {QStringLiteral("-sample"), QStringLiteral("2x1")}},
        {"vgrey.jpg", 2000, 1500, {QStringLiteral("-grayscale")}},
        {"vrestart.jpg", 2000, 1500, {QStringLiteral("-restart"), QStringLiteral("3")}},
        {"vodd.jpg", 4001, 2999, {}},
        {"vsmall.jpg", 300, 200, {}}, // not reduced by 8: decoded whole
    };
    QStringList made;
    for (const Variant &v : variants) {
        QImage image(v.w, v.h, QImage::Format_RGB32);
        for (int y = 0; y < v.h; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < v.w; ++x)
                line[x] = qRgb((x * 255 / v.w + (x * y) % 7) & 255, (y * 255 / v.h) & 255,
                               ((x ^ y) & 63) + 96);
        }
        QByteArray ppm;
        QBuffer buffer(&ppm);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PPM");
        QProcess cjpeg;
        QStringList args = {QStringLiteral("-quality"), QStringLiteral("90"),
                            QStringLiteral("-progressive")};
        args += v.options;
        args += {QStringLiteral("-outfile"), dir + QLatin1Char('/') + QLatin1String(v.name)};
        cjpeg.start(QStringLiteral("cjpeg"), args);
        cjpeg.write(ppm);
        cjpeg.closeWriteChannel();
        if (cjpeg.waitForFinished(60000) && cjpeg.exitCode() == 0)
            made.append(dir + QLatin1Char('/') + QLatin1String(v.name));
    }
    return made;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tavrin::initPictureServices(argv[0]);
    QStringList folders;
    int rounds = 3;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = qMax(1, args[++i].toInt());
        else
            folders.append(args[i]);
    }
    QTemporaryDir scratch;
    QStringList files = makeVariants(scratch.path());
    for (const QString &folder : std::as_const(folders)) {
        const QFileInfoList list = QDir(folder).entryInfoList(
            {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}, QDir::Files, QDir::Name);
        for (const QFileInfo &f : list)
            files.append(f.filePath());
    }

    const QSize box(66, 66);
    std::vector<double> whole;
    std::vector<double> kept;
    qint64 bytesWhole = 0;
    qint64 bytesKept = 0;
    int tested = 0;
    int identical = 0;
    for (const QString &path : std::as_const(files)) {
        const QByteArray data = readAll(path);
        if (!isProgressive(data))
            continue;
        const QByteArray scans = keptScansForEighth(data);
        ++tested;
        const tavrin::Picture reference = tavrin::LoadPictureForBox(path, box);
        // Left whole when the picture is not reduced by 8 at least (the thumbnail of a small
        // picture uses AC coefficients of every component).
        const QSize stored = reference.size();
        const bool eighth = stored.width() >= 8 * reference.image().width()
            && stored.height() >= 8 * reference.image().height();
        const QByteArray input = eighth && !scans.isEmpty() ? scans : data;
        const tavrin::Picture pruned = tavrin::decodePicture(input, path, box);
        const bool same = pruned.size() == reference.size() && pruned.image() == reference.image();
        identical += same ? 1 : 0;
        if (!same || tested <= 8)
            std::printf("  %-40s %5.1f%% of the bytes kept, %s\n",
                        qPrintable(QFileInfo(path).fileName()), 100.0 * input.size() / data.size(),
                        same ? "identical" : "DIFFERENT");
        std::vector<double> a;
        std::vector<double> b;
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            t.start();
            (void)tavrin::decodePicture(data, path, box);
            a.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            if (eighth) {
                const QByteArray selected = keptScansForEighth(data);
                (void)tavrin::decodePicture(selected.isEmpty() ? data : selected, path, box);
            } else {
                (void)tavrin::decodePicture(data, path, box);
            }
            b.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        whole.push_back(median(a));
        kept.push_back(median(b));
        bytesWhole += data.size();
        bytesKept += input.size();
    }
    if (tested == 0) {
        std::printf("no progressive JPEG found\n");
        return 1;
    }
    std::printf("%d progressive JPEGs, %d thumbnails identical to the whole file's\n", tested,
                identical);
    std::printf("  bytes decoded: %.1f%% of the files\n",
                100.0 * double(bytesKept) / double(bytesWhole));
    std::printf("  thumbnail from the whole file: median %.1f ms; from the kept scans (the scan "
                "selection included): median %.1f ms\n",
                median(whole), median(kept));
    return identical == tested ? 0 : 1;
}
