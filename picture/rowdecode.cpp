#include "rowdecode.h"

#include "decode.h"

#include "jpegerrors.h"

#include "platform/fs.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include <jpeglib.h>

namespace tavrin {

namespace {

// What the header holds besides a sequential frame of 8-bit samples, the JFIF header, tables,
// comments and restart intervals, which LoadPicture decodes as they are stored.
struct Header
{
    bool sequential = false; // a baseline or extended sequential frame, grey or three colours
    bool other = false; // a segment that changes how the picture is decoded, or an unknown one
    bool exif = false; // an APP1 segment (Exif, XMP): it may ask for a turn
    int profileSegments = 0; // APP2 segments of a colour profile
};

Header readHeader(const QByteArray &data)
{
    Header h;
    decode::walkJpegHeader(data, [&](uchar marker, const uchar *payload, qsizetype size) {
        switch (marker) {
        case 0xDB: // quantisation tables
        case 0xC4: // Huffman tables
        case 0xDD: // restart interval
        case 0xFE: // comment
            return true;
        case 0xE1:
            h.exif = true;
            return true;
        case 0xE2:
            if (size >= 12 && std::memcmp(payload, "ICC_PROFILE", 12) == 0)
                ++h.profileSegments;
            return true;
        case 0xEE: // Adobe's: its colour transform decides how libjpeg reads the components
            h.other = true;
            return false;
        case 0xC0: // baseline
        case 0xC1: // extended sequential, Huffman-coded
            h.sequential = size >= 6 && payload[0] == 8 && (payload[5] == 1 || payload[5] == 3);
            return h.sequential;
        case 0xDA:
            return false;
        default:
            // The other application segments (JFIF's, a camera maker's, a picture's
            // description) are data no decode here reads.
            if (marker >= 0xE0 && marker <= 0xEF)
                return true;
            h.other = true;
            return false;
        }
    });
    return h;
}

} // namespace

struct RowDecode::TestGate::State
{
    int rows = 0;
    mutable std::mutex lock;
    std::condition_variable changed;
    int wanted = 0; // the most rows a caller has waited for
    bool open = false; // the gate is gone
    int held = 0; // decodes stopped at the gate
};

namespace {

std::mutex g_gateLock;
std::shared_ptr<RowDecode::TestGate::State> g_gate;

} // namespace

RowDecode::TestGate::TestGate(int rows)
    : m_state(std::make_shared<State>())
{
    m_state->rows = rows;
    const std::lock_guard<std::mutex> hold(g_gateLock);
    g_gate = m_state;
}

RowDecode::TestGate::~TestGate()
{
    {
        const std::lock_guard<std::mutex> hold(g_gateLock);
        if (g_gate == m_state)
            g_gate.reset();
    }
    {
        const std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->open = true;
    }
    m_state->changed.notify_all();
}

bool RowDecode::TestGate::holding() const
{
    const std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->held > 0;
}

void RowDecode::wanted(int rows) const
{
    if (!m_gate)
        return;
    {
        const std::lock_guard<std::mutex> hold(m_gate->lock);
        m_gate->wanted = std::max(m_gate->wanted, rows);
    }
    m_gate->changed.notify_all();
}

void RowDecode::holdAtGate(int rows)
{
    if (!m_gate || rows < m_gate->rows)
        return;
    std::unique_lock<std::mutex> hold(m_gate->lock);
    ++m_gate->held;
    m_gate->changed.wait(hold, [&] { return m_gate->open || m_gate->wanted > rows; });
    --m_gate->held;
}

std::shared_ptr<RowDecode> RowDecode::open(const QString &path)
{
    std::shared_ptr<RowDecode> d(new RowDecode);
    try {
        d->m_data = readFileBytes(path, kMaxFileBytes);
    } catch (const std::exception &) {
        return nullptr;
    }
    const QByteArray &data = d->m_data;
    const QList<decode::Kind> kinds = decode::candidates(data, decode::kindFromName(path));
    if (kinds.isEmpty() || kinds.first() != decode::Kind::Jpeg)
        return nullptr;
    const decode::JpegInfo info = decode::jpegInfo(data);
    const Header header = readHeader(data);
    if (!info.complete || info.progressive || info.scans != 1 || !info.size.isValid()
        || !header.sequential || header.other)
        return nullptr;
    // Well within what LoadPicture takes, so that it would not refuse the picture as too large.
    if (qint64(info.size.width()) * info.size.height() * 4 > kMaxDecodedBytes / 2)
        return nullptr;
    // The grey or colour of the frame header decides the format, as in Qt's reader.
    bool grey = false;
    decode::walkJpegHeader(data, [&](uchar marker, const uchar *payload, qsizetype size) {
        if (marker == 0xC0 || marker == 0xC1) {
            grey = size >= 6 && payload[5] == 1;
            return false;
        }
        return marker != 0xDA;
    });
    d->m_grey = grey;
    const QImage::Format format = grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
    // An Exif block that turns the picture, or a colour profile that converts it, makes
    // LoadPicture's picture other than the rows as stored; one that does neither (an
    // orientation of 1, an sRGB profile, as cameras and phones write) leaves it as it is.
    // A profile in one segment, that the decode reads as Qt's reader does (which tags its
    // picture with it); one in pieces, of grey, or that either reads differently is left to it.
    QColorSpace space;
    if (header.profileSegments != 0) {
        space = decode::jpegColourSpace(data);
        if (header.profileSegments != 1 || grey || !space.isValid()
            || decode::transformToSrgb(format, space))
            return nullptr;
    }
    // Told without Qt's reader, which this thread may not load while Qt starts up.
    if (header.exif && decode::exifMayTurn(data))
        return nullptr;
    // A camera set to Adobe RGB says so in its Exif rather than with a profile; the decode
    // converts it (a profile, where there is one, wins).
    if (header.exif && header.profileSegments == 0 && decode::exifAdobeRgb(data))
        return nullptr;
    d->m_image = QImage(info.size, format);
    if (d->m_image.isNull())
        return nullptr;
    // The space Qt's reader tags its picture with, as LoadPicture leaves it.
    if (space.isValid())
        d->m_image.setColorSpace(space);
    // Taken now, while the image has no other holder: writing through it later never copies.
    d->m_bits = d->m_image.bits();
    d->m_stride = d->m_image.bytesPerLine();
    d->m_picture = Picture(d->m_image);
    {
        const std::lock_guard<std::mutex> hold(g_gateLock);
        d->m_gate = g_gate;
    }
    return d;
}

RowDecode::~RowDecode() = default;

bool RowDecode::decompress()
{
    JpegErrors errors;
    jpeg_decompress_struct d;
    useJpegErrors(d, errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char *>(m_data.constData()),
                 static_cast<unsigned long>(m_data.size()));
    jpeg_read_header(&d, TRUE);
    const bool sameKind = !jpeg_has_multiple_scans(&d) && d.data_precision == 8
        && int(d.image_width) == m_image.width() && int(d.image_height) == m_image.height()
        && (m_grey ? d.jpeg_color_space == JCS_GRAYSCALE && d.num_components == 1
                   : d.jpeg_color_space == JCS_YCbCr && d.num_components == 3);
    if (!sameKind) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    // Straight into the 0xffRRGGBB words of a 32-bit image, with libjpeg's defaults otherwise:
    // the accurate inverse DCT and smooth upsampling, as Qt's reader asks for at full size.
    d.out_color_space =
        m_grey ? JCS_GRAYSCALE : (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB);
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        // A few rows at a time, as libjpeg hands them (a row of blocks), each group announced.
        JSAMPROW rows[16];
        const int first = int(d.output_scanline);
        const int count = std::min<int>(16, int(d.output_height) - first);
        for (int i = 0; i < count; ++i)
            rows[i] = m_bits + qsizetype(first + i) * m_stride;
        const JDIMENSION got = jpeg_read_scanlines(&d, rows, JDIMENSION(count));
        if (got == 0) {
            jpeg_destroy_decompress(&d);
            return false;
        }
        announce(first + int(got), false, false);
        holdAtGate(first + int(got));
    }
    jpeg_finish_decompress(&d);
    // Data libjpeg had to repair: Qt's reader gives the same pixels, but says so, and the
    // caller's usual decode is the one to say it.
    const bool clean = errors.pub.num_warnings == 0;
    jpeg_destroy_decompress(&d);
    return clean;
}

void RowDecode::run()
{
    const bool ok = decompress();
    m_data = QByteArray();
    announce(ok ? m_image.height() : rowsReady(), true, ok);
}

void RowDecode::announce(int rows, bool done, bool ok)
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_rows = rows;
        m_done = done;
        m_ok = ok;
    }
    m_changed.notify_all();
}

int RowDecode::waitForRows(int rows) const
{
    wanted(rows);
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [&] { return m_done || m_rows >= rows; });
    return m_rows;
}

int RowDecode::rowsReady() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_rows;
}

bool RowDecode::finish() const
{
    wanted(std::numeric_limits<int>::max());
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [&] { return m_done; });
    return m_ok;
}

} // namespace tavrin
