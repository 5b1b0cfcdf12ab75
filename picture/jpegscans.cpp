// The scans of a progressive JPEG that a decode reduced by 8 uses.
//
// At 1/8 scale libjpeg computes each component stored at full resolution (the luminance of a
// 4:2:0 picture, every component of a 4:4:4 or grey one) from the DC coefficient of its blocks
// alone. Its AC scans, most of a progressive file, would be decoded into the coefficient
// buffer and never used. Components stored at less than full resolution are scaled by a larger
// inverse DCT that uses some AC coefficients, so all of their scans are kept.
//
// One detail keeps the result exact: libjpeg's block smoothing, on by default for progressive
// pictures, also interpolates the DC values of a component that has no AC data at all. Each
// component whose AC scans are left out therefore gets one small scan that codes its AC
// coefficients 1 to 63 as all zero (a few run-of-zero-blocks codes), placed before the end of
// the picture: libjpeg then holds every coefficient as known, uses the DC values as they are
// and skips the smoothing pass. The thumbnail is bit for bit the one of the whole file.

#include "decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace tavrin::decode {

namespace {

int be16At(const QByteArray &d, qsizetype i)
{
    return (uchar(d[i]) << 8) | uchar(d[i + 1]);
}

// Appends bits most significant first, with the byte stuffing after 0xFF of entropy-coded data.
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
    // Pads the last byte with ones, as an encoder does.
    void finish()
    {
        while (m_used != 0)
            put(1, 1);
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

// Notes which AC tables a Huffman table segment (its contents from begin to end) defines;
// false for a segment whose tables do not fit it.
bool recordHuffmanTables(const QByteArray &d, qsizetype at, qsizetype end,
                         std::array<bool, 4> &acTables)
{
    while (at < end) {
        if (at + 17 > end)
            return false;
        const int tcth = uchar(d[at]);
        int values = 0;
        for (int k = 1; k <= 16; ++k)
            values += uchar(d[at + k]);
        if (values > 256 || at + 17 + values > end)
            return false;
        if ((tcth >> 4) == 1 && (tcth & 15) < 4)
            acTables[size_t(tcth & 15)] = true;
        at += 17 + values;
    }
    return true;
}

bool isOtherFrame(uchar m)
{
    return m >= 0xC0 && m <= 0xCF && m != 0xC2 && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

} // namespace

QByteArray jpegScansForEighth(const QByteArray &d)
{
    if (d.size() < 4 || uchar(d[0]) != 0xFF || uchar(d[1]) != 0xD8)
        return {};
    struct Component
    {
        int id;
        bool full; // stored at the largest sampling factors
    };
    std::vector<Component> components;
    int width = 0;
    int height = 0;
    std::array<bool, 4> acTables {}; // the AC Huffman tables defined so far
    QByteArray out = d.left(2);
    out.reserve(d.size() / 8);
    const char *const begin = d.constData();
    const char *const end = begin + d.size();
    qsizetype i = 2;
    for (;;) {
        if (i + 2 > d.size() || uchar(d[i]) != 0xFF)
            return {};
        const uchar m = uchar(d[i + 1]);
        if (m == 0xFF) { // a fill byte before a marker
            ++i;
            continue;
        }
        if (m == 0xD9)
            break;
        if (i + 4 > d.size())
            return {};
        const int length = be16At(d, i + 2);
        if (length < 2 || i + 2 + length > d.size())
            return {};
        if (isOtherFrame(m))
            return {}; // baseline, arithmetic coding or lossless: nothing to leave out
        if (m == 0xC2) {
            if (!components.empty() || length < 8)
                return {};
            height = be16At(d, i + 5);
            width = be16At(d, i + 7);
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
        }
        if (m == 0xC4 && !recordHuffmanTables(d, i + 4, i + 2 + length, acTables))
            return {};
        if (m != 0xDA) {
            out.append(begin + i, 2 + length);
            i += 2 + length;
            continue;
        }
        if (components.empty() || length < 8)
            return {};
        // A scan: DC scans and the scans of reduced components are kept.
        const int ns = uchar(d[i + 4]);
        if (length != 6 + 2 * ns || ns < 1)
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
        // A scan left out must be one the whole decode accepts, so that a file whose whole
        // decode fails fails here too.
        if (!keep) {
            const int se = uchar(d[i + 6 + 2 * ns]);
            const int ah = uchar(d[i + 7 + 2 * ns]) >> 4;
            const int al = uchar(d[i + 7 + 2 * ns]) & 15;
            const int table = uchar(d[i + 6]) & 15;
            if (ns != 1 || ss > se || se > 63 || al > 13 || (ah != 0 && al != ah - 1) || table > 3
                || !acTables[size_t(table)])
                return {};
        }
        // Its entropy-coded data runs to the next marker that is neither a stuffed zero nor a
        // restart marker.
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
            out.append(begin + i, (e - begin) - i);
        i = e - begin;
    }
    if (components.empty())
        return {};

    // The Huffman table of the added scans: the fifteen run-of-zero-blocks codes EOB0 to EOB14,
    // four bits each, the code of EOBn being n. No scan of the picture follows, so the table
    // slot (AC 3) and the restart interval (none) can be taken over.
    out.append("\xFF\xC4\x00\x22\x13", 5);
    const char counts[16] = {0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    out.append(counts, 16);
    for (int r = 0; r < 15; ++r)
        out.append(char(r << 4));
    out.append("\xFF\xDD\x00\x04\x00\x00", 6);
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
            bits.put(quint32(n), 4);
            bits.put(quint32(run - (1 << n)), n);
            left -= run;
        }
        bits.finish();
    }
    out.append("\xFF\xD9", 2);
    return out;
}

} // namespace tavrin::decode
