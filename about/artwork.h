#pragma once

#include <QImage>

namespace tavrin {

// The About box's pictures, drawn by the program itself at run time so that no picture file
// has to be shipped or found.

// The program's icon: 48 x 48 pixels in the sixteen standard colours (and transparency): a
// framed landscape picture.
// scale: device pixels per pixel (the picture then has 48 * scale pixels a side).
QImage aboutIcon(int scale = 1);

// The banner behind the notice: 401 x 54 pixels, a dark band with the program's title above a
// light field on which black text stays readable.
QImage aboutBanner();

} // namespace tavrin
