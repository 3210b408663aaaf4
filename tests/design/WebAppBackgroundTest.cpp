// The web application's background colour: palettes per interface and
// appearance, and the desktop shell's reported frame colour.
#include "design/WebAppBackground.h"

#include <gtest/gtest.h>

namespace zelm {
namespace {

// The same table is read twice: through an instance that has had no frame colour reported, and
// through the static built-in lookup. The two must agree for as long as nothing has been reported.
TEST(WebAppBackgroundTest, PalettesPerInterfaceAndAppearance)
{
    struct Case {
        bool messaging;
        ColorScheme scheme;
        QColor expected;
    };
    const WebAppBackground background;
    for (const Case &c : {Case{false, ColorScheme::light, QColor(253, 253, 252)},
                          Case{false, ColorScheme::dark, QColor(21, 22, 19)},
                          Case{true, ColorScheme::light, QColor(244, 244, 240)},
                          Case{true, ColorScheme::dark, QColor(38, 38, 34)}}) {
        EXPECT_EQ(background.color(c.messaging, c.scheme), c.expected)
            << c.messaging << " " << int(c.scheme);
        EXPECT_EQ(WebAppBackground::builtIn(c.messaging, c.scheme), c.expected)
            << c.messaging << " " << int(c.scheme);
    }
}

TEST(WebAppBackgroundTest, ReportedFrameColourWinsInTheDesktopShellOnly)
{
    WebAppBackground background;
    int changes = 0;
    QObject::connect(&background, &WebAppBackground::resolvedFrameColorChanged, [&] { ++changes; });
    const QColor frame = QColor::fromRgbF(0.1f, 0.1f, 0.1f);

    background.synchronizeFrameColor(frame);
    background.synchronizeFrameColor(frame); // same colour: observers hear once
    EXPECT_EQ(changes, 1);
    // The report replaces the palette in light and dark alike, but only when the first argument is
    // true. With false, the built-in 253, 253, 252 still comes back.
    EXPECT_EQ(background.color(true, ColorScheme::light), frame);
    EXPECT_EQ(background.color(true, ColorScheme::dark), frame);
    EXPECT_EQ(background.color(false, ColorScheme::light), QColor(253, 253, 252));

    // A translucent report is stored opaque; an invalid one changes nothing.
    background.synchronizeFrameColor(QColor(10, 20, 30, 40));
    // The alpha of 40 is dropped and 10, 20, 30 is kept. That differs from the earlier frame
    // colour, so the count goes from 1 to 2.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(background.color(true, ColorScheme::light), QColor(10, 20, 30));
    // A default-constructed QColor is invalid. Ignoring it keeps the last good report instead of
    // falling back to the palette.
    background.synchronizeFrameColor(QColor());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(background.resolvedFrameColor(), QColor(10, 20, 30));
}

} // namespace
} // namespace zelm
