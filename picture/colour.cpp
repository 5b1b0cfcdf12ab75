// Colour profiles: a picture tagged with a colour space other than sRGB is converted to sRGB,
// which is what the screen and the shared thumbnail cache take it to be.
//
// Qt's readers attach what they find (a PNG's iCCP, gAMA and cHRM; a JPEG's ICC profile, though
// with its segments joined in the order of the file) and never convert; the decoders here take
// that colour space, or for a JPEG the profile read by our own code, and convert the finished
// pixels once, after any reduction, so a thumbnail converts a few thousand pixels. An untagged
// picture costs one look at its header. A profile that Qt cannot read, or one that does not take
// white to white and black to black, is ignored: the picture is shown as stored.

#include "decode.h"

#include <QColorTransform>
#include <QRgbaFloat32>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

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
bool sane(const QColorTransform &t)
{
    float previous = -1.0f;
    for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        const QRgbaFloat32 c = t.map(QRgbaFloat32 {v, v, v, 1.0f});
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
    if (profile.size() < 128 || std::memcmp(profile.constData() + 16, "RGB ", 4) != 0)
        return {};
    return QColorSpace::fromIccProfile(profile);
}

QColorSpace jpegColourSpace(const QByteArray &jpeg)
{
    const QByteArray profile = jpegIccProfile(jpeg);
    return profile.isEmpty() ? QColorSpace() : iccColourSpace(profile);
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

bool convertToSrgb(QImage &image, const QColorSpace &space)
{
    if (image.isNull())
        return false;
    const std::optional<QColorTransform> transform = transformToSrgb(image.format(), space);
    if (!transform)
        return false;
    image.applyColorTransform(*transform);
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return true;
}

} // namespace tavrin::decode
