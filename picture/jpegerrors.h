#pragma once

// libjpeg's errors as the program's own decoders take them: a fatal one leaves the decode by
// longjmp to the caller's setjmp on jump, and warnings (corrupt data libjpeg repairs) pass
// silently, as in Qt's reader.

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace tavrin {

struct JpegErrors
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] inline void jpegErrorExit(j_common_ptr c)
{
    std::longjmp(reinterpret_cast<JpegErrors *>(c->err)->jump, 1);
}

inline void jpegQuietWarning(j_common_ptr) { }

// Clears d, so that it can be destroyed even if creating it fails, and gives it errors.
inline void useJpegErrors(jpeg_decompress_struct &d, JpegErrors &errors)
{
    std::memset(&d, 0, sizeof d);
    d.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jpegErrorExit;
    errors.pub.output_message = jpegQuietWarning;
}

} // namespace tavrin
