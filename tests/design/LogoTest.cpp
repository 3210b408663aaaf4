/*
 * Checks the logo outline, the rounded rectangle and the circle mark, partly on the geometry of
 * their paths and partly on painted pixels. The geometric tests measure a path's points or query
 * it directly. The painting tests start from a transparent image, let the painter go out of scope,
 * hand the image to saveShot and then read alpha at pixels whose place in the shape is known.
 */
#include "RenderTesting.h"

#include "design/ContinuousRoundedRect.h"
#include "design/ZelmCircleMark.h"
#include "design/ZelmLogoShape.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace zelm;

namespace {

// Starts from inverted limits so that the first element replaces all four. A path without elements
// would return the inverted rectangle. In a path with curves the control points would count too.
QRectF pointBounds(const QPainterPath &path)
{
    double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPointF p = path.elementAt(i);
        left = std::min(left, p.x());
        top = std::min(top, p.y());
        right = std::max(right, p.x());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

TEST(LogoShape, ThreeClosedPolygonsFillingTheDesignBox)
{
    const auto polygons = ZelmLogoShape::polygons();
    ASSERT_EQ(polygons.size(), 3u);
    // Each count includes the repeated closing point checked below, so 37 points make 36 edges.
    EXPECT_EQ(polygons[0].size(), 37u);
    EXPECT_EQ(polygons[1].size(), 8u);
    EXPECT_EQ(polygons[2].size(), 7u);
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (const auto &polygon : polygons) {
        EXPECT_EQ(polygon.front(), polygon.back());
        for (const QPointF &p : polygon) {
            minX = std::min(minX, p.x());
            minY = std::min(minY, p.y());
            maxX = std::max(maxX, p.x());
            maxY = std::max(maxY, p.y());
        }
    }
    // These extremes give the box the fitting tests rely on: 831.27 - 192 = 639.27 wide and 874.32
    // - 150 = 724.32 high.
    EXPECT_DOUBLE_EQ(minX, 192);
    EXPECT_DOUBLE_EQ(minY, 150);
    EXPECT_DOUBLE_EQ(maxX, 831.27);
    EXPECT_DOUBLE_EQ(maxY, 874.32);
}

TEST(LogoShape, FitsUndistortedAndCentred)
{
    // In a rectangle of the design box's size at the origin: the design
    // coordinates shifted by (-192, -150).
    const QPainterPath exact = ZelmLogoShape::path(QRectF(0, 0, 639.27, 724.32));
    ASSERT_GT(exact.elementCount(), 0);
    const QPointF first = exact.elementAt(0);
    EXPECT_NEAR(first.x(), ZelmLogoShape::polygons()[0][0].x() - 192, 1e-9);
    EXPECT_NEAR(first.y(), ZelmLogoShape::polygons()[0][0].y() - 150, 1e-9);
    const QRectF exactBounds = pointBounds(exact);
    EXPECT_NEAR(exactBounds.left(), 0, 1e-9);
    EXPECT_NEAR(exactBounds.top(), 0, 1e-9);
    EXPECT_NEAR(exactBounds.right(), 639.27, 1e-9);
    EXPECT_NEAR(exactBounds.bottom(), 724.32, 1e-9);

    // In a square: scaled by the height ratio, empty bands left and right.
    const QPainterPath square = ZelmLogoShape::path(QRectF(10, 20, 100, 100));
    // Height is the tighter side, so s is about 0.138 and the logo about 88.26 wide. That leaves
    // bands of about 5.87 on either side, with the left edge near 15.87 and the right near 104.13.
    const double s = 100 / 724.32;
    const QRectF bounds = pointBounds(square);
    EXPECT_NEAR(bounds.top(), 20, 1e-9);
    EXPECT_NEAR(bounds.bottom(), 120, 1e-9);
    EXPECT_NEAR(bounds.width(), 639.27 * s, 1e-9);
    EXPECT_NEAR(bounds.left() - 10, 110 - bounds.right(), 1e-9);

    // An empty rectangle collapses the logo to its centre.
    const QPainterPath empty = ZelmLogoShape::path(QRectF(50, 60, 0, 40));
    for (int i = 0; i < empty.elementCount(); ++i)
        EXPECT_EQ(QPointF(empty.elementAt(i)), QPointF(50, 80));
}

// Under this rule an inner contour leaves a hole only if it winds against the one around it. The
// same direction would add up to a winding number of 2 and fill the eye.
TEST(LogoShape, EyesStayOpenUnderTheNonZeroRule)
{
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ZelmLogoShape::path(QRectF(0, 0, 200, 200)), Qt::black);
    }
    test::saveShot(image, QStringLiteral("logo-200"));
    // Repeats the fit by hand: the box's centre (511.635, 512.16) lands on pixel (100, 100). The
    // design point (400, 440) becomes about (69.2, 80.1), which truncates to pixel (69, 80).
    const auto toImage = [](QPointF design) {
        const double s = 200 / 724.32;
        return QPoint(int(100 + s * (design.x() - 511.635)), int(100 + s * (design.y() - 512.16)));
    };
    EXPECT_EQ(test::alphaAt(image, toImage({400, 440}).x(), toImage({400, 440}).y()), 0);   // upper-left eye
    EXPECT_EQ(test::alphaAt(image, toImage({610, 440}).x(), toImage({610, 440}).y()), 0);   // upper-middle eye
    EXPECT_EQ(test::alphaAt(image, toImage({511, 300}).x(), toImage({511, 300}).y()), 255); // forehead
    EXPECT_EQ(test::alphaAt(image, toImage({511, 700}).x(), toImage({511, 700}).y()), 255); // body
    EXPECT_EQ(test::alphaAt(image, toImage({200, 160}).x(), toImage({200, 160}).y()), 0);   // outside the dome
}

TEST(ContinuousCorners, StayInsideTheRectangleAndTouchItsEdges)
{
    const QRectF rect(0, 0, 80, 80);
    const QPainterPath path = continuousRoundedRect(rect, 22);
    const QRectF bounds = path.boundingRect();
    EXPECT_NEAR(bounds.left(), 0, 1e-9);
    EXPECT_NEAR(bounds.top(), 0, 1e-9);
    EXPECT_NEAR(bounds.right(), 80, 1e-9);
    EXPECT_NEAR(bounds.bottom(), 80, 1e-9);
    EXPECT_TRUE(path.contains(QPointF(40, 0.5)));
    EXPECT_TRUE(path.contains(QPointF(0.5, 40)));
    // For comparison, a plain circular corner of radius 22 crosses the diagonal at 22 - 22 /
    // sqrt(2), about 6.4, which lies between the rejected (4, 4) and the accepted (10, 10).
    EXPECT_FALSE(path.contains(QPointF(2, 2)));   // corner cut off
    EXPECT_FALSE(path.contains(QPointF(4, 4)));
    EXPECT_TRUE(path.contains(QPointF(10, 10)));
    // A radius too large for the rectangle shrinks instead of overlapping.
    const QPainterPath small = continuousRoundedRect(QRectF(0, 0, 20, 20), 22);
    EXPECT_NEAR(small.boundingRect().width(), 20, 1e-9);
    EXPECT_TRUE(small.contains(QPointF(10, 10)));
}

TEST(CircleMark, DiscWithTheLogoCutOut)
{
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        ZelmCircleMark::paint(painter, QRectF(0, 0, 128, 128), Qt::black);
    }
    test::saveShot(image, QStringLiteral("circle-mark-128"));
    EXPECT_EQ(test::alphaAt(image, 64, 64 + 42), 255); // disc below the logo
    EXPECT_EQ(test::alphaAt(image, 64, 64), 0);        // the logo's body is a hole
    // This pixel is about 85 from the centre, while a disc inscribed in the square reaches only
    // 64.
    EXPECT_EQ(test::alphaAt(image, 4, 4), 0);          // outside the disc
}

} // namespace
