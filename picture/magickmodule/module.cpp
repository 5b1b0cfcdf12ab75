// The GraphicsMagick module: the program's only user of Magick++, built as a library of its own
// that the program loads with the first file of GraphicsMagick's kinds (see magickmodule.h).

#include "../magickmodule.h"

#include <Magick++.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

void fail(TpvMagickStatus *status, int outcome, const char *message)
{
    status->outcome = outcome;
    std::snprintf(status->message, sizeof status->message, "%s", message);
}

void start(const char *programPath, unsigned long long maxPixels)
{
    // Without its signal handlers: the process's signals stay the program's (a crash dumps
    // core, SIGQUIT quits, a write past the file-size limit fails as any write error does)
    // instead of ending in GraphicsMagick's own "quitting due to signal".
    MagickLib::ExceptionInfo exception;
    MagickLib::GetExceptionInfo(&exception);
    MagickLib::InitializeMagickEx(programPath, MAGICK_OPT_NO_SIGNAL_HANDER, &exception);
    // Registers every reader, so that claimedFormat knows every signature.
    MagickLib::GetMagickInfo("*", &exception);
    MagickLib::DestroyExceptionInfo(&exception);
    // The browser decodes several files at once on its own threads; one thread per decode
    // keeps GraphicsMagick from multiplying them.
    MagickLib::SetMagickResourceLimit(MagickLib::ThreadsResource, 1);
    MagickLib::SetMagickResourceLimit(MagickLib::PixelsResource, maxPixels);
}

const char *claimedFormat(const unsigned char *data, size_t size)
{
    // As many of the first bytes as GraphicsMagick reads to look for a signature.
    constexpr size_t kSignatureBytes = 2 * MaxTextExtent;
    return MagickLib::GetImageMagick(data, size < kSignatureBytes ? size : kSignatureBytes);
}

void prepare(Magick::Image &image, const char *format, unsigned dpi)
{
    if (dpi > 0)
        image.density(Magick::Geometry(dpi, dpi));
    image.magick(format);
}

// Runs one call, turning what it throws into the status.
template<typename Call> int guarded(TpvMagickStatus *status, Call call)
{
    status->outcome = TPV_MAGICK_OK;
    status->message[0] = '\0';
    try {
        call();
    } catch (const Magick::ErrorResourceLimit &e) {
        fail(status, TPV_MAGICK_NO_MEMORY, e.what());
    } catch (const Magick::Exception &e) {
        fail(status, TPV_MAGICK_FAILED, e.what());
    } catch (const std::bad_alloc &) {
        fail(status, TPV_MAGICK_NO_MEMORY, "Out of memory");
    } catch (const std::exception &e) {
        fail(status, TPV_MAGICK_FAILED, e.what());
    }
    return status->outcome;
}

int ping(const void *data, size_t size, const char *format, unsigned dpi, size_t *columns,
         size_t *rows, TpvMagickStatus *status)
{
    return guarded(status, [&] {
        const Magick::Blob blob(data, size);
        Magick::Image header;
        prepare(header, format, dpi);
        header.ping(blob);
        *columns = header.columns();
        *rows = header.rows();
    });
}

int read(const void *data, size_t size, const char *format, unsigned dpi, size_t maxColumns,
         size_t maxRows, TpvMagickPixels pixels, void *context, int *matte, TpvMagickStatus *status)
{
    return guarded(status, [&] {
        const Magick::Blob blob(data, size);
        Magick::Image image;
        prepare(image, format, dpi);
        image.read(blob);
        const size_t w = image.columns();
        const size_t h = image.rows();
        if (w > maxColumns || h > maxRows) {
            char message[128];
            std::snprintf(message, sizeof message, "larger than its header says");
            fail(status, TPV_MAGICK_FAILED, message);
            return;
        }
        unsigned char *out = pixels(context, w, h);
        if (!out) {
            char message[128];
            std::snprintf(message, sizeof message, "out of memory for %zu x %zu pixels", w, h);
            fail(status, TPV_MAGICK_NO_MEMORY, message);
            return;
        }
        image.write(0, 0, unsigned(w), unsigned(h), "RGBA", Magick::CharPixel, out);
        *matte = image.matte() ? 1 : 0;
    });
}

constexpr TpvMagickModule kModule = {TPV_MAGICK_ABI, start, claimedFormat, ping, read};

} // namespace

const TpvMagickModule *tpv_magick_module(void)
{
    return &kModule;
}
