// Colour profiles: a picture tagged with a colour space other than sRGB is converted to sRGB,
// which is what the screen and the shared thumbnail cache take it to be.
//
// Qt's readers attach what they find (a PNG's iCCP, gAMA and cHRM; a JPEG's ICC profile, though
// with its segments joined in the order of the file) and never convert; the decoders here take
// that colour space, or for a JPEG the profile read by our own code, and convert the finished
// pixels once, after any reduction, so a thumbnail converts a few thousand pixels. An untagged
// picture costs one look at its header. An RGB profile that Qt cannot read (Qt 6.4 reads
// matrices and curves, not the lookup tables some cameras and editors write), and a grey
// profile (which Qt 6.4 does not read at all; image editors write one into grey photos), are
// converted by Little CMS at the same place; one that does not take white to white and black to
// black, or that neither reads, is ignored: the picture is shown as stored.

#include "decode.h"
#include "screencolours.h"

#include <QColorTransform>
#include <QRgbaFloat32>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <lcms2.h>
#include <zlib.h>

namespace tavrin::decode {

namespace {

// "ICC_PROFILE\0", then the segment's sequence number (from 1) and the count of segments.
constexpr char kIccTag[] = "ICC_PROFILE";
constexpr qsizetype kIccHead = 14;
// The largest profile put together. The profiles Qt reads (matrices and curves) take a few
// kilobytes, a few hundred at most; a JPEG may carry 16 MB in its 255 segments, which each
// worker would otherwise copy besides the file's bytes.
constexpr qsizetype kMaxProfileBytes = qsizetype(4) << 20;

// Whether the transform is one a picture can be trusted to: finite, white to white, black to
// black, and the greys in between in order. A profile made to mislead (colorants that do not add
// up to white, curves that fall) gives none of these.
template<typename Map> bool saneBy(Map &&map)
{
    float previous = -1.0f;
    for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        const QRgbaFloat32 c = map(v);
        const float y = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
        if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || y < previous)
            return false;
        previous = y;
        if (v == 0.0f || v == 1.0f) {
            constexpr float kTolerance = 0.03f;
            if (std::abs(c.r - v) > kTolerance || std::abs(c.g - v) > kTolerance
                || std::abs(c.b - v) > kTolerance)
                return false;
        }
    }
    return true;
}

// sRGB's primaries with a plain 2.2 gamma: how many PNGs describe sRGB in their gAMA and cHRM
// chunks alone. Converting them would darken every deep shadow (10 of 255 becomes 3) for a
// difference their writers never meant.
bool srgbByGamma(const QColorSpace &space)
{
    if (space.transferFunction() != QColorSpace::TransferFunction::Gamma
        || std::abs(space.gamma() - 2.2f) > 0.02f)
        return false;
    const QColorSpace plain(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Gamma,
                            space.gamma());
    const QColorTransform t = space.transformationToColorSpace(plain);
    // Colours well inside every gamut, so that none is clipped.
    for (QRgb c : {qRgb(200, 60, 40), qRgb(50, 190, 70), qRgb(40, 70, 200), qRgb(128, 128, 128)}) {
        const QRgb m = t.map(c);
        if (std::abs(qRed(m) - qRed(c)) > 1 || std::abs(qGreen(m) - qGreen(c)) > 1
            || std::abs(qBlue(m) - qBlue(c)) > 1)
            return false;
    }
    return true;
}

// saneBy for Little CMS's transform between RGB floats.
bool saneRgb(void *transform)
{
    return saneBy([&](float v) {
        float in[3] = {v, v, v};
        float out[3] = {0, 0, 0};
        cmsDoTransform(transform, in, out, 1);
        return QRgbaFloat32 {out[0], out[1], out[2], 1.0f};
    });
}

bool sane(const QColorTransform &t)
{
    return saneBy([&](float v) { return t.map(QRgbaFloat32 {v, v, v, 1.0f}); });
}

bool isRgbProfile(const QByteArray &profile)
{
    return profile.size() >= 128 && std::memcmp(profile.constData() + 16, "RGB ", 4) == 0;
}

bool isGreyProfile(const QByteArray &profile)
{
    return profile.size() >= 128 && std::memcmp(profile.constData() + 16, "GRAY", 4) == 0;
}

bool isCmykProfile(const QByteArray &profile)
{
    return profile.size() >= 128 && std::memcmp(profile.constData() + 16, "CMYK", 4) == 0;
}

// Whether a profile Qt did not read is whole, and one Little CMS is given: its stated size its
// own, every tag inside it, and for RGB a table from the pixels to the connection space (A2B0 or
// A2B1) and no colorants, for grey a tone curve (kTRC) or such a table, for CMYK such a table. A
// damaged profile, or a matrix one Qt refused, stays ignored (Little CMS reads tags only as they
// are asked for, and would take a profile cut short).
bool intactProfileForLcms(const QByteArray &profile)
{
    const auto *p = reinterpret_cast<const uchar *>(profile.constData());
    const qsizetype n = profile.size();
    const auto be32 = [&](qsizetype at) {
        return quint32(p[at]) << 24 | quint32(p[at + 1]) << 16 | quint32(p[at + 2]) << 8
            | p[at + 3];
    };
    const bool grey = isGreyProfile(profile);
    const bool rgb = isRgbProfile(profile);
    if (n < 132 || be32(0) != quint32(n) || !(grey || rgb || isCmykProfile(profile)))
        return false;
    const qint64 tags = be32(128);
    if (132 + 12 * tags > n)
        return false;
    bool table = false;
    for (qint64 t = 0; t < tags; ++t) {
        const qsizetype e = qsizetype(132 + 12 * t);
        const qint64 offset = be32(e + 4);
        const qint64 size = be32(e + 8);
        if (offset + size > n)
            return false;
        if (std::memcmp(p + e, "A2B0", 4) == 0 || std::memcmp(p + e, "A2B1", 4) == 0
            || (grey && std::memcmp(p + e, "kTRC", 4) == 0))
            table = true;
        if (rgb && std::memcmp(p + e, "rXYZ", 4) == 0)
            return false;
    }
    return table;
}

struct ProfileCloser
{
    void operator()(void *p) const { cmsCloseProfile(p); }
};
struct TransformDeleter
{
    void operator()(void *t) const { cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

// sRGB's levels of grey: its white and its tone curve.
Profile srgbGreyProfile()
{
    const cmsFloat64Number curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve *trc = cmsBuildParametricToneCurve(nullptr, 4, curve);
    if (!trc)
        return nullptr;
    Profile grey(cmsCreateGrayProfile(cmsD50_xyY(), trc));
    cmsFreeToneCurve(trc);
    return grey;
}

// Little CMS's transform from the profile to sRGB (to sRGB's greys from a grey profile) between
// the pixel types given, relative colorimetric as Qt converts, the alpha channel carried over
// unchanged.
Transform lcmsTransform(const Profile &from, cmsUInt32Number in, cmsUInt32Number out)
{
    const Profile srgb = cmsGetColorSpace(from.get()) == cmsSigGrayData
        ? srgbGreyProfile()
        : Profile(cmsCreate_sRGBProfile());
    if (!srgb)
        return nullptr;
    // An alpha channel only when both sides have one: CMYK's decoded samples have none.
    const cmsUInt32Number alpha = T_EXTRA(in) != 0 && T_EXTRA(out) != 0 ? cmsFLAGS_COPY_ALPHA : 0;
    return Transform(cmsCreateTransform(from.get(), in, srgb.get(), out,
                                        INTENT_RELATIVE_COLORIMETRIC, alpha | cmsFLAGS_NOCACHE));
}

// The transform for a profile's bytes and pixel types, made once and kept for the next
// pictures: making one from a profile of tables precomputes its whole grid (about 30 ms for a
// 33-point profile, where converting a thumbnail's pixels takes 0.06 ms), and the photos of a
// folder mostly share their camera's profile. The last four are kept; made without Little
// CMS's cache, each may be used by several workers at once.
std::shared_ptr<void> keptTransform(const QByteArray &bytes, const Profile &from,
                                    cmsUInt32Number in, cmsUInt32Number out)
{
    struct Kept
    {
        QByteArray bytes;
        cmsUInt32Number in;
        cmsUInt32Number out;
        std::shared_ptr<void> transform;
    };
    static std::mutex lock;
    static std::deque<Kept> kept; // the most recently made first
    {
        const std::lock_guard<std::mutex> hold(lock);
        for (const Kept &k : kept)
            if (k.in == in && k.out == out && k.bytes == bytes)
                return k.transform;
    }
    Transform made = lcmsTransform(from, in, out);
    if (!made)
        return nullptr;
    std::shared_ptr<void> transform(made.release(), TransformDeleter());
    const std::lock_guard<std::mutex> hold(lock);
    kept.push_front({bytes, in, out, transform});
    if (kept.size() > 4)
        kept.pop_back();
    return transform;
}

// Runs convertRows(from, to) over rows 0 to height in bands of about bandPixels pixels, one a
// core, the first on this thread; with no thread to be had, a band runs here in turn.
void inBands(int height, int width, qint64 bandPixels,
             const std::function<void(int, int)> &convertRows)
{
    const int bands =
        int(std::clamp<qint64>(qint64(width) * height / std::max<qint64>(1, bandPixels), 1,
                               std::max(1, QThread::idealThreadCount())));
    const int rows = (height + bands - 1) / bands;
    std::vector<std::future<void>> others;
    for (int b = 1; b < bands; ++b) {
        const int from = b * rows;
        const int to = std::min(height, from + rows);
        if (from >= to)
            break;
        try {
            others.push_back(std::async(std::launch::async, convertRows, from, to));
        } catch (const std::system_error &) {
            convertRows(from, to);
        }
    }
    convertRows(0, std::min(height, rows));
    for (std::future<void> &f : others)
        f.get();
}

// Whether every pixel of the picture is a grey (its red, green and blue the same): what a grey
// profile can describe. A colour picture that carries one is shown as stored.
bool allGrey(const QImage &image)
{
    if (image.format() == QImage::Format_Indexed8) {
        const QList<QRgb> table = image.colorTable();
        return std::all_of(table.cbegin(), table.cend(),
                           [](QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c); });
    }
    for (int y = 0; y < image.height(); ++y) {
        if (image.depth() > 32) {
            const auto *line = reinterpret_cast<const QRgba64 *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (line[x].red() != line[x].green() || line[x].green() != line[x].blue())
                    return false;
        } else {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (qRed(line[x]) != qGreen(line[x]) || qGreen(line[x]) != qBlue(line[x]))
                    return false;
        }
    }
    return true;
}

// A grey profile's conversion (Qt 6.4 reads none): the levels of a grey picture, or of a grey
// one decoded as colour (with transparency, or reduced), mapped to sRGB's greys.
bool convertGreyWithLcms(QImage &image, const QByteArray &bytes, const Profile &profile)
{
    const QPixelFormat::ColorModel model = image.pixelFormat().colorModel();
    const bool deep = image.depth() > 32 || image.format() == QImage::Format_Grayscale16;
    const std::shared_ptr<void> t = deep ? keptTransform(bytes, profile, TYPE_GRAY_16, TYPE_GRAY_16)
                                         : keptTransform(bytes, profile, TYPE_GRAY_8, TYPE_GRAY_8);
    if (!t)
        return false;
    if (model == QPixelFormat::Grayscale) {
        if (image.format() != QImage::Format_Grayscale8
            && image.format() != QImage::Format_Grayscale16)
            return false;
        for (int y = 0; y < image.height(); ++y) {
            uchar *line = image.scanLine(y);
            cmsDoTransform(t.get(), line, line, cmsUInt32Number(image.width()));
        }
        return true;
    }
    if (model != QPixelFormat::RGB && model != QPixelFormat::Indexed)
        return false;
    // Unpremultiplied, so that a level is the grey itself whatever its opacity.
    const QImage::Format format = image.format();
    const QImage::Format work = format == QImage::Format_Indexed8 ? format
        : deep                                                    ? QImage::Format_RGBA64
                                                                  : QImage::Format_ARGB32;
    QImage pixels = format == work ? image : image.convertToFormat(work);
    if (pixels.isNull() || !allGrey(pixels))
        return false;
    if (work == QImage::Format_Indexed8) {
        QList<QRgb> table = pixels.colorTable();
        for (QRgb &c : table) {
            uchar level = uchar(qRed(c));
            cmsDoTransform(t.get(), &level, &level, 1);
            c = qRgba(level, level, level, qAlpha(c));
        }
        image.setColorTable(table);
        return true;
    }
    std::vector<quint16> levels(size_t(pixels.width()));
    std::vector<uchar> levels8(size_t(pixels.width()));
    for (int y = 0; y < pixels.height(); ++y) {
        if (deep) {
            auto *line = reinterpret_cast<QRgba64 *>(pixels.scanLine(y));
            for (int x = 0; x < pixels.width(); ++x)
                levels[size_t(x)] = line[x].red();
            cmsDoTransform(t.get(), levels.data(), levels.data(), cmsUInt32Number(pixels.width()));
            for (int x = 0; x < pixels.width(); ++x) {
                const quint16 v = levels[size_t(x)];
                line[x] = QRgba64::fromRgba64(v, v, v, line[x].alpha());
            }
        } else {
            auto *line = reinterpret_cast<QRgb *>(pixels.scanLine(y));
            for (int x = 0; x < pixels.width(); ++x)
                levels8[size_t(x)] = uchar(qRed(line[x]));
            cmsDoTransform(t.get(), levels8.data(), levels8.data(),
                           cmsUInt32Number(pixels.width()));
            for (int x = 0; x < pixels.width(); ++x) {
                const uchar v = levels8[size_t(x)];
                line[x] = qRgba(v, v, v, qAlpha(line[x]));
            }
        }
    }
    image = format == work ? std::move(pixels) : pixels.convertToFormat(format);
    return true;
}

// The conversion of a profile only Little CMS reads, on the finished pixels as Qt's would be.
bool convertWithLcms(QImage &image, const QByteArray &bytes)
{
    const bool grey = isGreyProfile(bytes);
    if (!grey && !isRgbProfile(bytes))
        return false;
    const Profile profile(cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size())));
    if (!profile || cmsGetColorSpace(profile.get()) != (grey ? cmsSigGrayData : cmsSigRgbData))
        return false;
    if (grey) {
        const std::shared_ptr<void> check =
            keptTransform(bytes, profile, TYPE_GRAY_FLT, TYPE_GRAY_FLT);
        if (!check || !saneBy([&](float v) {
                float out = 0;
                cmsDoTransform(check.get(), &v, &out, 1);
                return QRgbaFloat32 {out, out, out, 1.0f};
            }))
            return false;
        return convertGreyWithLcms(image, bytes, profile);
    }
    {
        const std::shared_ptr<void> check =
            keptTransform(bytes, profile, TYPE_RGB_FLT, TYPE_RGB_FLT);
        if (!check || !saneRgb(check.get()))
            return false;
    }
    const QImage::Format format = image.format();
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> table = image.colorTable();
        const std::shared_ptr<void> t = keptTransform(bytes, profile, TYPE_BGRA_8, TYPE_BGRA_8);
        if (!t)
            return false;
        cmsDoTransform(t.get(), table.data(), table.data(), cmsUInt32Number(table.size()));
        image.setColorTable(table);
        return true;
    }
    // 16-bit samples stay 16-bit; everything else is converted as 8-bit ARGB, unpremultiplied,
    // and returned to its own format.
    const bool deep = image.depth() > 32;
    const QImage::Format work = deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32;
    QImage pixels = format == work ? std::move(image) : image.convertToFormat(work);
    if (pixels.isNull())
        return false;
    const std::shared_ptr<void> t = deep
        ? keptTransform(bytes, profile, TYPE_RGBA_16, TYPE_RGBA_16)
        : keptTransform(bytes, profile, Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TYPE_BGRA_8 : TYPE_ARGB_8,
                        Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TYPE_BGRA_8 : TYPE_ARGB_8);
    if (!t) {
        if (format == work)
            image = std::move(pixels);
        return false;
    }
    for (int y = 0; y < pixels.height(); ++y)
        cmsDoTransform(t.get(), pixels.scanLine(y), pixels.scanLine(y),
                       cmsUInt32Number(pixels.width()));
    image = format == work ? std::move(pixels) : pixels.convertToFormat(format);
    return true;
}

} // namespace

QByteArray jpegIccProfile(const QByteArray &jpeg)
{
    // Segments may come in any order; each names its place. A profile with a segment missing,
    // twice or out of its count is damaged, and none is used.
    std::array<const uchar *, 256> parts {};
    std::array<qsizetype, 256> sizes {};
    int count = 0;
    bool damaged = false;
    walkJpegHeader(jpeg, [&](uchar marker, const uchar *payload, qsizetype size) {
        if (marker != 0xE2 || size < kIccHead || std::memcmp(payload, kIccTag, 12) != 0)
            return true;
        const int sequence = payload[12];
        const int total = payload[13];
        if (total == 0 || sequence == 0 || sequence > total || (count != 0 && total != count)
            || parts[size_t(sequence)]) {
            damaged = true;
            return false;
        }
        count = total;
        parts[size_t(sequence)] = payload + kIccHead;
        sizes[size_t(sequence)] = size - kIccHead;
        return true;
    });
    if (damaged || count == 0)
        return {};
    qsizetype bytes = 0;
    for (int i = 1; i <= count; ++i) {
        if (!parts[size_t(i)])
            return {};
        bytes += sizes[size_t(i)];
    }
    if (bytes > kMaxProfileBytes)
        return {};
    QByteArray profile;
    profile.reserve(bytes);
    for (int i = 1; i <= count; ++i)
        profile.append(reinterpret_cast<const char *>(parts[size_t(i)]), sizes[size_t(i)]);
    return profile;
}

QColorSpace iccColourSpace(const QByteArray &profile)
{
    // Only RGB profiles describe the pixels a decode gives (a CMYK or grey profile describes
    // what libjpeg has already turned into RGB, or grey that stays grey).
    if (!isRgbProfile(profile))
        return {};
    return QColorSpace::fromIccProfile(profile);
}

ColourTag iccColourTag(const QByteArray &profile)
{
    if (isGreyProfile(profile)) {
        ColourTag tag;
        if (intactProfileForLcms(profile))
            tag.profile = profile;
        return tag;
    }
    if (!isRgbProfile(profile))
        return {};
    ColourTag tag(QColorSpace::fromIccProfile(profile));
    if (!tag.space.isValid() && intactProfileForLcms(profile))
        tag.profile = profile;
    return tag;
}

QByteArray pngIccProfile(const QByteArray &png)
{
    const auto *p = reinterpret_cast<const uchar *>(png.constData());
    const qsizetype n = png.size();
    if (n < 33 || std::memcmp(p + 12, "IHDR", 4) != 0)
        return {};
    for (qsizetype i = 8; i + 12 <= n;) {
        const qsizetype length = qsizetype(p[i]) << 24 | p[i + 1] << 16 | p[i + 2] << 8 | p[i + 3];
        const uchar *type = p + i + 4;
        if (length > n - i - 12 || std::memcmp(type, "IDAT", 4) == 0
            || std::memcmp(type, "sRGB", 4) == 0)
            return {};
        if (std::memcmp(type, "iCCP", 4) != 0) {
            i += 12 + length;
            continue;
        }
        // Its name (1 to 79 characters and a zero), the compression method (0, zlib), the stream.
        const uchar *data = p + i + 8;
        const auto *zero = static_cast<const uchar *>(
            std::memchr(data, 0, size_t(std::min<qsizetype>(length, 80))));
        if (!zero || zero + 2 > data + length || zero[1] != 0)
            return {};
        z_stream z {};
        if (inflateInit(&z) != Z_OK)
            return {};
        z.next_in = const_cast<Bytef *>(zero + 2);
        z.avail_in = uInt(data + length - (zero + 2));
        QByteArray profile;
        int rc = Z_OK;
        while (rc == Z_OK && profile.size() < kMaxProfileBytes) {
            const qsizetype at = profile.size();
            profile.resize(std::min(kMaxProfileBytes, at + 65536));
            z.next_out = reinterpret_cast<Bytef *>(profile.data() + at);
            z.avail_out = uInt(profile.size() - at);
            rc = inflate(&z, Z_NO_FLUSH);
            profile.resize(profile.size() - qsizetype(z.avail_out));
        }
        inflateEnd(&z);
        // As libpng takes them: a grey profile for grey pixels, an RGB one for the others.
        const bool greyPixels = (p[25] & 2) == 0;
        return rc == Z_STREAM_END && (greyPixels ? isGreyProfile(profile) : isRgbProfile(profile))
            ? profile
            : QByteArray();
    }
    return {};
}

namespace {

// The components of a JPEG's frame (0 without a frame header), and whether Adobe's marker
// comes before it.
struct JpegFrame
{
    int components = 0;
    bool adobe = false;
};

JpegFrame jpegFrame(const QByteArray &jpeg)
{
    JpegFrame frame;
    walkJpegHeader(jpeg, [&](uchar marker, const uchar *payload, qsizetype size) {
        if (marker == 0xEE && size >= 12 && std::memcmp(payload, "Adobe", 5) == 0)
            frame.adobe = true;
        else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
                 && marker != 0xCC && size >= 6)
            frame.components = payload[5];
        return true;
    });
    return frame;
}

} // namespace

ColourTag jpegColourTag(const QByteArray &jpeg)
{
    // What Qt's reader makes of four components is its own mix of the inks, which no RGB
    // profile or Exif tag describes.
    if (jpegFrame(jpeg).components == 4)
        return {};
    const QByteArray profile = jpegIccProfile(jpeg);
    if (!profile.isEmpty())
        return iccColourTag(profile);
    return exifAdobeRgb(jpeg) ? QColorSpace(QColorSpace::AdobeRgb) : QColorSpace();
}

QColorSpace jpegColourSpace(const QByteArray &jpeg)
{
    return jpegColourTag(jpeg).space;
}

std::optional<QColorTransform> transformToSrgb(QImage::Format format, const QColorSpace &space)
{
    if (!space.isValid() || format == QImage::Format_Invalid)
        return std::nullopt;
    // Grey stays grey, and an RGB profile of a grey picture describes nothing it holds.
    const QPixelFormat::ColorModel model = QImage::toPixelFormat(format).colorModel();
    if (model != QPixelFormat::RGB && model != QPixelFormat::Indexed)
        return std::nullopt;
    const QColorSpace srgb(QColorSpace::SRgb);
    if (space == srgb || srgbByGamma(space))
        return std::nullopt;
    QColorTransform transform = space.transformationToColorSpace(srgb);
    if (transform.isIdentity() || !sane(transform))
        return std::nullopt;
    return transform;
}

bool convertToSrgb(QImage &image, const ColourTag &tag)
{
    if (image.isNull())
        return false;
    if (!tag.space.isValid()) {
        if (tag.profile.isEmpty())
            return false;
        const QPixelFormat::ColorModel model = image.pixelFormat().colorModel();
        if (model != QPixelFormat::RGB && model != QPixelFormat::Indexed
            && !(model == QPixelFormat::Grayscale && isGreyProfile(tag.profile)))
            return false;
        if (!convertWithLcms(image, tag.profile))
            return false;
        image.setColorSpace(QColorSpace(QColorSpace::SRgb));
        return true;
    }
    const std::optional<QColorTransform> transform = transformToSrgb(image.format(), tag.space);
    if (!transform)
        return false;
    image.applyColorTransform(*transform);
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return true;
}

QByteArray jpegCmykProfile(const QByteArray &jpeg)
{
    // Four components behind Adobe's marker: the inverted CMYK Photoshop and the print world
    // write, the only kind whose samples say how to read them.
    const JpegFrame frame = jpegFrame(jpeg);
    if (!frame.adobe || frame.components != 4)
        return {};
    const QByteArray profile = jpegIccProfile(jpeg);
    return isCmykProfile(profile) && intactProfileForLcms(profile) ? profile : QByteArray();
}

bool convertCmykToSrgb(QImage &image, const QByteArray &profile)
{
    if (image.format() != QImage::Format_RGB32 || !isCmykProfile(profile))
        return false;
    const Profile from(cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size())));
    if (!from || cmsGetColorSpace(from.get()) != cmsSigCmykData)
        return false;
    {
        // No ink is white, and more black is darker all the way. Full ink is not black: a
        // print's deepest black is a dark grey beside the screen's, and stays so here.
        const std::shared_ptr<void> check =
            keptTransform(profile, from, TYPE_CMYK_FLT, TYPE_RGB_FLT);
        if (!check)
            return false;
        float previous = 2;
        for (float k : {0.0f, 25.0f, 50.0f, 75.0f, 100.0f}) {
            const float in[4] = {0, 0, 0, k};
            float out[3] = {0, 0, 0};
            cmsDoTransform(check.get(), in, out, 1);
            const float y = 0.2126f * out[0] + 0.7152f * out[1] + 0.0722f * out[2];
            if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(out[2])
                || y > previous || (k == 0 && std::min({out[0], out[1], out[2]}) < 0.97f))
                return false;
            previous = y;
        }
    }
    const std::shared_ptr<void> t =
        keptTransform(profile, from, TYPE_CMYK_8_REV,
                      Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TYPE_BGRA_8 : TYPE_ARGB_8);
    if (!t)
        return false;
    // Through a table of four dimensions a pixel costs some 45 ns, half a second for a print
    // file of 12 megapixels: a large picture is converted in bands on every core (the
    // transform, made without a cache, may be shared). A thumbnail's pixels stay on their
    // worker.
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const int width = image.width();
    const auto convertRows = [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            auto *line = reinterpret_cast<QRgb *>(bits + y * stride);
            // Four bytes in, four out, a pixel at a time: Little CMS converts in place.
            cmsDoTransform(t.get(), line, line, cmsUInt32Number(width));
            for (int x = 0; x < width; ++x)
                line[x] |= 0xFF000000u;
        }
    };
    inBands(image.height(), width, qint64(1) << 20, convertRows);
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return true;
}

} // namespace tavrin::decode

namespace tavrin {

std::shared_ptr<const ScreenColours> ScreenColours::fromProfile(const QByteArray &profile)
{
    using namespace decode;
    // A screen's profile is as large as a camera's at most; past that it is not one.
    if (profile.size() > kMaxProfileBytes || !isRgbProfile(profile))
        return nullptr;
    const auto *p = reinterpret_cast<const uchar *>(profile.constData());
    const quint32 stated = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
    if (stated != quint32(profile.size()))
        return nullptr;
    const Profile screen(
        cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size())));
    if (!screen || cmsGetColorSpace(screen.get()) != cmsSigRgbData
        || !cmsIsIntentSupported(screen.get(), INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_OUTPUT))
        return nullptr;
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb)
        return nullptr;
    const Transform check(cmsCreateTransform(srgb.get(), TYPE_RGB_FLT, screen.get(), TYPE_RGB_FLT,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!check || !saneRgb(check.get()))
        return nullptr;
    constexpr cmsUInt32Number kPixels = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TYPE_BGRA_8 : TYPE_ARGB_8;
    // Without Little CMS's cache, so that the bands of one painting may share it. The fourth
    // byte of an opaque pixel is left as it is.
    Transform made(cmsCreateTransform(srgb.get(), kPixels, screen.get(), kPixels,
                                      INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!made)
        return nullptr;
    return std::shared_ptr<const ScreenColours>(
        new ScreenColours(std::shared_ptr<void>(made.release(), decode::TransformDeleter())));
}

std::shared_ptr<const ScreenColours> ScreenColours::kept(const QByteArray &profile)
{
    if (profile.isEmpty())
        return nullptr;
    struct Kept
    {
        QByteArray profile;
        std::shared_ptr<const ScreenColours> colours;
    };
    static std::mutex lock;
    static std::deque<Kept> kept;
    const std::lock_guard<std::mutex> hold(lock);
    for (const Kept &k : kept)
        if (k.profile == profile)
            return k.colours;
    std::shared_ptr<const ScreenColours> made = fromProfile(profile);
    kept.push_front({profile, made});
    if (kept.size() > 2)
        kept.pop_back();
    return made;
}

void ScreenColours::convert(QImage &image) const
{
    // Little CMS takes the colours unpremultiplied, and leaves the fourth byte as it is.
    const QImage::Format format = image.format();
    const bool direct = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
    const QImage::Format work =
        image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (!direct)
        image.convertTo(work);
    if (image.isNull())
        return;
    // About 9 ns a pixel, so a whole screen's painting (two megapixels) is spread over the
    // cores in bands of a quarter of a megapixel.
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const int width = image.width();
    decode::inBands(image.height(), width, qint64(1) << 18, [&](int from, int to) {
        for (int y = from; y < to; ++y)
            cmsDoTransform(m_transform.get(), bits + y * stride, bits + y * stride,
                           cmsUInt32Number(width));
    });
    if (!direct)
        image.convertTo(format);
}

} // namespace tavrin
