// A progressive JPEG's picture at 1/8 of its size from its DC scans alone.
//
// libjpeg keeps the coefficients of the whole picture for a progressive file, whatever the
// output size: 36 MB for 12 megapixels, per decode, so a folder of such files decoded on every
// core at once would hold hundreds of megabytes. At 1/8 each 8 x 8 block becomes one pixel,
// the mean its DC coefficient codes, and the DC coefficients come in scans of their own, the
// first of the file. So this reads those scans and nothing else, holding one number a block.
//
// For components stored at full resolution the pixels are exactly libjpeg's 1/8 decode of the
// whole file (its 1 x 1 inverse DCT and colour conversion). A component stored at less than
// full resolution (the colour of a 4:2:0 picture) gets its DC value over its whole block,
// where libjpeg would use a 2 x 2 inverse DCT or upsampling: a difference of a few levels in
// the colour at 1/8 scale, which drawing the thumbnail averages away.
//
// Anything unusual (other frame types, precision, component counts or sampling, a scan
// order libjpeg would warn about, entropy data that runs short or holds an invalid code, an
// unexpected marker) gives a null image and the caller decodes the file with libjpeg as
// before, so what fails or is repaired there is met exactly as it was.

#include "decode.h"

#include "platform/fs.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace tavrin::decode {

namespace {

constexpr int kMaxComponents = 3;

int be16(const uchar *p)
{
    return (p[0] << 8) | p[1];
}

// A Huffman table in the canonical form of the standard (F.2.2.3): for each code length the
// largest code and where that length's values start.
struct Huffman
{
    bool defined = false;
    std::array<int, 18> maxCode {}; // -1: no code of that length
    std::array<int, 17> valueOffset {};
    std::array<uchar, 256> values {};
    // The codes of up to kFastBits bits, looked up from the next kFastBits bits: the length
    // in the high byte and the value in the low one, 0 for a longer code.
    static constexpr int kFastBits = 9;
    std::array<quint16, 1 << kFastBits> fast {};

    bool define(const uchar *counts, const uchar *symbols, int total)
    {
        fast.fill(0);
        int code = 0;
        int k = 0;
        for (int length = 1; length <= 16; ++length) {
            const int n = counts[length - 1];
            valueOffset[size_t(length)] = k - code;
            for (int j = 0; j < n; ++j, ++k, ++code) {
                // A code set that overflows its length is not a prefix code.
                if (code >= (1 << length))
                    return false;
                if (length <= kFastBits) {
                    const int shift = kFastBits - length;
                    for (int f = code << shift; f < (code + 1) << shift; ++f)
                        fast[size_t(f)] = quint16((length << 8) | symbols[k]);
                }
            }
            maxCode[size_t(length)] = n ? code - 1 : -1;
            code <<= 1;
        }
        maxCode[17] = 0x7fffffff;
        std::copy(symbols, symbols + total, values.begin());
        defined = true;
        return true;
    }
};

// The entropy-coded data of one scan, most significant bit first, stuffed zeros removed. It
// stops at the first marker; reading past the data's end or a marker is noted, not padded
// over silently.
class BitReader
{
public:
    BitReader(const uchar *p, const uchar *end)
        : m_p(p)
        , m_end(end)
    { }

    // The next n bits (n <= 16).
    int get(int n)
    {
        fill(n);
        if (n > m_bits) {
            m_overrun = true;
            return 0;
        }
        m_bits -= n;
        return int((m_acc >> m_bits) & ((1u << n) - 1));
    }

    int decode(const Huffman &h)
    {
        fill(16);
        if (m_bits >= Huffman::kFastBits) {
            const quint16 f = h.fast[size_t((m_acc >> (m_bits - Huffman::kFastBits))
                                            & ((1u << Huffman::kFastBits) - 1))];
            if (f != 0) {
                m_bits -= f >> 8;
                return f & 0xff;
            }
        }
        int code = 0;
        for (int length = 1; length <= 16; ++length) {
            code = (code << 1) | get(1);
            if (m_overrun)
                return 0;
            if (code <= h.maxCode[size_t(length)])
                return h.values[size_t(std::clamp(code + h.valueOffset[size_t(length)], 0, 255))];
        }
        m_overrun = true; // no such code
        return 0;
    }

    // At a restart: the bits left in the current byte are padding, then the marker RSTn must
    // come.
    bool restart(int n)
    {
        m_bits = 0;
        m_acc = 0;
        if (m_end - m_p < 2 || m_p[0] != 0xFF || m_p[1] != 0xD0 + (n & 7))
            return false;
        m_p += 2;
        return true;
    }

    bool overrun() const { return m_overrun; }

private:
    void fill(int n)
    {
        while (m_bits < n && m_bits <= 56) {
            if (m_p >= m_end || m_p[0] == 0xFF) {
                if (m_p + 1 < m_end && m_p[0] == 0xFF && m_p[1] == 0x00) {
                    m_acc = (m_acc << 8) | 0xFF;
                    m_bits += 8;
                    m_p += 2;
                    continue;
                }
                return; // a marker, or the end of the data: no more bits
            }
            m_acc = (m_acc << 8) | *m_p++;
            m_bits += 8;
        }
    }

    const uchar *m_p;
    const uchar *m_end;
    quint64 m_acc = 0;
    int m_bits = 0;
    bool m_overrun = false;
};

int extend(int value, int bits)
{
    return value < (1 << (bits - 1)) ? value - (1 << bits) + 1 : value;
}

struct Component
{
    int id = 0;
    int h = 1;
    int v = 1;
    int quantTable = 0;
    int quant = 0; // the DC quantisation step, taken at the component's first scan
    int blocksWide = 0; // the blocks that hold picture, without an MCU's padding
    int blocksHigh = 0;
    int stride = 0; // blocks a row in dc, padded to whole MCUs
    std::vector<qint16> dc;
    bool started = false; // its first DC scan has been read
    int nextBit = -1; // the bit its next DC refinement scan must bring
};

// Where the entropy-coded data that starts at p ends: at the first marker that is neither a
// stuffed zero nor a restart marker.
const uchar *scanEnd(const uchar *p, const uchar *end)
{
    for (;;) {
        p = static_cast<const uchar *>(std::memchr(p, 0xFF, size_t(end - p)));
        if (!p || p + 1 >= end)
            return nullptr;
        const uchar next = p[1];
        if (next != 0 && !(next >= 0xD0 && next <= 0xD7))
            return p;
        p += 2;
    }
}

uchar sample(int dc, int quant)
{
    // libjpeg's 1 x 1 inverse DCT: the dequantised DC coefficient divided by 8, rounded, plus
    // the centre of the sample range.
    const int value = ((dc * quant + 4) >> 3) + 128;
    return uchar(std::clamp(value, 0, 255));
}

// libjpeg's YCbCr to RGB conversion in 16-bit fixed point, rounding as it does.
struct YccTables
{
    std::array<int, 256> crR {}, cbB {}, crG {}, cbG {};
    YccTables()
    {
        constexpr int kScale = 16;
        constexpr int kHalf = 1 << (kScale - 1);
        const auto fix = [](double x) {
            return int(x * (1 << kScale) + 0.5);
        };
        for (int i = 0; i < 256; ++i) {
            const int x = i - 128;
            crR[size_t(i)] = (fix(1.40200) * x + kHalf) >> kScale;
            cbB[size_t(i)] = (fix(1.77200) * x + kHalf) >> kScale;
            crG[size_t(i)] = -fix(0.71414) * x;
            cbG[size_t(i)] = -fix(0.34414) * x + kHalf;
        }
    }
};

const YccTables &yccTables()
{
    static const YccTables t;
    return t;
}

uchar clamp255(int v)
{
    return uchar(std::clamp(v, 0, 255));
}

} // namespace

qint64 jpegDcBytes(QSize size)
{
    if (size.isEmpty())
        return 0;
    // The DC values of three components at full resolution (at most), the 1/8 picture.
    const qint64 blocks = qint64((size.width() + 7) / 8 + 4) * ((size.height() + 7) / 8 + 4);
    return blocks * (kMaxComponents * 2 + 4);
}

QImage jpegEighthFromDc(const QByteArray &data)
{
    const uchar *const begin = reinterpret_cast<const uchar *>(data.constData());
    const uchar *const end = begin + data.size();
    if (data.size() < 4 || begin[0] != 0xFF || begin[1] != 0xD8)
        return {};

    std::array<int, 4> quantDc {};
    std::array<bool, 4> quantDefined {};
    std::array<Huffman, 4> dcTables;
    std::array<bool, 4> acTables {};
    std::vector<Component> comps;
    int width = 0;
    int height = 0;
    int maxH = 1;
    int maxV = 1;
    int mcusWide = 0;
    int mcusHigh = 0;
    int restartInterval = 0;
    bool sawJfif = false;
    int adobeTransform = -1;
    bool sawEnd = false;

    const uchar *p = begin + 2;
    while (!sawEnd) {
        if (end - p < 2 || p[0] != 0xFF)
            return {};
        const uchar m = p[1];
        if (m == 0xFF) { // a fill byte before a marker
            ++p;
            continue;
        }
        if (m == 0xD9) {
            sawEnd = true;
            break;
        }
        if (end - p < 4)
            return {};
        const int length = be16(p + 2);
        if (length < 2 || end - p < 2 + length)
            return {};
        const uchar *const seg = p + 4;
        const uchar *const segEnd = p + 2 + length;
        const int segLength = length - 2;

        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            // Only one progressive Huffman-coded frame of 8-bit samples.
            if (m != 0xC2 || !comps.empty() || segLength < 6)
                return {};
            const int precision = seg[0];
            height = be16(seg + 1);
            width = be16(seg + 3);
            const int n = seg[5];
            if (precision != 8 || width < 1 || height < 1 || (n != 1 && n != 3)
                || segLength != 6 + 3 * n)
                return {};
            for (int k = 0; k < n; ++k) {
                Component c;
                c.id = seg[6 + 3 * k];
                c.h = seg[7 + 3 * k] >> 4;
                c.v = seg[7 + 3 * k] & 15;
                c.quantTable = seg[8 + 3 * k];
                if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.quantTable > 3)
                    return {};
                for (const Component &o : comps)
                    if (o.id == c.id)
                        return {};
                maxH = std::max(maxH, c.h);
                maxV = std::max(maxV, c.v);
                comps.push_back(c);
            }
            mcusWide = (width + 8 * maxH - 1) / (8 * maxH);
            mcusHigh = (height + 8 * maxV - 1) / (8 * maxV);
            for (Component &c : comps) {
                if (maxH % c.h != 0 || maxV % c.v != 0)
                    return {};
                const int w = (width * c.h + maxH - 1) / maxH;
                const int hh = (height * c.v + maxV - 1) / maxV;
                c.blocksWide = (w + 7) / 8;
                c.blocksHigh = (hh + 7) / 8;
                c.stride = mcusWide * c.h;
                c.dc.assign(size_t(c.stride) * size_t(mcusHigh * c.v), 0);
            }
        } else if (m == 0xDB) {
            for (const uchar *q = seg; q < segEnd;) {
                const int pq = q[0] >> 4;
                const int tq = q[0] & 15;
                const int bytes = 1 + 64 * (pq ? 2 : 1);
                if (pq > 1 || tq > 3 || segEnd - q < bytes)
                    return {};
                quantDc[size_t(tq)] = pq ? be16(q + 1) : q[1];
                quantDefined[size_t(tq)] = true;
                q += bytes;
            }
        } else if (m == 0xC4) {
            for (const uchar *q = seg; q < segEnd;) {
                if (segEnd - q < 17)
                    return {};
                const int tc = q[0] >> 4;
                const int th = q[0] & 15;
                int total = 0;
                for (int k = 1; k <= 16; ++k)
                    total += q[k];
                if (tc > 1 || th > 3 || total > 256 || segEnd - q < 17 + total)
                    return {};
                if (tc == 0) {
                    if (!dcTables[size_t(th)].define(q + 1, q + 17, total))
                        return {};
                } else {
                    acTables[size_t(th)] = true;
                }
                q += 17 + total;
            }
        } else if (m == 0xDC) {
            return {}; // a height given after the first scan
        } else if (m == 0xDD) {
            if (segLength != 2)
                return {};
            restartInterval = be16(seg);
        } else if (m == 0xE0) {
            if (segLength >= 14 && std::memcmp(seg, "JFIF\0", 5) == 0)
                sawJfif = true;
        } else if (m == 0xEE) {
            if (segLength >= 12 && std::memcmp(seg, "Adobe", 5) == 0)
                adobeTransform = seg[11];
        } else if (m == 0xDA) {
            if (comps.empty() || segLength < 1)
                return {};
            const int ns = seg[0];
            if (ns < 1 || ns > int(comps.size()) || segLength != 4 + 2 * ns)
                return {};
            std::array<Component *, kMaxComponents> inScan {};
            std::array<int, kMaxComponents> dcTable {};
            for (int k = 0; k < ns; ++k) {
                const int id = seg[1 + 2 * k];
                const auto c = std::find_if(comps.begin(), comps.end(),
                                            [id](const Component &x) { return x.id == id; });
                if (c == comps.end())
                    return {};
                for (int j = 0; j < k; ++j)
                    if (inScan[size_t(j)] == &*c)
                        return {};
                inScan[size_t(k)] = &*c;
                dcTable[size_t(k)] = seg[2 + 2 * k] >> 4;
                if ((seg[2 + 2 * k] & 15) > 3 || dcTable[size_t(k)] > 3)
                    return {};
            }
            const int ss = seg[1 + 2 * ns];
            const int se = seg[2 + 2 * ns];
            const int ah = seg[3 + 2 * ns] >> 4;
            const int al = seg[3 + 2 * ns] & 15;
            if (al > 13 || (ah != 0 && al != ah - 1))
                return {};
            const uchar *const data0 = segEnd;
            const uchar *const dataEnd = scanEnd(data0, end);
            if (!dataEnd)
                return {};
            p = dataEnd;
            if (ss != 0) {
                // An AC scan: not needed, but one libjpeg accepts, so that a file its decode
                // refuses is refused here too.
                const int table = seg[2] & 15;
                if (ns != 1 || se < ss || se > 63 || !acTables[size_t(table)]
                    || !inScan[0]->started)
                    return {};
                continue;
            }
            if (se != 0)
                return {};
            for (int k = 0; k < ns; ++k) {
                Component &c = *inScan[size_t(k)];
                if (ah == 0) {
                    if (c.started || !dcTables[size_t(dcTable[size_t(k)])].defined
                        || !quantDefined[size_t(c.quantTable)])
                        return {};
                    c.quant = quantDc[size_t(c.quantTable)];
                } else if (!c.started || c.nextBit != al) {
                    return {};
                }
            }

            BitReader bits(data0, dataEnd);
            std::array<qint64, kMaxComponents> predictor {};
            int restartsLeft = restartInterval;
            int nextRestart = 0;
            const bool interleaved = ns > 1;
            const int units =
                interleaved ? mcusWide * mcusHigh : inScan[0]->blocksWide * inScan[0]->blocksHigh;
            const int unitsWide = interleaved ? mcusWide : inScan[0]->blocksWide;
            for (int u = 0; u < units; ++u) {
                if (restartInterval != 0) {
                    if (restartsLeft == 0) {
                        if (!bits.restart(nextRestart))
                            return {};
                        nextRestart = (nextRestart + 1) & 7;
                        predictor.fill(0);
                        restartsLeft = restartInterval;
                    }
                    --restartsLeft;
                }
                const int ux = u % unitsWide;
                const int uy = u / unitsWide;
                for (int k = 0; k < ns; ++k) {
                    Component &c = *inScan[size_t(k)];
                    const int bw = interleaved ? c.h : 1;
                    const int bh = interleaved ? c.v : 1;
                    for (int by = 0; by < bh; ++by) {
                        for (int bx = 0; bx < bw; ++bx) {
                            qint16 &coef = c.dc[size_t(uy * bh + by) * size_t(c.stride)
                                                + size_t(ux * bw + bx)];
                            if (ah == 0) {
                                const int s = bits.decode(dcTables[size_t(dcTable[size_t(k)])]);
                                if (s > 15)
                                    return {};
                                const int diff = s ? extend(bits.get(s), s) : 0;
                                predictor[size_t(k)] += diff;
                                coef = qint16(predictor[size_t(k)] * (1 << al));
                            } else if (bits.get(1)) {
                                coef = qint16(coef | (1 << al));
                            }
                        }
                    }
                }
                if (bits.overrun())
                    return {};
            }
            for (int k = 0; k < ns; ++k) {
                inScan[size_t(k)]->started = true;
                inScan[size_t(k)]->nextBit = al - 1;
            }
            continue;
        }
        p = segEnd;
    }
    if (comps.empty())
        return {};
    for (const Component &c : comps)
        if (!c.started)
            return {};

    const int outW = (width + 7) / 8;
    const int outH = (height + 7) / 8;
    if (comps.size() == 1) {
        QImage image(outW, outH, QImage::Format_Grayscale8);
        if (image.isNull())
            return {};
        const Component &c = comps[0];
        for (int y = 0; y < outH; ++y) {
            uchar *line = image.scanLine(y);
            const qint16 *row = c.dc.data() + size_t(y) * size_t(c.stride);
            for (int x = 0; x < outW; ++x)
                line[x] = sample(row[x], c.quant);
        }
        return image;
    }

    // libjpeg's choice of colour space for three components.
    bool rgb = false;
    if (!sawJfif) {
        if (adobeTransform >= 0)
            rgb = adobeTransform == 0;
        else
            rgb = comps[0].id == 'R' && comps[1].id == 'G' && comps[2].id == 'B';
    }
    QImage image(outW, outH, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const YccTables &t = yccTables();
    std::array<std::vector<uchar>, kMaxComponents> rows;
    for (auto &r : rows)
        r.resize(size_t(outW));
    for (int y = 0; y < outH; ++y) {
        for (size_t k = 0; k < comps.size(); ++k) {
            const Component &c = comps[k];
            const int rx = maxH / c.h;
            const int ry = maxV / c.v;
            const qint16 *row = c.dc.data() + size_t(y / ry) * size_t(c.stride);
            uchar *out = rows[k].data();
            for (int x = 0; x < outW; ++x)
                out[x] = sample(row[x / rx], c.quant);
        }
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < outW; ++x) {
            const int a = rows[0][size_t(x)];
            const int b = rows[1][size_t(x)];
            const int c = rows[2][size_t(x)];
            if (rgb) {
                line[x] = qRgb(a, b, c);
            } else {
                line[x] = qRgb(clamp255(a + t.crR[size_t(c)]),
                               clamp255(a + ((t.cbG[size_t(b)] + t.crG[size_t(c)]) >> 16)),
                               clamp255(a + t.cbB[size_t(b)]));
            }
        }
    }
    return image;
}

namespace {

// The bytes of a file read in pieces after its head: at() and take() ask for more as needed.
class PieceReader
{
public:
    PieceReader(const QByteArray &head, FileReader &rest)
        : m_buffer(head)
        , m_rest(rest)
    { }

    // At least n bytes from the current position are at hand; false at the end of the file.
    bool have(qsizetype n)
    {
        while (m_buffer.size() - m_pos < n) {
            if (m_pos > 0) {
                m_buffer.remove(0, m_pos);
                m_pos = 0;
            }
            const qsizetype before = m_buffer.size();
            m_rest.append(m_buffer, kJpegPieceBytes);
            if (m_buffer.size() == before)
                return false;
        }
        return true;
    }
    uchar at(qsizetype i) const { return uchar(m_buffer[m_pos + i]); }
    // Moves on by n bytes that are at hand, appending them to out unless it is null.
    void take(qsizetype n, QByteArray *out)
    {
        if (out)
            out->append(m_buffer.constData() + m_pos, n);
        m_pos += n;
    }
    // Up to the next marker that ends entropy-coded data (neither a stuffed zero nor a restart
    // marker), appending the bytes to out unless it is null; false at the end of the file.
    bool takeEntropyData(QByteArray *out)
    {
        for (;;) {
            if (!have(2))
                return false;
            const char *begin = m_buffer.constData() + m_pos;
            const qsizetype avail = m_buffer.size() - m_pos;
            const auto *ff = static_cast<const char *>(std::memchr(begin, 0xFF, size_t(avail - 1)));
            if (!ff) {
                take(avail - 1, out);
                continue;
            }
            const qsizetype at = ff - begin;
            const uchar next = uchar(ff[1]);
            if (next != 0 && !(next >= 0xD0 && next <= 0xD7)) {
                take(at, out);
                return true;
            }
            take(at + 2, out);
        }
    }

private:
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    FileReader &m_rest;
};

} // namespace

DcScansRead jpegDcScansFromFile(const QByteArray &head, FileReader &rest, QByteArray &out)
{
    // Decided from the head alone: a progressive frame before the first scan.
    {
        const auto *p = reinterpret_cast<const uchar *>(head.constData());
        const qsizetype n = head.size();
        bool progressive = false;
        qsizetype i = 2;
        if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
            return DcScansRead::NotProgressive;
        while (!progressive) {
            if (i + 4 > n || p[i] != 0xFF)
                return DcScansRead::NotProgressive;
            const uchar m = p[i + 1];
            if (m == 0xFF) {
                ++i;
                continue;
            }
            if (m == 0xC2)
                progressive = true;
            else if (m == 0xDA || m == 0xD9
                     || (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC))
                return DcScansRead::NotProgressive;
            i += 2 + be16(p + i + 2);
        }
    }

    PieceReader in(head, rest);
    out.resize(0); // keeps the buffer's memory, unlike clear()
    in.take(2, &out);
    for (;;) {
        if (!in.have(2) || in.at(0) != 0xFF)
            return DcScansRead::Failed;
        const uchar m = in.at(1);
        if (m == 0xFF) {
            in.take(1, &out);
            continue;
        }
        if (m == 0xD9) {
            in.take(2, &out);
            return DcScansRead::Read;
        }
        if (!in.have(4))
            return DcScansRead::Failed;
        const int length = (in.at(2) << 8) | in.at(3);
        if (length < 2 || !in.have(2 + length))
            return DcScansRead::Failed;
        if (m != 0xDA) {
            in.take(2 + length, &out);
            continue;
        }
        // A scan: its header always, its data only for a DC scan.
        const int ns = length >= 3 ? in.at(4) : 0;
        if (length != 6 + 2 * ns)
            return DcScansRead::Failed;
        const bool dc = in.at(5 + 2 * ns) == 0;
        in.take(2 + length, &out);
        if (!in.takeEntropyData(dc ? &out : nullptr))
            return DcScansRead::Failed;
    }
}

} // namespace tavrin::decode
