#include "picture/fit.h"

#include "platform/units.h"

#include <algorithm>

namespace tavrin {

QSize fittedSize(QSize natural, QSize box)
{
    if (natural.isEmpty() || (natural.width() <= box.width() && natural.height() <= box.height()))
        return natural;
    const float s = std::min(float(box.width()) / float(natural.width()),
                             float(box.height()) / float(natural.height()));
    // A side that rounds to nothing (6600 x 10 in 66 x 66) is still drawn, one pixel wide:
    // drawn as nothing, its thumbnail was taken for that of a file that cannot be read.
    return QSize(std::max(1, R(double(natural.width()) * double(s))),
                 std::max(1, R(double(natural.height()) * double(s))));
}

} // namespace tavrin
