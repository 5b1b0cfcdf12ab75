#pragma once

#include <QSize>

namespace tavrin {

// The one rule for the size a picture of natural size takes in a box: its natural size when it
// fits, else scaled by the smaller of the box's ratios to its sides, each side rounded ties to
// even. The scale is single precision on purpose: it decides the rounding of the drawn size, as
// the thumbnail drawing always computed it (640 x 480 in 66 x 66 is 66 x 49, 800 x 600 is
// 66 x 50). A side of an extreme shape may round to 0; what must have pixels (a reduced decode)
// takes at least 1.
QSize fittedSize(QSize natural, QSize box);

} // namespace tavrin
