#pragma once

// The interface of the GraphicsMagick module: the few calls the metafile decoder makes into
// GraphicsMagick, behind a plain C table so that the program can load the module (and with it
// GraphicsMagick and the two dozen libraries it brings) only when the first file of its kinds
// comes, and start without them. Nothing here throws: every call reports its failure in a
// TpvMagickStatus.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bumped whenever the table below changes, so that a module left from another build is refused.
#define TPV_MAGICK_ABI 1

// The name of the module's one entry point, which returns its table.
#define TPV_MAGICK_ENTRY "tpv_magick_module"

enum TpvMagickOutcome {
    TPV_MAGICK_OK = 0,
    // What the file holds cannot be decoded.
    TPV_MAGICK_FAILED = 1,
    // Memory ran out, or GraphicsMagick's own limits refused the picture.
    TPV_MAGICK_NO_MEMORY = 2,
};

typedef struct TpvMagickStatus
{
    int outcome; // a TpvMagickOutcome
    char message[512]; // GraphicsMagick's own words, for anything but TPV_MAGICK_OK
} TpvMagickStatus;

// Gives the memory the decoded pixels are written to: rows of exactly 4 * columns bytes, red,
// green, blue and alpha; null when there is not enough memory.
typedef unsigned char *(*TpvMagickPixels)(void *context, size_t columns, size_t rows);

typedef struct TpvMagickModule
{
    unsigned abi; // TPV_MAGICK_ABI
    // Starts GraphicsMagick without signal handlers of its own, every reader registered, one
    // thread a decode and no image past maxPixels. Once, before any other call; the
    // configuration path is already in the environment.
    void (*start)(const char *programPath, unsigned long long maxPixels);
    // The format GraphicsMagick takes the data's first bytes for, or null when no reader claims
    // them.
    const char *(*claimedFormat)(const unsigned char *data, size_t size);
    // The picture's size as its header says, drawn at dpi dots per inch (0: the file's own).
    int (*ping)(const void *data, size_t size, const char *format, unsigned dpi, size_t *columns,
                size_t *rows, TpvMagickStatus *status);
    // Decodes the picture into the memory pixels gives; a picture larger than maxColumns by
    // maxRows fails. *matte tells whether it has an alpha channel.
    int (*read)(const void *data, size_t size, const char *format, unsigned dpi, size_t maxColumns,
                size_t maxRows, TpvMagickPixels pixels, void *context, int *matte,
                TpvMagickStatus *status);
} TpvMagickModule;

typedef const TpvMagickModule *(*TpvMagickEntry)(void);

// The entry point itself, for the programs that link the module rather than load it.
__attribute__((visibility("default"))) const TpvMagickModule *tpv_magick_module(void);

#ifdef __cplusplus
}
#endif
