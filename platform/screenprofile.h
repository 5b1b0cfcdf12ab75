#pragma once

#include <QByteArray>

namespace tavrin {

// The ICC profile that the desktop's colour manager publishes for X screen number n (the root
// window's _ICC_PROFILE for the first, _ICC_PROFILE_n for the others, as the desktops' colour
// managers set them); empty where there is none, or no X server. At most 4 MiB is read.
QByteArray x11ScreenProfile(int n);
// Sends the question for the first screen's atom without waiting for its answer, so that the
// first look-up later waits for one answer, not two.
void x11AskScreenProfileAhead();

} // namespace tavrin
