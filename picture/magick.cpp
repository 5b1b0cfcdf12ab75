// GraphicsMagick for WMF, which Qt does not read (PCX and TGA, which Qt does not read either,
// have readers of our own). GraphicsMagick lives in a module of its own (magickmodule/), loaded
// with the first metafile: with its libraries (HEIF, AVIF, JPEG XL and their codecs, some of
// which calibrate timers and fill tables as they load) it would add a third to the program's
// start-up, for a kind most folders never hold.

#include "decode.h"
#include "magickmodule.h"

#include "platform/error.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QSaveFile>
#include <QStandardPaths>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace tavrin::decode {

namespace {

// Metafiles are rendered at the screen's usual 96 dots per inch, so a placeable metafile of
// 96 units per inch has one pixel per unit.
constexpr double kWmfDpi = 96.0;
// How many times a thumbnail's size a metafile is drawn at before it is reduced.
constexpr double kWmfOversampling = 8.0;

// GraphicsMagick's own type map names the URW fonts by the file names of the old gsfonts
// package, which Debian 12 no longer ships; without a font the WMF reader fails on the first
// line of text. This map names the same faces in fonts-urw-base35.
struct UrwFace
{
    const char *name;
    const char *fullName;
    const char *family;
    int weight;
    const char *style;
    const char *stretch;
    const char *file;
};

constexpr UrwFace kUrwFaces[] = {
    {"AvantGarde-Book", "AvantGarde Book", "AvantGarde", 400, "normal", "normal", "URWGothic-Book"},
    {"AvantGarde-BookOblique", "AvantGarde Book Oblique", "AvantGarde", 400, "oblique", "normal",
     "URWGothic-BookOblique"},
    {"AvantGarde-Demi", "AvantGarde DemiBold", "AvantGarde", 600, "normal", "normal",
     "URWGothic-Demi"},
    {"AvantGarde-DemiOblique", "AvantGarde DemiOblique", "AvantGarde", 600, "oblique", "normal",
     "URWGothic-DemiOblique"},
    {"Bookman-Demi", "Bookman DemiBold", "Bookman", 600, "normal", "normal", "URWBookman-Demi"},
    {"Bookman-DemiItalic", "Bookman DemiBold Italic", "Bookman", 600, "italic", "normal",
     "URWBookman-DemiItalic"},
    {"Bookman-Light", "Bookman Light", "Bookman", 300, "normal", "normal", "URWBookman-Light"},
    {"Bookman-LightItalic", "Bookman Light Italic", "Bookman", 300, "italic", "normal",
     "URWBookman-LightItalic"},
    {"Courier", "Courier Regular", "Courier", 400, "normal", "normal", "NimbusMonoPS-Regular"},
    {"Courier-Bold", "Courier Bold", "Courier", 700, "normal", "normal", "NimbusMonoPS-Bold"},
    {"Courier-Oblique", "Courier Regular Oblique", "Courier", 400, "oblique", "normal",
     "NimbusMonoPS-Italic"},
    {"Courier-BoldOblique", "Courier Bold Oblique", "Courier", 700, "oblique", "normal",
     "NimbusMonoPS-BoldItalic"},
    {"Helvetica", "Helvetica Regular", "Helvetica", 400, "normal", "normal", "NimbusSans-Regular"},
    {"Helvetica-Bold", "Helvetica Bold", "Helvetica", 700, "normal", "normal", "NimbusSans-Bold"},
    {"Helvetica-Oblique", "Helvetica Regular Italic", "Helvetica", 400, "italic", "normal",
     "NimbusSans-Italic"},
    {"Helvetica-BoldOblique", "Helvetica Bold Italic", "Helvetica", 700, "italic", "normal",
     "NimbusSans-BoldItalic"},
    {"Helvetica-Narrow", "Helvetica Narrow", "Helvetica Narrow", 400, "normal", "condensed",
     "NimbusSansNarrow-Regular"},
    {"Helvetica-Narrow-Oblique", "Helvetica Narrow Oblique", "Helvetica Narrow", 400, "oblique",
     "condensed", "NimbusSansNarrow-Oblique"},
    {"Helvetica-Narrow-Bold", "Helvetica Narrow Bold", "Helvetica Narrow", 700, "normal",
     "condensed", "NimbusSansNarrow-Bold"},
    {"Helvetica-Narrow-BoldOblique", "Helvetica Narrow Bold Oblique", "Helvetica Narrow", 700,
     "oblique", "condensed", "NimbusSansNarrow-BoldOblique"},
    {"NewCenturySchlbk-Roman", "New Century Schoolbook", "NewCenturySchlbk", 400, "normal",
     "normal", "C059-Roman"},
    {"NewCenturySchlbk-Italic", "New Century Schoolbook Italic", "NewCenturySchlbk", 400, "italic",
     "normal", "C059-Italic"},
    {"NewCenturySchlbk-Bold", "New Century Schoolbook Bold", "NewCenturySchlbk", 700, "normal",
     "normal", "C059-Bold"},
    {"NewCenturySchlbk-BoldItalic", "New Century Schoolbook Bold Italic", "NewCenturySchlbk", 700,
     "italic", "normal", "C059-BdIta"},
    {"Palatino-Roman", "Palatino Regular", "Palatino", 400, "normal", "normal", "P052-Roman"},
    {"Palatino-Italic", "Palatino Italic", "Palatino", 400, "italic", "normal", "P052-Italic"},
    {"Palatino-Bold", "Palatino Bold", "Palatino", 700, "normal", "normal", "P052-Bold"},
    {"Palatino-BoldItalic", "Palatino Bold Italic", "Palatino", 700, "italic", "normal",
     "P052-BoldItalic"},
    {"Times-Roman", "Times Regular", "Times", 400, "normal", "normal", "NimbusRoman-Regular"},
    {"Times-Bold", "Times Medium", "Times", 700, "normal", "normal", "NimbusRoman-Bold"},
    {"Times-Italic", "Times Regular Italic", "Times", 400, "italic", "normal",
     "NimbusRoman-Italic"},
    {"Times-BoldItalic", "Times Medium Italic", "Times", 700, "italic", "normal",
     "NimbusRoman-BoldItalic"},
    {"Symbol", "Symbol", "Symbol", 400, "normal", "normal", "StandardSymbolsPS"},
};

QString urwFontFolder()
{
    // Debian's fonts-urw-base35, then the layouts of other distributions.
    const QStringList folders = {
        QStringLiteral("/usr/share/fonts/type1/urw-base35"),
        QStringLiteral("/usr/share/fonts/urw-base35"),
        QStringLiteral("/usr/local/share/fonts/urw-base35"),
    };
    for (const QString &folder : folders) {
        if (QFile::exists(folder + QStringLiteral("/NimbusSans-Regular.t1")))
            return folder;
    }
    return QString();
}

QByteArray typeMap(const QString &folder)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<typemap>\n");
    for (const UrwFace &f : kUrwFaces) {
        const QString base = (folder + QLatin1Char('/') + QLatin1String(f.file)).toHtmlEscaped();
        xml += QStringLiteral("  <type name=\"%1\" fullname=\"%2\" family=\"%3\" foundry=\"URW\" "
                              "weight=\"%4\" style=\"%5\" stretch=\"%6\" format=\"type1\" "
                              "metrics=\"%7.afm\" glyphs=\"%7.t1\" />\n")
                   .arg(QLatin1String(f.name), QLatin1String(f.fullName), QLatin1String(f.family),
                        QString::number(f.weight), QLatin1String(f.style), QLatin1String(f.stretch),
                        base);
    }
    xml += QStringLiteral("</typemap>\n");
    return xml.toUtf8();
}

// GraphicsMagick hands some kinds (PostScript, PDF and others) to outside programs through a
// shell command; a picture file must never reach one. An empty delegate map, found before the
// system's, leaves it none to run.
QByteArray emptyDelegateMap()
{
    return QByteArrayLiteral("<?xml version=\"1.0\"?>\n<delegatemap>\n</delegatemap>\n");
}

// Writes one file of the private configuration unless it already holds exactly data.
bool writeConfigFile(const QString &path, const QByteArray &data)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == data)
        return true;
    existing.close();
    QSaveFile file(path); // several instances may start at once: write, then rename
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

// Writes the configuration into a private folder of the session's runtime directory and puts
// that folder first on GraphicsMagick's configuration path; its other files still come from the
// system's folders.
void installConfiguration()
{
    // Without a session runtime directory, a folder of our own in the temporary directory.
    const QString folder = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
        ? QDir::tempPath() + QStringLiteral("/tavrin-pictor-view-%1").arg(::getuid())
        : QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
            + QStringLiteral("/tavrin-pictor-view");
    // GraphicsMagick reads all its configuration from this folder first (delegates.mgk names
    // programs to run), so it must be ours alone: a real folder, owned by us, closed to
    // others.
    QDir().mkpath(folder);
    const QByteArray native = QFile::encodeName(folder);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || ::chmod(native.constData(), 0700) != 0)
        return;
    bool ok = writeConfigFile(folder + QStringLiteral("/delegates.mgk"), emptyDelegateMap());
    // Without the URW fonts, metafiles without text still render.
    const QString fonts = urwFontFolder();
    if (!fonts.isEmpty())
        ok = writeConfigFile(folder + QStringLiteral("/type.mgk"), typeMap(fonts)) && ok;
    if (!ok)
        return;
    QByteArray searchPath = QFile::encodeName(folder);
    const QByteArray previous = qgetenv("MAGICK_CONFIGURE_PATH");
    if (!previous.isEmpty())
        searchPath += ':' + previous;
    qputenv("MAGICK_CONFIGURE_PATH", searchPath);
}

std::once_flag g_configurationOnce;
std::once_flag g_magickOnce;
// The program's path as start-up gave it (GraphicsMagick looks for its modules beside it).
std::string g_programPath;
std::atomic<bool> g_magickStarted {false};

void ensureConfiguration()
{
    std::call_once(g_configurationOnce, installConfiguration);
}

// The module beside the program as installed (the relative path from the program's folder to
// the module's, set by the build), or already linked into the program (the tests and fuzzers,
// which call GraphicsMagick themselves too).
const TpvMagickModule *loadModule(QString &why)
{
    if (auto entry = reinterpret_cast<TpvMagickEntry>(::dlsym(RTLD_DEFAULT, TPV_MAGICK_ENTRY)))
        return entry();
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        why = QStringLiteral("The program's own path is unknown");
        return nullptr;
    }
    self[n] = '\0';
    std::string path(self);
    path.erase(path.rfind('/') + 1);
    path += TPV_MAGICK_MODULE_PATH;
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        why = QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<TpvMagickEntry>(::dlsym(handle, TPV_MAGICK_ENTRY));
    const TpvMagickModule *module = entry ? entry() : nullptr;
    if (!module || module->abi != TPV_MAGICK_ABI) {
        why = QStringLiteral("%1 is not this program's GraphicsMagick module")
                  .arg(QFile::decodeName(path.c_str()));
        ::dlclose(handle);
        return nullptr;
    }
    return module; // loaded for the rest of the process
}

const TpvMagickModule *g_module = nullptr;
QString g_moduleMissing;

// GraphicsMagick costs a few milliseconds to load and start (it registers every reader), which
// only a folder holding a file of its kinds needs: it starts with the first such decode, once,
// on whichever thread gets there first.
const TpvMagickModule &ensureMagick()
{
    ensureConfiguration();
    std::call_once(g_magickOnce, [] {
        g_module = loadModule(g_moduleMissing);
        if (!g_module)
            return;
        // A second guard behind our own estimate: no image past what a natural-size decode may
        // hold at GraphicsMagick's 8 bytes per pixel plus our copy's 4.
        g_module->start(g_programPath.empty() ? nullptr : g_programPath.c_str(),
                        (unsigned long long)(kMaxDecodedBytes / 12));
        g_magickStarted = true;
    });
    // Not the file's fault: a failure of the system, which is not remembered against the file
    // and shows as such.
    if (!g_module)
        throw PlatformError(
            QStringLiteral("GraphicsMagick cannot be loaded: %1").arg(g_moduleMissing), ELIBACC);
    return *g_module;
}

const char *magickFormat(Kind kind)
{
    switch (kind) {
    case Kind::Wmf:
        return "WMF";
    default:
        return nullptr;
    }
}

// Where the module writes a picture's pixels: a 32-bit image of the size it decoded.
unsigned char *pixelsInto(void *context, size_t columns, size_t rows)
{
    auto *image = static_cast<QImage *>(context);
    if (columns > size_t(INT_MAX) || rows > size_t(INT_MAX))
        return nullptr;
    *image = QImage(int(columns), int(rows), QImage::Format_RGBA8888);
    // RGBA8888 rows are exactly 4 * columns bytes, the layout the module writes.
    return image->isNull() ? nullptr : image->bits();
}

// A failure the module reported, as a decode's error.
[[noreturn]] void throwFailure(const TpvMagickStatus &status, Kind kind)
{
    throw PlatformError(
        QStringLiteral("Cannot decode the %1 picture: %2")
            .arg(QLatin1String(kindName(kind)), QString::fromLocal8Bit(status.message)),
        status.outcome == TPV_MAGICK_NO_MEMORY ? ENOMEM : 0);
}

// Whole dots per inch, rounded up so the drawing is never smaller than asked for.
unsigned wholeDpi(double dpi)
{
    return unsigned(std::max(1.0, std::ceil(dpi - 1e-9)));
}

// GraphicsMagick trusts what the bytes say over the kind it is asked to read: a file named and
// built like the kind asked for whose first bytes are another format's signature goes to that
// format's reader (which may be one that runs other programs or reads other files). Only bytes
// that no other reader claims are handed over.
void requireOwnKind(const TpvMagickModule &magick, const QByteArray &data, const char *format)
{
    const char *claimed = magick.claimedFormat(reinterpret_cast<const uchar *>(data.constData()),
                                               size_t(data.size()));
    if (claimed && std::strcmp(claimed, format) != 0)
        throw PlatformError(QStringLiteral("The %1 file carries the signature of %2")
                                .arg(QLatin1String(format), QLatin1String(claimed)));
}

qint64 pixels(QSize s)
{
    return qint64(std::max(0, s.width())) * std::max(0, s.height());
}

quint32 wmfLe(const QByteArray &d, qsizetype at, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | uchar(d[at + i]);
    return v;
}

void putWmfLe(QByteArray &d, qsizetype at, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i, v >>= 8)
        d[at + i] = char(v & 0xFF);
}

// Records that change only the state of the drawing (mapping, colours and modes, objects made,
// chosen and deleted, the saved states, the clip): none of them paints.
bool wmfPaintsNothing(quint32 function)
{
    switch (function) {
    case 0x001E: // SaveDC
    case 0x0035: // RealizePalette
    case 0x00F7: // CreatePalette
    case 0x0102: // SetBkMode
    case 0x0103: // SetMapMode
    case 0x0104: // SetROP2
    case 0x0105: // SetRelAbs
    case 0x0106: // SetPolyFillMode
    case 0x0107: // SetStretchBltMode
    case 0x0108: // SetTextCharExtra
    case 0x0127: // RestoreDC
    case 0x012C: // SelectClipRegion
    case 0x012D: // SelectObject
    case 0x012E: // SetTextAlign
    case 0x0142: // DibCreatePatternBrush
    case 0x01F0: // DeleteObject
    case 0x01F9: // CreatePatternBrush
    case 0x0201: // SetBkColor
    case 0x0209: // SetTextColor
    case 0x020A: // SetTextJustification
    case 0x020B: // SetWindowOrg
    case 0x020C: // SetWindowExt
    case 0x020D: // SetViewportOrg
    case 0x020E: // SetViewportExt
    case 0x0231: // SetMapperFlags
    case 0x0234: // SelectPalette
    case 0x02FA: // CreatePenIndirect
    case 0x02FB: // CreateFontIndirect
    case 0x02FC: // CreateBrushIndirect
    case 0x0415: // ExcludeClipRect
    case 0x0416: // IntersectClipRect
    case 0x0626: // Escape
    case 0x06FF: // CreateRegion
        return true;
    default:
        return false;
    }
}

// GraphicsMagick sizes a metafile without the placeable header by the bounding box of what
// its records draw, and maps that box onto the picture: a drawing that leaves the bottom of its
// window blank (the page's margin) came out short, stretched over fewer rows. Such a metafile
// says its extent in its window (SetWindowOrg, SetWindowExt), which is what other renderers
// show. A white block transfer over the whole window, before anything is drawn (on
// GraphicsMagick's white page, so nothing shows), makes the box reach the whole window; what
// is drawn outside it still widens the box as before. The data itself for a placeable
// metafile, one that sets no window extent before it first paints, or records this does not
// follow.
QByteArray wmfWithWholeWindow(const QByteArray &data)
{
    const qsizetype n = data.size();
    if (n < 18 || wmfLe(data, 0, 4) == 0x9AC6CDD7u)
        return data;
    const qsizetype first = qsizetype(wmfLe(data, 2, 2)) * 2;
    std::optional<QPoint> origin, extent;
    qsizetype insertAt = -1;
    for (qsizetype at = first; at + 6 <= n;) {
        const qint64 words = wmfLe(data, at, 4);
        const quint32 function = wmfLe(data, at + 4, 2);
        if (words < 3 || at + 2 * words > n || !wmfPaintsNothing(function))
            break;
        if ((function == 0x020B || function == 0x020C) && words >= 5) {
            // Parameters y, then x.
            const QPoint p(qint16(wmfLe(data, at + 8, 2)), qint16(wmfLe(data, at + 6, 2)));
            std::optional<QPoint> &field = function == 0x020B ? origin : extent;
            if (!field) {
                field = p;
                insertAt = at + 2 * words;
            }
        }
        if (origin && extent)
            break;
        at += 2 * words;
    }
    if (!extent || extent->x() == 0 || extent->y() == 0)
        return data;
    const QPoint o = origin.value_or(QPoint(0, 0));
    const QPoint far = o + *extent;
    const int left = std::min(o.x(), far.x()), top = std::min(o.y(), far.y());
    const int width = std::abs(extent->x()), height = std::abs(extent->y());
    if (left + width > SHRT_MAX || top + height > SHRT_MAX)
        return data;
    QByteArray window(18, '\0');
    putWmfLe(window, 0, 9, 4); // words
    putWmfLe(window, 4, 0x061D, 2); // PatBlt(operation, height, width, y, x)
    putWmfLe(window, 6, 0x00FF0062, 4); // WHITENESS
    putWmfLe(window, 10, quint16(height), 2);
    putWmfLe(window, 12, quint16(width), 2);
    putWmfLe(window, 14, quint16(top), 2);
    putWmfLe(window, 16, quint16(left), 2);
    QByteArray out = data;
    out.insert(insertAt, window);
    putWmfLe(out, 6, wmfLe(out, 6, 4) + quint32(window.size() / 2), 4); // the size in words
    putWmfLe(out, 12, std::max<quint32>(wmfLe(out, 12, 4), 9), 4); // the largest record
    return out;
}

} // namespace

void initMagick(const char *argv0)
{
    if (argv0)
        g_programPath = argv0;
    // The configuration's place goes into the environment now, on the user-interface thread,
    // before any worker runs; GraphicsMagick itself starts when first needed.
    ensureConfiguration();
}

void startMagick()
{
    ensureMagick();
}

bool magickStarted()
{
    return g_magickStarted.load();
}

Picture decodeWithMagick(const QByteArray &data, Kind kind, QSize fit)
{
    const char *format = magickFormat(kind);
    if (!format)
        throw PlatformError(QStringLiteral("No reader for %1").arg(kindName(kind)));
    const TpvMagickModule &magick = ensureMagick();
    requireOwnKind(magick, data, format);
    const QByteArray bytes = kind == Kind::Wmf ? wmfWithWholeWindow(data) : data;
    TpvMagickStatus status;
    const double dpi = kind == Kind::Wmf ? kWmfDpi : 0;
    size_t columns = 0, rows = 0;
    if (magick.ping(bytes.constData(), size_t(bytes.size()), format, dpi > 0 ? wholeDpi(dpi) : 0,
                    &columns, &rows, &status)
        != TPV_MAGICK_OK)
        throwFailure(status, kind);
    const QSize natural(int(std::min<size_t>(columns, INT_MAX)),
                        int(std::min<size_t>(rows, INT_MAX)));
    if (natural.isEmpty())
        throw PlatformError(QStringLiteral("The picture has no pixels"));
    const QSize target = reducedSize(natural, fit);
    // GraphicsMagick holds 16 bits per channel (8 bytes a pixel) besides our 32-bit copy and
    // the reduced one. A metafile is drawn at the size it is needed; the other kinds are read
    // whole.
    const double scale = std::max(double(target.width()) / natural.width(),
                                  double(target.height()) / natural.height());
    // A metafile drawn straight at a thumbnail's size gets heavy, jagged outlines (no line is
    // thinner than a pixel): it is drawn at a few times that size, never past its natural one,
    // and reduced like any other picture.
    const double drawDpi =
        kind == Kind::Wmf ? kWmfDpi * std::min(1.0, scale * kWmfOversampling) : dpi;
    QSize drawn = natural;
    if (kind == Kind::Wmf) {
        const double f = wholeDpi(drawDpi) / kWmfDpi;
        drawn = QSize(int(std::min(std::ceil(natural.width() * f) + 1, double(INT_MAX))),
                      int(std::min(std::ceil(natural.height() * f) + 1, double(INT_MAX))));
    }
    const qint64 cost = pixels(drawn) * (8 + 4) + pixels(target) * 4 + data.size()
        + (fit.isEmpty() ? 0 : reductionBytes(drawn, target, QImage::Format_RGBA8888));
    checkCost(natural, cost, fit);
    const BudgetHold hold(cost);

    QImage image;
    int matte = 0;
    if (magick.read(bytes.constData(), size_t(bytes.size()), format,
                    drawDpi > 0 ? wholeDpi(drawDpi) : 0, size_t(drawn.width()),
                    size_t(drawn.height()), pixelsInto, &image, &matte, &status)
        != TPV_MAGICK_OK)
        throwFailure(status, kind);
    if (!matte)
        image.reinterpretAsFormat(QImage::Format_RGBX8888);
    if (!fit.isEmpty()) {
        image = reduceForBox(std::move(image), target);
        if (image.isNull())
            throw PlatformError(QStringLiteral("Out of memory for the %1 thumbnail")
                                    .arg(QLatin1String(kindName(kind))),
                                ENOMEM);
    } else if (image.size() != target) {
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return Picture(image, natural);
}

} // namespace tavrin::decode
