#pragma once

// The one statistic every bench reports: the median of its rounds.

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrin::bench {

// The middle value; for an even count the mean of the two middle ones; NaN when there is none.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace tavrin::bench
