/*
 * Follows an icon from weight and size to pixels, for the widget, the standalone image, the tinted
 * QIcon and the label. Most expected positions are worked out from the 24-unit grid: a size in
 * points divided by 24 gives points per unit, and the scale turns points into pixels. Images are
 * then probed for alpha, colour and ink bounds with the shared helpers. Sizes that are zero,
 * negative or not finite are tried against both the widget and the image. Some tests also save a
 * picture to look at.
 */
#include "RenderTesting.h"

#include "design/DesignPalette.h"
#include "design/icons/IconCatalog.h"
#include "design/icons/ZelmIcon.h"
#include "design/icons/ZelmIconDrawing.h"
#include "design/icons/ZelmIconImage.h"
#include "design/icons/ZelmIconLabel.h"

#include <QAccessible>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace zelm;
using zelm::test::alphaAt;
using zelm::test::colorAt;
using zelm::test::coverage;
using zelm::test::inkBounds;

namespace {

// Values that slip past a plain "less than or equal to zero" check: every ordered comparison with
// nan is false, and infinity is positive.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Without an explicit weight, the size decides: up to and including 20 it is bold, above that
// regular.
TEST(IconWeight, WidthsAndTheStandardWeight)
{
    const auto all = ZelmIconWeight::allCases();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], ZelmIconWeight::regular);
    EXPECT_EQ(all[3], ZelmIconWeight::bold);
    EXPECT_EQ(ZelmIconWeight(ZelmIconWeight::regular).strokeWidth(), 1.5);
    EXPECT_EQ(ZelmIconWeight(ZelmIconWeight::medium).strokeWidth(), 1.59);
    EXPECT_EQ(ZelmIconWeight(ZelmIconWeight::semibold).strokeWidth(), 1.71);
    EXPECT_EQ(ZelmIconWeight(ZelmIconWeight::bold).strokeWidth(), 2.0);
    EXPECT_EQ(ZelmIconWeight::webDefaultMaximumSize, 20);
    EXPECT_EQ(ZelmIconWeight::standard(9), ZelmIconWeight::bold);
    EXPECT_EQ(ZelmIconWeight::standard(20), ZelmIconWeight::bold);
    EXPECT_EQ(ZelmIconWeight::standard(20.5), ZelmIconWeight::regular);
    EXPECT_EQ(ZelmIconWeight::standard(48), ZelmIconWeight::regular);
    // A size that is not a number counts as regular rather than failing.
    EXPECT_EQ(ZelmIconWeight::standard(nan), ZelmIconWeight::regular);
}

TEST(IconView, LineWidthFollowsWeightAndSize)
{
    struct Case {
        qreal size;
        std::optional<ZelmIconWeight> weight;
        // The expected line width in points, which is the weight's grid width times the size
        // divided by 24.
        qreal lineWidth;
    };
    // For bold at 16 this gives 2.0 times 16 / 24, or about 1.33; at 24 the grid width comes
    // through unchanged.
    const Case cases[] = {
        {20, std::nullopt, 2.0 * 20 / 24},   // bold by default up to 20 pt
        {20.5, std::nullopt, 1.5 * 20.5 / 24}, // regular above
        {16, ZelmIconWeight::regular, 1.0},
        {16, ZelmIconWeight::bold, 16.0 / 12},
        {24, ZelmIconWeight::medium, 1.59},
        {24, ZelmIconWeight::semibold, 1.71},
    };
    for (const Case &c : cases) {
        ZelmIcon icon("settings-02", c.size, c.weight);
        EXPECT_NEAR(icon.lineWidth(), c.lineWidth, 1e-12) << c.size;
        // Widgets have whole sizes, so 20.5 is rounded up to 21 and the drawing is not cut off,
        // while the line width still uses 20.5.
        EXPECT_EQ(icon.size(), QSize(int(std::ceil(c.size)), int(std::ceil(c.size))));
    }
}

TEST(IconView, StrokesInTheForegroundInsideItsSquare)
{
    ZelmIcon icon("add-01", 24, ZelmIconWeight::regular);
    QPalette palette = designPalette(ColorScheme::light);
    // A colour unlike the default foreground shows that the ink really comes from the widget's
    // palette.
    palette.setColor(QPalette::WindowText, QColor(200, 30, 40));
    icon.setPalette(palette);
    const QImage shot = test::renderWidget(icon, 2);
    test::saveShot(shot, QStringLiteral("icon-add-01-24pt-red-2x"));
    ASSERT_EQ(shot.size(), QSize(48, 48));
    // The cross's centre is ink in the foreground colour; the corners are empty.
    EXPECT_TRUE(test::near(colorAt(shot, 24, 24), QColor(200, 30, 40)));
    // At 24 points and scale 2 there are two pixels to a grid unit, so this is grid point (1, 1),
    // outside the cross.
    EXPECT_EQ(alphaAt(shot, 2, 2), 0);
    // The vertical stroke spans the grid's 4 to 20 (plus round caps).
    const QRect ink = inkBounds(shot, 0);
    // The stroke starts at 4.001 and its round cap adds half of 1.5, so ink begins at 3.251 units,
    // or about pixel 6.5. The tolerance allows for blurred edges.
    EXPECT_NEAR(ink.top(), 2 * (4.001 - 0.75), 1.5);
    EXPECT_NEAR(ink.bottom(), 2 * (20.001 + 0.75), 1.5);
}

TEST(IconView, InvalidSizeDrawsNothing)
{
    // In each case the stored size becomes 0, so later calculations never see a negative or
    // non-finite value.
    for (const double size : {0.0, -4.0, nan, inf}) {
        ZelmIcon icon("add-01", size);
        EXPECT_EQ(icon.iconSize(), 0) << size;
        EXPECT_EQ(icon.size(), QSize(0, 0));
    }
}

TEST(IconView, AccessibilityFollowsTheLabel)
{
    struct Case {
        std::optional<QString> label;
        bool hidden;
        QString name;
    };
    const Case cases[] = {
        {std::nullopt, true, QString()},
        {QString(), false, QString()}, // empty is not absent
        {QStringLiteral("Settings"), false, QStringLiteral("Settings")},
    };
    for (const Case &c : cases) {
        ZelmIcon icon("settings-02", 16, std::nullopt, c.label);
        // An unshown widget is reported as invisible, which would hide the difference between the
        // labelled and unlabelled cases.
        icon.show();
        QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(&icon);
        ASSERT_NE(a11y, nullptr);
        EXPECT_EQ(bool(a11y->state().invisible), c.hidden);
        EXPECT_EQ(a11y->text(QAccessible::Name), c.name);
        EXPECT_EQ(a11y->childCount(), 0);
        // The role is the same whether or not there is a label; only visibility and name change.
        EXPECT_EQ(a11y->role(), QAccessible::Graphic);
    }
}

TEST(IconImage, Add01At16PointsScale2IsA32PixelMaskOnTransparency)
{
    const QImage image = ZelmIconImage::image("add-01", 16, std::nullopt, 2);
    test::saveShot(image, QStringLiteral("image-add-01-16pt-2x"));
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    EXPECT_EQ(image.deviceIndependentSize(), QSizeF(16, 16));
    // Ink is black at every coverage; the rest fully transparent.
    int ink = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // QImage::pixel undoes the premultiplication, so the channels give the true colour
            // even at a soft edge.
            const QRgb p = image.pixel(x, y);
            // A fully transparent pixel carries no colour worth checking.
            if (qAlpha(p) == 0)
                continue;
            ++ink;
            EXPECT_EQ(qRed(p) | qGreen(p) | qBlue(p), 0) << x << ',' << y;
        }
    EXPECT_GT(ink, 80);
    EXPECT_EQ(alphaAt(image, 16, 16), 255); // the cross's centre
    // The stroke's upper end is at grid 4, or pixel 5.3; the bold cap reaches 1.3 further up, to
    // about 4, so row 2 stays empty.
    EXPECT_EQ(alphaAt(image, 16, 2), 0);    // above the vertical stroke's cap
    EXPECT_EQ(alphaAt(image, 3, 3), 0);
    EXPECT_EQ(alphaAt(image, 28, 28), 0);

    const QImage single = ZelmIconImage::image("add-01", 16, std::nullopt, 1);
    EXPECT_EQ(single.size(), QSize(16, 16));
    EXPECT_EQ(single.devicePixelRatio(), 1.0);
}

TEST(IconImage, FractionalPixelSizesRoundUpAndScaleTheDrawing)
{
    const QImage image = ZelmIconImage::image("add-01", 13, std::nullopt, 1.5);
    // 13 times 1.5 is 19.5, rounded up to 20 pixels. The image still measures 13 points, so its
    // pixel ratio is 20 / 13 and not the requested 1.5.
    ASSERT_EQ(image.size(), QSize(20, 20));
    EXPECT_EQ(image.deviceIndependentSize(), QSizeF(13, 13));
    // Drawn at 20 / 13 pixels per point: the vertical stroke's tip lands at
    // grid 4 (minus its round cap) × 13/24 points × 20/13.
    const double perGrid = 20.0 / 24;
    // Half the line width in pixels: 2.0 × 13 / 24 is 1.083 points, half of it is 0.542, and times
    // 20 / 13 this gives 0.833. The top of the ink is then expected near 2.5 and the bottom near
    // 17.5.
    const double cap = ZelmIconDrawing::lineWidth(13, ZelmIconWeight::bold) / 2 * 20.0 / 13;
    EXPECT_NEAR(inkBounds(image).top(), 4.001 * perGrid - cap, 1.0);
    EXPECT_NEAR(inkBounds(image).bottom(), 20.001 * perGrid + cap, 1.0);
}

TEST(IconImage, DefaultWeightIsChosenByPointsNotPixels)
{
    for (const qreal scale : {1.0, 2.0, 3.0}) {
        // At scale 2 this image is 32 pixels wide, above the limit of 20, yet it stays bold
        // because the size is 16 points.
        const QImage standard = ZelmIconImage::image("settings-02", 16, std::nullopt, scale);
        EXPECT_EQ(standard, ZelmIconImage::image("settings-02", 16, ZelmIconWeight::bold, scale)) << scale;
        // Shows that the two weights really differ in pixels; otherwise the equality above would
        // prove nothing.
        EXPECT_NE(standard, ZelmIconImage::image("settings-02", 16, ZelmIconWeight::regular, scale)) << scale;
    }
    EXPECT_EQ(ZelmIconImage::image("settings-02", 24, std::nullopt, 2),
              ZelmIconImage::image("settings-02", 24, ZelmIconWeight::regular, 2));
}

TEST(IconImage, InvalidSizeOrScaleGivesANullImage)
{
    // Size and scale are tried separately, each with a valid partner, so that one check cannot
    // cover for the other.
    for (const double bad : {0.0, -1.0, nan, inf}) {
        EXPECT_TRUE(ZelmIconImage::image("add-01", bad, std::nullopt, 2).isNull()) << bad;
        EXPECT_TRUE(ZelmIconImage::image("add-01", 16, std::nullopt, bad).isNull()) << bad;
    }
    // A finite size can fail too: this one would need two million pixels on each side.
    EXPECT_TRUE(ZelmIconImage::image("add-01", 1e6, std::nullopt, 2).isNull());
}

TEST(IconImage, DotStrokesUseTheWeightsWidthNotTheirRecords)
{
    // "cookie"'s dot is a 2.0-wide record; drawn at 48 pt and scale 2 it must
    // be a round cap of the weight's width: 6 px (regular) or 8 px (bold) across.
    const QRect around(40, 64, 17, 17);
    const double regular = coverage(ZelmIconImage::image("cookie", 48, ZelmIconWeight::regular, 2), around);
    const double bold = coverage(ZelmIconImage::image("cookie", 48, ZelmIconWeight::bold, 2), around);
    // The area of a disc of radius 3, about 28.3 pixels. Using the record's width of 2.0 would
    // give about 50.3 for both weights.
    EXPECT_NEAR(regular, std::numbers::pi * 3 * 3, 2.0);
    EXPECT_NEAR(bold, std::numbers::pi * 4 * 4, 2.0);
}

TEST(IconImage, TemplateIconIsTintedFromThePalette)
{
    QPalette palette = designPalette(ColorScheme::dark);
    const QIcon icon = ZelmIconImage::templateIcon("moon-02", 16, palette);
    ASSERT_FALSE(icon.isNull());
    // The mask flag tells the platform that it may recolour the icon, while the pixmap below is
    // already tinted.
    EXPECT_TRUE(icon.isMask());
    const QImage normal = icon.pixmap(QSize(16, 16), 2.0, QIcon::Normal).toImage();
    // Only pixels at least half opaque are compared, since undoing premultiplication at low alpha
    // loses colour precision. The count makes sure that an empty pixmap cannot pass.
    int solid = 0;
    for (int y = 0; y < normal.height(); ++y)
        for (int x = 0; x < normal.width(); ++x)
            if (alphaAt(normal, x, y) >= 128) {
                ++solid;
                // The expected colour takes over the pixel's own alpha, so only the tint is
                // judged, within a small rounding margin.
                EXPECT_TRUE(test::near(colorAt(normal, x, y), QColor(0xFA, 0xFA, 0xFA, alphaAt(normal, x, y)), 3));
            }
    EXPECT_GT(solid, 10);
}

// The text sits on the label itself and the inner icon is hidden, so a screen reader does not meet
// the same item twice.
TEST(IconLabel, TitleIsTheAccessibleTextAndTheIconIsHidden)
{
    ZelmIconLabel label("Send Feedback", "bubble-chat", 16);
    label.show();
    EXPECT_EQ(label.title(), QStringLiteral("Send Feedback"));
    EXPECT_EQ(label.accessibleName(), QStringLiteral("Send Feedback"));
    // No weight was given, so the 16-point icon gets the standard one for small sizes.
    EXPECT_EQ(label.icon()->weight(), ZelmIconWeight::bold);
    EXPECT_FALSE(label.icon()->label().has_value());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(label.icon())->state().invisible);
}

TEST(IconImage, EveryIconRendersInk)
{
    // All 407 icons on one sheet (24 pt, scale 2), for looking at; each must leave ink.
    constexpr int columns = 24, cell = 64;
    // Division rounded up: (407 + 23) / 24 gives 17 rows, the last one partly filled.
    const int rows = int((ZelmIconName::caseCount + columns - 1) / columns);
    QImage sheet(columns * cell, rows * cell, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int index = 0;
    for (const ZelmIconName name : ZelmIconName::allCases()) {
        // Each image is 48 pixels wide, which leaves a margin of 8 on each side of its 64-pixel
        // cell.
        QImage image = ZelmIconImage::image(name, 24, std::nullopt, 2);
        // Requires a width of more than 4 pixels, so a stray speck does not pass as an icon.
        EXPECT_GT(inkBounds(image).width(), 4) << name.rawValue();
        // With a ratio of 2 the painter would draw the image at half this size.
        image.setDevicePixelRatio(1); // one image pixel per sheet pixel
        // The index fills rows from left to right: number 25 lands in column 1 of row 1, at (72,
        // 72).
        painter.drawImage(QPoint((index % columns) * cell + 8, (index / columns) * cell + 8), image);
        ++index;
    }
    // Painting has to be finished before the sheet is saved.
    painter.end();
    test::saveShot(sheet, QStringLiteral("icon-sheet-24pt-2x"));
}

} // namespace
