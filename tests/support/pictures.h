#pragma once

// Generated pictures that compress like photographs, and how far two pictures are apart: for
// the tests of the thumbnail's quality and the benches that measure it.

#include <QImage>
#include <QSize>

namespace tavrin::fixtures {

// Smooth light, a soft disc, waves and per-pixel grain (a fixed seed), so the entropy-coded data
// of a JPEG is about as large as a camera's; with alpha, the disc is more transparent.
QImage photoLike(QSize size, bool alpha = false);

// Smooth light, hard-edged lighter tiles and grain from seed: edges that a reduction in the
// wrong steps blurs or aliases.
QImage tiledPhoto(QSize size, quint32 seed = 11);

// Channel by channel, premultiplied (a transparent pixel's colour does not count). Pictures of
// different sizes are as far apart as can be (256).
struct Difference
{
    int max = 0;
    double mean = 0; // over red, green, blue and alpha
    double colourMean = 0; // over red, green and blue
};
Difference difference(const QImage &a, const QImage &b);

} // namespace tavrin::fixtures
