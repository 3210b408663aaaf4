/*
 * Checks an 80-point tile that shows either a picture or a logo, by its computed background and by
 * sampling pixels of rendered shots. The shots are taken at scale 2, so a point of the tile is two
 * pixels and the middle column is x = 80. Expected colours are worked out here or taken from the
 * design's colours, with a tolerance where rounding or smoothing blurs them. The last tests cover
 * the images made without a widget.
 */
#include "RenderTesting.h"

#include "design/DesktopNimbetAvatarTile.h"
#include "design/SemanticColors.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace zelm;
using Inputs = DesktopNimbetAvatarTile::Inputs;
using test::alphaAt;
using test::colorAt;
using test::near;

namespace {

const QColor accent(40, 120, 220);

// The tint behind a picture: 65 % base and 35 % accent. For the light base (244, 241, 233) and the
// accent above, red is 244 * 0.65 + 40 * 0.35 = 172.6, and the whole comes to about (173, 199,
// 228).
QColor mixed(const QColor &base)
{
    return QColor::fromRgbF(float(base.redF() * 0.65 + accent.redF() * 0.35),
                            float(base.greenF() * 0.65 + accent.greenF() * 0.35),
                            float(base.blueF() * 0.65 + accent.blueF() * 0.35));
}

QImage avatarPicture()
{
    // Wider than tall: red on the left half, green on the right, so cropping shows.
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    // The temporary painter ends with this statement, so the image is no longer being painted on
    // when it is returned.
    QPainter(&image).fillRect(QRect(100, 0, 100, 100), Qt::green);
    return image;
}

// Without the tint the background is clear, picture or not. With it, the logo gets the plain
// sidebar colour, and the accent is mixed in only behind a picture.
TEST(AvatarTile, BackgroundRules)
{
    struct Case {
        bool tintFill;
        bool avatar;
        ColorScheme scheme;
        QColor expected;
    };
    const Case cases[] = {
        {false, false, ColorScheme::light, Qt::transparent},
        {false, true, ColorScheme::dark, Qt::transparent},
        {true, false, ColorScheme::light, QColor(0xF7, 0xF8, 0xF4)}, // sidebarBackground
        {true, false, ColorScheme::dark, QColor(0x13, 0x14, 0x10)},
        {true, true, ColorScheme::light, mixed(QColor(244, 241, 233))},
        {true, true, ColorScheme::dark, mixed(QColor(0x22, 0x23, 0x20))}, // secondaryBackground
    };
    for (const Case &c : cases) {
        Inputs inputs;
        inputs.tintFill = c.tintFill;
        inputs.accent = accent;
        inputs.colorScheme = c.scheme;
        if (c.avatar)
            inputs.avatar = avatarPicture();
        const QColor got = DesktopNimbetAvatarTile::background(inputs);
        EXPECT_TRUE(near(got, c.expected, 1)) << c.tintFill << c.avatar << int(c.scheme) << " got "
                                              << got.name(QColor::HexArgb).toStdString();
    }
}

TEST(AvatarTile, LogoOnTheSidebarBackgroundWithABorder)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        DesktopNimbetAvatarTile tile(std::nullopt, accent);
        tile.setColorScheme(scheme);
        EXPECT_EQ(tile.size(), QSize(80, 80));
        const QImage shot = test::renderWidget(tile, 2);
        test::saveShot(shot, scheme == ColorScheme::light ? QStringLiteral("avatar-tile-logo-light-2x")
                                                          : QStringLiteral("avatar-tile-logo-dark-2x"));
        SCOPED_TRACE(int(scheme));
        EXPECT_EQ(alphaAt(shot, 0, 0), 0); // rounded corner
        // Five points below the top edge: past the border, and above the logo, which starts at
        // pixel 32.
        EXPECT_TRUE(near(colorAt(shot, 80, 10), SemanticColors::sidebarBackground().resolve(scheme)));
        EXPECT_TRUE(near(colorAt(shot, 80, 0), SemanticColors::divider().resolve(scheme), 12)); // 1-point border
        // The logo: 48 points centred (16 to 64), in the foreground colour.
        const QColor foreground = SemanticColors::foreground().resolve(scheme);
        EXPECT_TRUE(near(colorAt(shot, 80, 50), foreground)); // its forehead
        // Blanks whatever is not close to the foreground colour, so that the bounds below are
        // those of the logo and not of the filled tile.
        const QImage inkOnly = [&] {
            QImage copy = shot;
            for (int y = 0; y < copy.height(); ++y)
                for (int x = 0; x < copy.width(); ++x)
                    if (!near(copy.pixelColor(x, y), foreground, 60))
                        copy.setPixel(x, y, 0);
            return copy;
        }();
        const QRect logo = test::inkBounds(inkOnly, 128);
        // (80 - 48) / 2 = 16 points, which is pixel 32. The logo ends at 64 points, pixel 128, so
        // its last row is 127.
        EXPECT_NEAR(logo.top(), 32, 2);
        EXPECT_NEAR(logo.bottom(), 127, 2);
        EXPECT_NEAR(logo.center().x(), 80, 2);
    }
}

TEST(AvatarTile, WithoutTintTheLogoSitsOnNothing)
{
    // The last argument turns the tint off, which takes the border away with the fill.
    DesktopNimbetAvatarTile tile(std::nullopt, accent, false);
    const QImage shot = test::renderWidget(tile, 2);
    test::saveShot(shot, QStringLiteral("avatar-tile-no-tint-2x"));
    EXPECT_EQ(alphaAt(shot, 80, 10), 0);
    EXPECT_EQ(alphaAt(shot, 80, 0), 0); // no border
    EXPECT_EQ(alphaAt(shot, 80, 50), 255);
}

TEST(AvatarTile, AvatarCoversTheTileCroppedWithoutBorder)
{
    // The 200 x 100 picture grows to 320 x 160 pixels to fill the height, and 80 pixels are cut
    // from each side. Its red and green halves then meet at x = 80, so samples on that column
    // accept either colour, while x = 40 and x = 120 lie well inside one half.
    DesktopNimbetAvatarTile tile(avatarPicture(), accent);
    const QImage shot = test::renderWidget(tile, 2);
    test::saveShot(shot, QStringLiteral("avatar-tile-picture-2x"));
    // Scaled to fill: edge to edge vertically, the wide picture cropped at the sides.
    EXPECT_TRUE(near(colorAt(shot, 80, 0), QColor(Qt::red)) || near(colorAt(shot, 80, 0), QColor(Qt::green)));
    EXPECT_TRUE(near(colorAt(shot, 40, 80), QColor(Qt::red)));
    EXPECT_TRUE(near(colorAt(shot, 120, 80), QColor(Qt::green)));
    EXPECT_TRUE(near(colorAt(shot, 80, 159), QColor(Qt::red), 4) || near(colorAt(shot, 80, 159), QColor(Qt::green), 4));
    EXPECT_EQ(alphaAt(shot, 0, 0), 0);

    // Where the picture is transparent the tinted background shows.
    QImage holey = avatarPicture();
    QPainter painter(&holey);
    // Painting a transparent colour in the usual mode would leave the pixels as they are; Clear
    // erases them.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    // Centred in the picture, so after the scaling by 1.6 the hole covers pixels 64 to 96 both
    // ways, around the sample at (80, 80).
    painter.fillRect(QRect(90, 40, 20, 20), Qt::transparent);
    painter.end();
    tile.setAvatar(holey);
    const QImage withHole = test::renderWidget(tile, 2);
    EXPECT_TRUE(near(colorAt(withHole, 80, 80), mixed(QColor(244, 241, 233)), 2));
}

TEST(AvatarTile, ContentOffsetMovesOnlyTheContent)
{
    DesktopNimbetAvatarTile still(std::nullopt, accent);
    DesktopNimbetAvatarTile moved(std::nullopt, accent);
    // 10 points are 20 pixels at scale 2, hence the y + 20 in the comparison below.
    moved.setContentOffsetY(10);
    const QImage a = test::renderWidget(still, 2);
    const QImage b = test::renderWidget(moved, 2);
    test::saveShot(b, QStringLiteral("avatar-tile-offset10-2x"));
    // The logo's pixels move down by 10 points; fill, border and corners stay.
    for (int y = 40; y < 100; y += 7)
        for (int x = 40; x < 120; x += 7)
            EXPECT_TRUE(near(colorAt(a, x, y), colorAt(b, x, y + 20), 3)) << x << ',' << y;
    EXPECT_EQ(colorAt(a, 80, 1), colorAt(b, 80, 1));
    EXPECT_EQ(colorAt(a, 0, 0), colorAt(b, 0, 0));

    // A shifted picture is clipped at the rounded edge; the fill shows above it.
    DesktopNimbetAvatarTile picture(avatarPicture(), accent);
    // Moves the picture down by 60 pixels: row 20 is left bare and shows the tint, row 150 is
    // still covered, and the part pushed past the bottom is cut off.
    picture.setContentOffsetY(30);
    const QImage c = test::renderWidget(picture, 2);
    test::saveShot(c, QStringLiteral("avatar-tile-picture-offset30-2x"));
    EXPECT_TRUE(near(colorAt(c, 80, 20), mixed(QColor(244, 241, 233)), 2));
    EXPECT_TRUE(near(colorAt(c, 40, 150), QColor(Qt::red)));
    EXPECT_EQ(alphaAt(c, 2, 158), 0);
}

TEST(AvatarTile, RendersForTaskbarStyleBitmaps)
{
    Inputs inputs;
    inputs.accent = accent;
    inputs.colorScheme = ColorScheme::dark;
    const QImage image = DesktopNimbetAvatarTile::render(inputs, 3);
    EXPECT_EQ(image.size(), QSize(240, 240));
    // The image carries its scale: 240 pixels at a ratio of 3 are 80 points, so it draws at the
    // tile's size.
    EXPECT_EQ(image.deviceIndependentSize(), QSizeF(80, 80));
    // A scale of zero gives a null image, which the caller has to expect.
    EXPECT_TRUE(DesktopNimbetAvatarTile::render(inputs, 0).isNull());
}

QImage filled(QColor color, int side = 64)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

TEST(AvatarTile, TaskbarImageIs512SquareWithTheTileInsideItsPadding)
{
    // The 80-point tile and 10 points of padding on either side make 100 points over 512 pixels,
    // 5.12 each. The tile therefore starts at about pixel 51: 20 lies in the padding, 52 just
    // inside the edge, 256 in the middle.
    const auto image = DesktopNimbetAvatarTile::taskbarImage(filled(Qt::red, 200), QColor(QStringLiteral("#6B5BFF")), true);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(512, 512));
    // Padding (10 points = 51 pixels) is clear; the avatar fills the middle.
    EXPECT_EQ(image->pixelColor(20, 256).alpha(), 0);
    EXPECT_EQ(image->pixelColor(256, 256).rgb(), QColor(Qt::red).rgb());
    // The borders darken the very edge of the tile a little.
    const QColor edge = image->pixelColor(256, 52);
    EXPECT_GT(edge.alpha(), 0);
    // Having no picture is not a failure: an image of the same size still comes back.
    const auto logo = DesktopNimbetAvatarTile::taskbarImage(std::nullopt, QColor(QStringLiteral("#6B5BFF")), false);
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(logo->size(), QSize(512, 512));
}

} // namespace
