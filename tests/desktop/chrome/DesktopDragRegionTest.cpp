/*
 * Checks how rectangles sent as JSON become drag regions inside a view. A list is decoded, its
 * entries are validated, and the valid ones are clipped to the view; one bad entry refuses the
 * whole list. An empty optional therefore means refusal, while an empty list is a valid answer.
 * The cases go from single regions to whole lists and end with the limit on their number.
 */
#include "desktop/chrome/DesktopDragRegion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

namespace zelm::desktop {
namespace {

// The value is wrapped in an object because a JSON document needs an object or array at its top.
// This way a case can pass any kind of value.
QJsonValue parse(const char *json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("{\"v\":") + json + "}", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.object().value(QStringLiteral("v"));
}

TEST(DesktopDragRegion, ClipsToTheViewAndDropsWhatIsLeftEmpty)
{
    const QSizeF view(80, 30);
    // The right edge 10 + 100 = 110 is cut to 80, leaving a width of 70, and the height 40 is cut
    // to 30.
    EXPECT_EQ(DesktopDragRegion({10, 0, 100, 40}).clipped(view), QRectF(10, 0, 70, 30));
    EXPECT_EQ(DesktopDragRegion({100, 0, 10, 10}).clipped(view), std::nullopt);
    EXPECT_EQ(DesktopDragRegion({5, 5, 0, 10}).clipped(view), std::nullopt);
    EXPECT_EQ(DesktopDragRegion({5, 5, 10, 0}).clipped(view), std::nullopt);
    EXPECT_EQ(DesktopDragRegion({0, 0, 80, 30}).clipped(view), QRectF(0, 0, 80, 30));
}

TEST(DesktopDragRegion, ValidityNeedsFiniteEdgesAndNoNegatives)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max();
    struct Case {
        DesktopDragRegion region;
        bool valid;
    };
    // Finite fields are not enough. With x and width both at the largest double, their sum
    // overflows to infinity, so the region is invalid, and likewise for y and height.
    const Case cases[] = {
        {{0, 0, 0, 0}, true},       {{1, 2, 3, 4}, true},      {{-1, 0, 10, 10}, false},
        {{0, -0.5, 10, 10}, false}, {{0, 0, -1, 10}, false},    {{0, 0, 10, -1}, false},
        {{big, 0, big, 10}, false}, {{0, big, 1, big}, false},  {{inf, 0, 1, 1}, false},
        {{0, 0, nan, 1}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.region.isValid(), c.valid) << c.region.x << "," << c.region.y << "," << c.region.width << ","
                                               << c.region.height;
        // Clipping checks validity itself: even a huge view yields nothing for an invalid region.
        if (!c.valid) {
            EXPECT_FALSE(c.region.clipped(QSizeF(1e9, 1e9)));
        }
    }
}

TEST(DesktopDragRegion, ListIsTakenWholeOrNotAtAll)
{
    const QSizeF view(80, 30);
    const auto accepted = DesktopDragRegion::acceptList(
        parse(R"([{"x":10,"y":0,"width":100,"height":40,"extra":"ignored"},{"x":100,"y":0,"width":10,"height":10}])"),
        view);
    ASSERT_TRUE(accepted);
    // The one wholly outside disappears; the other is cut.
    EXPECT_EQ(*accepted, QList<QRectF>{QRectF(10, 0, 70, 30)});
    // An empty array is accepted and gives an empty list, which callers can tell apart from a
    // refusal.
    EXPECT_EQ(DesktopDragRegion::acceptList(parse("[]"), view), QList<QRectF>{});

    // In the last entry 1e308 + 1e308 is 2e308, above the largest double of about 1.8e308, though
    // both numbers parse.
    const char *refused[] = {
        R"({"x":1,"y":1,"width":1,"height":1})",                 // not an array
        R"([{"x":1,"y":1,"width":1}])",                           // missing key
        R"([{"x":"1","y":1,"width":1,"height":1}])",              // string, not a number
        R"([{"x":1,"y":1,"width":1,"height":null}])",             // null
        R"([{"x":1,"y":1,"width":1,"height":1}, 7])",             // not an object
        R"([{"x":1,"y":1,"width":1,"height":1},{"x":-1,"y":0,"width":5,"height":5}])", // one invalid
        R"([{"x":1e308,"y":0,"width":1e308,"height":5}])",        // edge overflows
    };
    for (const char *json : refused)
        EXPECT_FALSE(DesktopDragRegion::acceptList(parse(json), view)) << json;
}

TEST(DesktopDragRegion, AtMostThirtyTwoRegions)
{
    QJsonArray array;
    for (int i = 0; i < DesktopDragRegion::maxCount; ++i)
        array.append(QJsonObject{{"x", i}, {"y", 0}, {"width", 1}, {"height", 1}});
    const auto full = DesktopDragRegion::decodeList(array);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), 32);
    // One entry past the limit refuses the whole list; it is not cut down to the first 32.
    array.append(QJsonObject{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
    EXPECT_FALSE(DesktopDragRegion::decodeList(array));
}

} // namespace
} // namespace zelm::desktop
