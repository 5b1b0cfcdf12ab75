/*
 * Builds test pictures from formulas plus noise, and measures how far two pictures are apart. Both
 * generators fill 32-bit rows pixel by pixel from a seeded sequence, so the same arguments give
 * the same picture on each run. The comparison shares no state with them and takes images of other
 * formats, converting both first.
 */
#include "support/pictures.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavrin::fixtures {

QImage photoLike(QSize size, bool alpha)
{
    QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    quint32 seed = 12345;
    const double w = size.width(), h = size.height();
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Unsigned arithmetic wraps modulo 2^32, which this generator relies on; its top byte,
            // modulo 25, gives a grain of -12 to 12.
            seed = seed * 1664525u + 1013904223u;
            const int grain = int((seed >> 24) % 25) - 12;
            const double u = x / w, v = y / h;
            const double wave = std::sin(u * 17.0 + std::cos(v * 11.0) * 3.0);
            const double disc = std::exp(-((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4)) * 30);
            const int r = std::clamp(int(90 + 100 * u + 40 * wave + 80 * disc) + grain, 0, 255);
            const int g = std::clamp(int(60 + 120 * v + 30 * wave) + grain, 0, 255);
            const int b = std::clamp(int(140 - 80 * u + 60 * disc - 20 * wave) + grain, 0, 255);
            // At the disc's centre disc is 1, so alpha is 255 * 0.2 = 51; far out 1.2 exceeds 1
            // and the clamp holds it at 255.
            const int a = alpha ? std::clamp(int(255 * (1.2 - disc)), 0, 255) : 255;
            line[x] = qRgba(r, g, b, a);
        }
    }
    return image;
}

QImage tiledPhoto(QSize size, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double u = double(x) / size.width(), v = double(y) / size.height();
            int r = int(200 * u + 30 * std::sin(9 * v)), g = int(60 + 150 * v),
                b = int(180 - 120 * u * v);
            // Tiles are 23 by 17 pixels, and every fifth one along a row or column is lighter,
            // which gives diagonal runs.
            if ((x / 23 + y / 17) % 5 == 0) {
                r += 60;
                g += 50;
                b += 40;
            }
            // One draw per pixel, in row order and shared by the three channels: another draw
            // anywhere would change the grain of the pixels after it.
            const int grain = int(random.bounded(25)) - 12;
            line[x] = qRgb(std::clamp(r + grain, 0, 255), std::clamp(g + grain, 0, 255),
                           std::clamp(b + grain, 0, 255));
        }
    }
    return image;
}

Difference difference(const QImage &a, const QImage &b)
{
    // 256 is beyond any real channel difference (255); turning null images away here also keeps
    // the divisions below from dividing by zero.
    if (a.size() != b.size() || a.isNull())
        return {256, 256, 256};
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Difference d;
    // 64 bits, as an int could overflow from about 2.8 million pixels (765 each at worst).
    qint64 colour = 0, alpha = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            for (const int delta : {qRed(p[col]) - qRed(q[col]), qGreen(p[col]) - qGreen(q[col]),
                                    qBlue(p[col]) - qBlue(q[col])}) {
                d.max = std::max(d.max, std::abs(delta));
                colour += std::abs(delta);
            }
            const int delta = std::abs(qAlpha(p[col]) - qAlpha(q[col]));
            d.max = std::max(d.max, delta);
            alpha += delta;
        }
    }
    const double pixels = double(x.width()) * x.height();
    // If only red differs, by 12 everywhere, mean is 3 and colourMean 4.
    d.mean = double(colour + alpha) / (4.0 * pixels);
    d.colourMean = double(colour) / (3.0 * pixels);
    return d;
}

} // namespace tavrin::fixtures
