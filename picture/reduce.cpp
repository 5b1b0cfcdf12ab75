// The one reduction every thumbnail goes through, whatever decoded it: to 32 bits a pixel
// first (an indexed or 1-bit image that Qt scales stays indexed and is point-sampled: a plain
// red picture comes out as a black-and-white pattern, dithering sparkles, a half-transparent
// palette entry turns opaque or clear), then halved with a box filter for as long as the
// halved picture stays at least four times the target each way, and last Qt's smooth
// (area-averaging) scale. The first halving reads the decoder's own format, so a large indexed
// or non-premultiplied picture is never copied whole at 32 bits.

#include "decode.h"

#include "platform/error.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tavrin::decode {

namespace {

QImage::Format target32(const QImage &image)
{
    return image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

// The formats the first halving reads row by row; any other is converted whole first.
bool readsRows(QImage::Format f)
{
    switch (f) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_Indexed8:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        return true;
    default:
        return false;
    }
}

// Pixels with alpha, premultiplied, rounded exactly as qPremultiply rounds; swap: their bytes
// are red, green, blue, alpha (RGBA8888) rather than a 32-bit ARGB value.
void premultiplied(const quint32 *in, quint32 *out, int w, bool swap)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i alphaMask = _mm_set1_epi32(int(0xFF000000u));
    const __m128i greenMask = _mm_set1_epi32(0x0000FF00);
    const __m128i low = _mm_set1_epi32(0xFF);
    // Each 16-bit channel c times its pixel's alpha a, as (c * a + (c * a >> 8) + 0x80) >> 8.
    auto scale = [&](__m128i px) {
        __m128i a = _mm_shufflelo_epi16(px, _MM_SHUFFLE(3, 3, 3, 3));
        a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128i t = _mm_mullo_epi16(px, a);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), half), 8);
    };
    for (; x + 4 <= w; x += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        if (swap) {
            // Red and blue trade places: bytes 0 and 2 of each pixel.
            const __m128i rb = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, low), 16),
                                            _mm_and_si128(_mm_srli_epi32(v, 16), low));
            v = _mm_or_si128(_mm_and_si128(v, _mm_or_si128(alphaMask, greenMask)), rb);
        }
        const __m128i lo = scale(_mm_unpacklo_epi8(v, zero));
        const __m128i hi = scale(_mm_unpackhi_epi8(v, zero));
        const __m128i colours = _mm_andnot_si128(alphaMask, _mm_packus_epi16(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                         _mm_or_si128(colours, _mm_and_si128(v, alphaMask)));
    }
#endif
    for (; x < w; ++x) {
        const quint32 p = in[x];
        const QRgb c = swap ? (p & 0xFF00FF00u) | (p & 0xFFu) << 16 | ((p >> 16) & 0xFFu) : p;
        out[x] = qPremultiply(c);
    }
}

// One source row as 32-bit pixels, premultiplied where the picture has alpha: what
// convertToFormat(target32) would hold for that row.
class RowReader
{
public:
    explicit RowReader(const PixelRows &rows)
        : m_rows(rows)
        , m_format(rows.format)
        , m_alpha(rows.alpha)
        , m_buffer(size_t(rows.size.width()))
    {
        if (m_format == QImage::Format_Indexed8 || m_format == QImage::Format_Mono
            || m_format == QImage::Format_MonoLSB) {
            const QList<QRgb> &colors = rows.colors;
            // Indexes past the table read as Qt's own conversion reads them.
            m_table.assign(256, m_alpha ? 0u : 0xFF000000u);
            for (qsizetype i = 0; i < colors.size() && i < 256; ++i)
                m_table[size_t(i)] = m_alpha ? qPremultiply(colors[i]) : colors[i] | 0xFF000000u;
        }
    }

    const quint32 *row(int y)
    {
        const uchar *line = m_rows.first + m_rows.stride * y;
        const int w = m_rows.size.width();
        quint32 *out = m_buffer.data();
        switch (m_format) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32_Premultiplied:
            return reinterpret_cast<const quint32 *>(line);
        case QImage::Format_ARGB32:
            premultiplied(reinterpret_cast<const quint32 *>(line), out, w, false);
            break;
        case QImage::Format_RGBA8888:
            premultiplied(reinterpret_cast<const quint32 *>(line), out, w, true);
            break;
        case QImage::Format_RGBX8888:
        case QImage::Format_RGBA8888_Premultiplied:
            for (int x = 0; x < w; ++x) {
                const uchar *p = line + 4 * x;
                out[x] = qRgba(p[0], p[1], p[2], m_format == QImage::Format_RGBX8888 ? 255 : p[3]);
            }
            break;
        case QImage::Format_Indexed8:
            for (int x = 0; x < w; ++x)
                out[x] = m_table[line[x]];
            break;
        case QImage::Format_Mono:
            for (int x = 0; x < w; ++x)
                out[x] = m_table[(line[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case QImage::Format_MonoLSB:
            for (int x = 0; x < w; ++x)
                out[x] = m_table[(line[x >> 3] >> (x & 7)) & 1];
            break;
        case QImage::Format_Grayscale8:
            for (int x = 0; x < w; ++x)
                out[x] = 0xFF000000u | quint32(line[x]) * 0x010101u;
            break;
        case QImage::Format_RGB888:
            for (int x = 0; x < w; ++x)
                out[x] = qRgb(line[3 * x], line[3 * x + 1], line[3 * x + 2]);
            break;
        case QImage::Format_BGR888:
            for (int x = 0; x < w; ++x)
                out[x] = qRgb(line[3 * x + 2], line[3 * x + 1], line[3 * x]);
            break;
        case QImage::Format_RGBX64:
        case QImage::Format_RGBA64:
        case QImage::Format_RGBA64_Premultiplied: {
            // 16 bits a channel, red first; to 8 bits rounded as Qt rounds them.
            const auto *in = reinterpret_cast<const quint16 *>(line);
            auto to8 = [](quint32 v) {
                return int((v + 128 - (v >> 8)) >> 8);
            };
            for (int x = 0; x < w; ++x) {
                const quint16 *p = in + 4 * x;
                const int a = m_format == QImage::Format_RGBX64 ? 255 : to8(p[3]);
                const QRgb c = qRgba(to8(p[0]), to8(p[1]), to8(p[2]), a);
                out[x] = m_format == QImage::Format_RGBA64 ? qPremultiply(c) : c;
            }
            break;
        }
        default:
            Q_UNREACHABLE();
        }
        return out;
    }

private:
    const PixelRows &m_rows;
    QImage::Format m_format;
    bool m_alpha;
    std::vector<quint32> m_buffer;
    std::vector<quint32> m_table;
};

// Two rows of 32-bit pixels into one of half the width: each pixel of out the rounded mean of
// a 2 x 2 block, channel by channel (the four sums of eight-bit channels fit in 16 bits).
void halveRow(const quint32 *a, const quint32 *b, quint32 *out, int pairs)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    // Two pixels of each row into the four channel sums of one output pixel each.
    auto twoMeans = [&](const quint32 *pa, const quint32 *pb) {
        const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pa));
        const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pb));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(ra, zero), _mm_unpacklo_epi8(rb, zero));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(ra, zero), _mm_unpackhi_epi8(rb, zero));
        const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
        return _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
    };
    for (; x + 4 <= pairs; x += 4) {
        const __m128i first = twoMeans(a + 2 * x, b + 2 * x);
        const __m128i second = twoMeans(a + 2 * x + 4, b + 2 * x + 4);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(first, second));
    }
#endif
    constexpr quint32 m = 0x00FF00FFu;
    for (; x < pairs; ++x) {
        const quint32 p = a[2 * x], q = a[2 * x + 1], r = b[2 * x], s = b[2 * x + 1];
        const quint32 rb = (((p & m) + (q & m) + (r & m) + (s & m) + 0x00020002u) >> 2) & m;
        const quint32 ag =
            ((((p >> 8) & m) + ((q >> 8) & m) + ((r >> 8) & m) + ((s >> 8) & m) + 0x00020002u) >> 2)
            & m;
        out[x] = rb | ag << 8;
    }
}

// Four rows of 32-bit pixels into one of a quarter of the width: each pixel of out the
// rounded mean of a 4 x 4 block (sixteen eight-bit channels still fit in 16 bits).
void quarterRow(const quint32 *const rows[4], quint32 *out, int groups)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i eight = _mm_set1_epi16(8);
    for (; x < groups; ++x) {
        __m128i lo = zero, hi = zero; // pixels 0 and 1, 2 and 3 of the block's columns
        for (int r = 0; r < 4; ++r) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[r] + 4 * x));
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        __m128i sum = _mm_add_epi16(lo, hi);
        sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
        sum = _mm_srli_epi16(_mm_add_epi16(sum, eight), 4);
        out[x] = quint32(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
    }
#endif
    for (; x < groups; ++x) {
        quint32 sum[4] = {8, 8, 8, 8};
        for (int r = 0; r < 4; ++r)
            for (int i = 0; i < 4; ++i)
                for (int c = 0; c < 4; ++c)
                    sum[c] += (rows[r][4 * x + i] >> (8 * c)) & 0xFF;
        out[x] = (sum[0] >> 4) | (sum[1] >> 4) << 8 | (sum[2] >> 4) << 16 | (sum[3] >> 4) << 24;
    }
}

// Each side divided by factor (2 or 4), rounded up, in one pass over the picture, which is read
// in its own format; at an edge that the blocks do not divide, the last row and column are
// taken again.
QImage boxReduced(const PixelRows &source, QImage::Format format, int factor)
{
    const int w = source.size.width();
    const int h = source.size.height();
    QImage out((w + factor - 1) / factor, (h + factor - 1) / factor, format);
    if (out.isNull())
        return out;
    std::vector<RowReader> readers;
    readers.reserve(size_t(factor));
    for (int r = 0; r < factor; ++r)
        readers.emplace_back(source);
    const int whole = w / factor;
    for (int y = 0; y < out.height(); ++y) {
        const quint32 *rows[4];
        for (int r = 0; r < factor; ++r)
            rows[r] = readers[size_t(r)].row(std::min(factor * y + r, h - 1));
        auto *o = reinterpret_cast<quint32 *>(out.scanLine(y));
        // The last block of a row the factor does not divide, its missing columns repeated.
        quint32 edge[4][4];
        const quint32 *edgeRows[4];
        if (whole < out.width()) {
            for (int r = 0; r < factor; ++r) {
                for (int i = 0; i < factor; ++i)
                    edge[r][i] = rows[r][std::min(factor * whole + i, w - 1)];
                edgeRows[r] = edge[r];
            }
        }
        if (factor == 2) {
            halveRow(rows[0], rows[1], o, whole);
            if (whole < out.width())
                halveRow(edgeRows[0], edgeRows[1], o + whole, 1);
        } else {
            quarterRow(rows, o, whole);
            if (whole < out.width())
                quarterRow(edgeRows, o + whole, 1);
        }
    }
    return out;
}

PixelRows rowsOf(const QImage &image)
{
    PixelRows rows;
    rows.first = image.constBits();
    rows.stride = image.bytesPerLine();
    rows.size = image.size();
    rows.format = image.format();
    rows.colors = image.colorTable();
    rows.alpha = image.hasAlphaChannel();
    return rows;
}

} // namespace

namespace {

thread_local QSize t_drawnIn;

// The target the steps are counted for: the StepsAsFor box's pixels where there are fewer of
// them each way.
QSize stepsTarget(QSize size, QSize target)
{
    if (t_drawnIn.isEmpty())
        return target;
    const QSize drawn = reducedSize(size, t_drawnIn);
    return drawn.width() <= target.width() && drawn.height() <= target.height() ? drawn : target;
}

bool eightTimes(QSize size, QSize target)
{
    // The smooth scale's last step is left a factor of four to eight, so that it still
    // averages over whole areas (with less, the steps' box edges would show on fine detail).
    return size.width() >= 8 * target.width() && size.height() >= 8 * target.height();
}

} // namespace

StepsAsFor::StepsAsFor(QSize drawnIn)
    : m_previous(t_drawnIn)
{
    t_drawnIn = drawnIn;
}

StepsAsFor::~StepsAsFor()
{
    t_drawnIn = m_previous;
}

bool reducesInSteps(QSize size, QSize target)
{
    return eightTimes(size, stepsTarget(size, target));
}

int jpegReduction(QSize stored, QSize target)
{
    if (target.isEmpty() || target == stored)
        return 1;
    const auto atLeast = [&](int k) {
        return stored.width() >= k * target.width() && stored.height() >= k * target.height();
    };
    if (atLeast(8))
        return 8;
    return atLeast(4) ? 2 : 1;
}

QSize fitForDecode(const QByteArray &head, QSize fit)
{
    if (t_drawnIn.isEmpty() || fit.isEmpty())
        return fit;
    const QSize stored = jpegFrameSize(head);
    if (stored.isEmpty())
        return fit;
    // The boxes are square, so the orientation tag changes nothing here.
    const auto reduction = [&](QSize box) {
        return jpegReduction(stored, reducedSize(stored, box));
    };
    return reduction(fit) < reduction(t_drawnIn) ? t_drawnIn : fit;
}

namespace {

// The steps: halvings two at a time (one pass that reduces by four reads the picture once and
// writes a sixteenth of it), the first from rows in their own format; then Qt's smooth scale.
QImage reduceInSteps(const PixelRows &rows, QImage::Format format, QSize target)
{
    const QSize counted = stepsTarget(rows.size, target);
    int halvings = 0;
    for (QSize s = rows.size; eightTimes(s, counted);
         s = QSize((s.width() + 1) / 2, (s.height() + 1) / 2))
        ++halvings;
    QImage image = boxReduced(rows, format, halvings >= 2 ? 4 : 2);
    for (halvings -= 2; halvings > 0 && !image.isNull(); halvings -= 2)
        image = boxReduced(rowsOf(image), format, halvings >= 2 ? 4 : 2);
    if (!image.isNull() && image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

QImage reduceForBox(QImage image, QSize target)
{
    if (image.isNull() || target.isEmpty())
        return image;
    const QImage::Format format = target32(image);
    if (reducesInSteps(image.size(), target)) {
        if (!readsRows(image.format()))
            image = std::move(image).convertToFormat(format);
        return reduceInSteps(rowsOf(image), format, target);
    }
    if (image.format() != format)
        image = std::move(image).convertToFormat(format);
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

Picture pictureForFit(QImage image, QSize natural, QSize fit)
{
    if (!fit.isEmpty()) {
        image = reduceForBox(std::move(image), reducedSize(natural, fit));
        if (image.isNull())
            throw PlatformError(QStringLiteral("Out of memory for the thumbnail"), ENOMEM);
    }
    return Picture(image, natural);
}

void makeOpaque(QImage &image)
{
    // Nothing but zeros, colour and alpha alike, is no picture hidden behind an alpha left
    // unset: it is shown clear, as it says.
    bool anyColour = false;
    for (int y = 0; y < image.height() && !anyColour; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        anyColour = std::any_of(line, line + image.width(), [](QRgb c) { return c != 0; });
    }
    if (!anyColour)
        return;
    image.reinterpretAsFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] |= 0xFF000000u;
    }
}

QImage reduceRowsForBox(const PixelRows &rows, QSize target)
{
    if (!readsRows(rows.format) || !reducesInSteps(rows.size, target))
        return QImage();
    return reduceInSteps(
        rows, rows.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32, target);
}

qint64 reductionBytes(QSize size, QSize target, QImage::Format format)
{
    const qint64 pixels = qint64(std::max(0, size.width())) * std::max(0, size.height());
    // The first pass holds at most a quarter of the picture at 32 bits (a sixteenth when it
    // reduces by four), the next one a sixteenth beside it; without them the picture is
    // converted whole.
    const qint64 sides = qint64(std::max(0, size.width())) + std::max(0, size.height());
    if (!reducesInSteps(size, target))
        return pixels * 4;
    // A format the first pass does not read is converted whole before it.
    return pixels * 5 / 4 + 8 * (sides + 2) + (readsRows(format) ? 0 : pixels * 4);
}

} // namespace tavrin::decode
