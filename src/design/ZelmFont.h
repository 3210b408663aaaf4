#pragma once

#include <QFont>

namespace zelm {

// The system text style a font scales with when the text size changes.
enum class TextStyle { title, title2, title3, headline, body, subheadline };

// One of the application's named fonts: a registered face (see FontRegistrar)
// at a base size in points (device-independent pixels).
struct ZelmFont {
    const char *fontName;
    int size;
    TextStyle relativeTo;

    // The font at size × textScale; an unregistered face falls back to the
    // platform's default family at the same size.
    QFont font(qreal textScale = 1.0) const;

    static const ZelmFont zelmH2;
    static const ZelmFont zelmH3;
    static const ZelmFont zelmH5;
    static const ZelmFont zelmH4Sans;
    static const ZelmFont zelmBody;
    static const ZelmFont zelmBodySmall;
    static const ZelmFont zelmBodySmallMedium;
};

inline constexpr ZelmFont ZelmFont::zelmH2{"Material-Light", 30, TextStyle::title};
inline constexpr ZelmFont ZelmFont::zelmH3{"Material-Light", 24, TextStyle::title2};
inline constexpr ZelmFont ZelmFont::zelmH5{"Material-Light", 16, TextStyle::headline};
inline constexpr ZelmFont ZelmFont::zelmH4Sans{"ABCDiatype-Medium", 20, TextStyle::title3};
inline constexpr ZelmFont ZelmFont::zelmBody{"ABCDiatype-Regular", 16, TextStyle::body};
inline constexpr ZelmFont ZelmFont::zelmBodySmall{"ABCDiatype-Regular", 14, TextStyle::subheadline};
inline constexpr ZelmFont ZelmFont::zelmBodySmallMedium{"ABCDiatype-Medium", 14, TextStyle::subheadline};

} // namespace zelm
