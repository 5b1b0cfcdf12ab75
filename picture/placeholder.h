#pragma once

#include "picture.h"

namespace tavrin {

// What the program shows in place of a picture file that cannot be read: a 66 x 66 grey box
// with a red cross, the size of a thumbnail's drawing area. The browser's thumbnail and the
// viewer show the same one, so a person knows it for the same thing in both windows.
Picture unreadablePicture();

} // namespace tavrin
