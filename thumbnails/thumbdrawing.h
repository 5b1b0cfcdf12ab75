#pragma once

#include "picture/picture.h"

#include <QColor>

namespace tavrin {

// The side of a thumbnail's box in pixels, its one-pixel border included; the picture is drawn
// in the kThumbBoxSide - 2 pixels inside.
constexpr int kThumbBoxSide = 68;

// How a thumbnail is drawn: the face it is drawn on, the back colour that transparent parts of
// a picture show (the browser's hidden load box's), and the device pixels per pixel.
struct ThumbLook
{
    QColor face;
    QColor sourceBack;
    qreal scale = 1.0;
};

// The thumbnail of one picture: the 66 x 66 drawing inside the 68 x 68 box, the picture scaled
// to fit and centred, with its one-pixel outline, in look.scale device pixels per pixel; a null
// picture gets the picture of a file that could not be read. A pure function of its arguments
// that touches no widget, so the workers run it beside the decode and the window only hands
// the result to the button.
Picture createThumbPic(const Picture &picSource, const ThumbLook &look);

} // namespace tavrin
