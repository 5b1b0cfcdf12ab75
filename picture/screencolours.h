#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>

namespace tavrin {

// The conversion of the program's pixels (sRGB, as every picture is converted to) to a screen's
// own colours, by the ICC profile the desktop publishes for that screen. A calibrated or
// wide-gamut screen shows sRGB's pixels sent as they are too saturated or with its own tone
// curve; converted, a photo looks as its file means it.
class ScreenColours
{
public:
    // Nothing for no profile, one that is not an RGB screen's, a damaged one, and one whose
    // conversion does not take white to white and black to black or puts the greys out of
    // order: the pixels then go to the screen as they are.
    static std::shared_ptr<const ScreenColours> fromProfile(const QByteArray &profile);
    // The same, made once for a profile's bytes and shared: a screen profile of tables takes
    // Little CMS tens of milliseconds to prepare, and every box and button on the screen
    // paints through it. Null for an empty profile.
    static std::shared_ptr<const ScreenColours> kept(const QByteArray &profile);

    // Converts a picture in place, keeping its format; a transparent pixel keeps its alpha.
    void convert(QImage &image) const;

private:
    explicit ScreenColours(std::shared_ptr<void> transform)
        : m_transform(std::move(transform))
    { }
    std::shared_ptr<void> m_transform;
};

} // namespace tavrin
