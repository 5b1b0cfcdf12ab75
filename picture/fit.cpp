/*
 * Shrinks a size to a box with one scale for both sides, so proportions hold up to rounding.
 */
#include "picture/fit.h"

#include "platform/units.h"

#include <algorithm>

namespace tavrin {

QSize fittedSize(QSize natural, QSize box)
{
    // Empty sizes leave here too, so the divisions below never meet a zero side.
    if (natural.isEmpty() || (natural.width() <= box.width() && natural.height() <= box.height()))
        return natural;
    const float s = std::min(float(box.width()) / float(natural.width()),
                             float(box.height()) / float(natural.height()));
    return QSize(R(double(natural.width()) * double(s)), R(double(natural.height()) * double(s)));
}

} // namespace tavrin
