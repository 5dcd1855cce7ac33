// SPDX-License-Identifier: MIT
// WCAG's contrast arithmetic: how far a text's colour stands out from its
// background, and the tint of a colour that reads on a given background.
// The window colours the layouts' names with it, and its tests check them.
#ifndef AMX_CONTRAST_H
#define AMX_CONTRAST_H

#include <QColor>
#include <algorithm>
#include <cmath>

namespace amxcontrast {

// The contrast text must have at least.
constexpr double kReadable = 4.5;

// WCAG's relative luminance of a colour.
inline double Luminance(const QColor& color) {
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

// The contrast of two colours, from 1 (the same) to 21 (black on white).
inline double Contrast(const QColor& a, const QColor& b) {
    const double lighter = std::max(Luminance(a), Luminance(b));
    const double darker = std::min(Luminance(a), Luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

// `colour` itself where it stands out from `background` as much as text must,
// otherwise the first tint of its hue towards white (on a dark background) or
// black (on a light one) that does.
inline QColor ReadableTint(const QColor& colour, const QColor& background) {
    const QColor towards = Luminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
    for (int step = 0; step <= 20; ++step) {
        const double share = step / 20.0;
        const QColor tint = QColor::fromRgbF(
            static_cast<float>(colour.redF() + (towards.redF() - colour.redF()) * share),
            static_cast<float>(colour.greenF() + (towards.greenF() - colour.greenF()) * share),
            static_cast<float>(colour.blueF() + (towards.blueF() - colour.blueF()) * share));
        if (Contrast(tint, background) >= kReadable) {
            return tint;
        }
    }
    return towards;
}

}  // namespace amxcontrast

#endif  // AMX_CONTRAST_H
