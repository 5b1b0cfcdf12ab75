// Writes one photograph-like picture as a binary PPM to standard output, for the benchmarks'
// data sets: a sky-to-ground gradient, clouds of several octaves (fine ones like foliage), a
// few hard-edged shapes and lines, and per-pixel grain, so that JPEG files come out at the
// sizes of camera pictures (about 3 to 5 MB for 12 megapixels at quality 90) and the decoders
// do the work real photographs give them.
//
//   gen_photos <width> <height> <seed> [detail [alpha]]  > picture.ppm
//
// detail (default 1.0) scales the fine texture and the grain: more detail, larger files. With
// "alpha" the picture is written as a PAM with an alpha channel instead: opaque in the middle,
// fading out towards the corners, with a hard-edged transparent hole.
// Plain C++ with no library, so that the data script can build it with the compiler alone.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

struct Rng
{
    std::uint64_t state;
    std::uint32_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const auto x = std::uint32_t(((state >> 18U) ^ state) >> 27U);
        const auto rot = unsigned(state >> 59U);
        return (x >> rot) | (x << ((32U - rot) & 31U));
    }
    double unit() { return next() / 4294967296.0; }
};

// Smooth noise on a lattice of the given cell size, values in [0, 1).
class ValueNoise
{
public:
    ValueNoise(int width, int height, double cell, Rng &rng)
        : m_cell(cell)
        , m_cols(int(width / cell) + 3)
        , m_rows(int(height / cell) + 3)
        , m_values(std::size_t(m_cols) * std::size_t(m_rows))
    {
        for (double &v : m_values)
            v = rng.unit();
    }

    double at(double x, double y) const
    {
        const double fx = x / m_cell;
        const double fy = y / m_cell;
        const int ix = int(fx);
        const int iy = int(fy);
        const double tx = smooth(fx - ix);
        const double ty = smooth(fy - iy);
        const double a = value(ix, iy) + (value(ix + 1, iy) - value(ix, iy)) * tx;
        const double b = value(ix, iy + 1) + (value(ix + 1, iy + 1) - value(ix, iy + 1)) * tx;
        return a + (b - a) * ty;
    }

private:
    static double smooth(double t) { return t * t * (3.0 - 2.0 * t); }
    double value(int x, int y) const
    {
        return m_values[std::size_t(y) * std::size_t(m_cols) + std::size_t(x)];
    }

    double m_cell;
    int m_cols;
    int m_rows;
    std::vector<double> m_values;
};

struct Shape
{
    int kind; // 0 rectangle, 1 disc, 2 thick line
    double x0, y0, x1, y1, r;
    double red, green, blue;
};

bool inside(const Shape &s, double x, double y)
{
    switch (s.kind) {
    case 0:
        return x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1;
    case 1:
        return (x - s.x0) * (x - s.x0) + (y - s.y0) * (y - s.y0) < s.r * s.r;
    default: {
        const double dx = s.x1 - s.x0;
        const double dy = s.y1 - s.y0;
        const double len2 = dx * dx + dy * dy;
        const double t = std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / len2, 0.0, 1.0);
        const double px = s.x0 + t * dx - x;
        const double py = s.y0 + t * dy - y;
        return px * px + py * py < s.r * s.r;
    }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <width> <height> <seed> [detail [alpha]] > picture\n",
                     argv[0]);
        return 64;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const auto seed = std::uint64_t(std::strtoull(argv[3], nullptr, 10));
    // The fine texture and grain at 1.0 give camera-like file sizes.
    const double detail = 2.5 * (argc > 4 ? std::atof(argv[4]) : 1.0);
    const bool alpha = argc > 5 && std::string_view(argv[5]) == "alpha";
    if (width <= 0 || height <= 0 || width > 20000 || height > 20000) {
        std::fprintf(stderr, "size out of range\n");
        return 64;
    }

    Rng rng {seed * 0x9E3779B97F4A7C15ULL + 1};
    // The picture's scale follows its width, so a 2-megapixel picture looks like a reduced
    // 12-megapixel one rather than a crop of it.
    const double unit = width / 4000.0;
    std::vector<ValueNoise> octaves;
    const double cells[] = {900, 380, 150, 60, 22, 8, 3};
    for (double c : cells)
        octaves.emplace_back(width, height, std::max(2.0, c * unit), rng);
    const double weights[] = {0.42, 0.24, 0.14, 0.09, 0.06 * detail, 0.05 * detail, 0.04 * detail};

    const double hueSky[3] = {0.35 + 0.3 * rng.unit(), 0.5 + 0.3 * rng.unit(),
                              0.75 + 0.25 * rng.unit()};
    const double hueGround[3] = {0.3 + 0.4 * rng.unit(), 0.25 + 0.35 * rng.unit(),
                                 0.1 + 0.2 * rng.unit()};
    const double horizon = height * (0.35 + 0.3 * rng.unit());

    std::vector<Shape> shapes;
    const int count = 6 + int(rng.next() % 8U);
    for (int i = 0; i < count; ++i) {
        Shape s {};
        s.kind = int(rng.next() % 3U);
        s.x0 = rng.unit() * width;
        s.y0 = rng.unit() * height;
        s.x1 = s.x0 + (0.05 + 0.3 * rng.unit()) * width;
        s.y1 = s.y0 + (0.05 + 0.3 * rng.unit()) * height;
        s.r = (s.kind == 1 ? 40 + 400 * rng.unit() : 3 + 25 * rng.unit()) * unit;
        s.red = rng.unit();
        s.green = rng.unit();
        s.blue = rng.unit();
        shapes.push_back(s);
    }

    const std::size_t channels = alpha ? 4U : 3U;
    if (alpha)
        std::printf("P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                    width, height);
    else
        std::printf("P6\n%d %d\n255\n", width, height);
    std::vector<unsigned char> row(std::size_t(width) * channels);
    const double grain = 7.0 * detail;
    for (int y = 0; y < height; ++y) {
        const double sky = std::clamp((horizon - y) / (0.2 * height) + 0.5, 0.0, 1.0);
        for (int x = 0; x < width; ++x) {
            double n = 0;
            for (std::size_t o = 0; o < octaves.size(); ++o)
                n += weights[o] * octaves[o].at(x, y);
            const double light = 0.35 + 0.9 * n;
            double c[3];
            for (int k = 0; k < 3; ++k)
                c[k] =
                    (sky * hueSky[k] * (0.8 + 0.3 * n) + (1 - sky) * hueGround[k] * light) * 255.0;
            for (const Shape &s : shapes) {
                if (inside(s, x, y)) {
                    c[0] = (0.55 * s.red + 0.45 * light * 0.6) * 255.0;
                    c[1] = (0.55 * s.green + 0.45 * light * 0.6) * 255.0;
                    c[2] = (0.55 * s.blue + 0.45 * light * 0.6) * 255.0;
                }
            }
            const std::uint32_t r = rng.next();
            const double g = (double(r & 255U) + double((r >> 8U) & 255U)) / 255.0 - 1.0;
            for (int k = 0; k < 3; ++k) {
                const double chroma =
                    (double((r >> (16U + 5U * unsigned(k))) & 31U) / 31.0 - 0.5) * 0.35;
                row[std::size_t(x) * channels + std::size_t(k)] = (unsigned char)std::clamp(
                    int(std::lround(c[k] + grain * (g + chroma))), 0, 255);
            }
            if (alpha) {
                const double dx = (x - 0.5 * width) / (0.5 * width);
                const double dy = (y - 0.5 * height) / (0.5 * height);
                const double d = std::sqrt(dx * dx + dy * dy);
                const bool hole = std::abs(dx - 0.3) < 0.12 && std::abs(dy + 0.2) < 0.15;
                const double a = hole ? 0.0 : std::clamp((1.3 - d) / 0.5, 0.0, 1.0);
                row[std::size_t(x) * channels + 3U] = (unsigned char)std::lround(a * 255.0);
            }
        }
        if (std::fwrite(row.data(), 1, row.size(), stdout) != row.size())
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
