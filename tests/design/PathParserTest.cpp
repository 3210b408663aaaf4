/*
 * Runs SVG path texts through ZelmSVGPathParser and compares the resulting QPainterPath element by
 * element with what each text should draw. A table of cases covers the grammar, the mapping from
 * view box to target, and the texts that must give no path; each row becomes a test of its own.
 * Arcs have separate tests that sample their cubics and measure the distance to the expected
 * centre, since their control points are awkward to list by hand. The last tests compare the two
 * text overloads and check the fill rule.
 */
#include "design/icons/ZelmSVGPathParser.h"

#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using zelm::ZelmSVGPathParser;

namespace {

// A path element in a form that can be listed in a table and printed. One cubic takes three of
// them: 'C' for the first control point, 'D' for the second and 'D' for the end point.
struct El {
    char kind; // 'M' move, 'L' line, 'C' curve start (first control), 'D' curve data
    double x;
    double y;
};

// Lets sameElements stream both elements into its failure message.
std::ostream &operator<<(std::ostream &os, const El &e)
{
    return os << e.kind << '(' << e.x << ", " << e.y << ')';
}

std::vector<El> elements(const QPainterPath &path)
{
    std::vector<El> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        const char kind = e.type == QPainterPath::MoveToElement   ? 'M'
                          : e.type == QPainterPath::LineToElement ? 'L'
                          : e.type == QPainterPath::CurveToElement ? 'C'
                                                                   : 'D';
        out.push_back({kind, e.x, e.y});
    }
    return out;
}

// With the default arguments the target and the view box have the same size and the target sits at
// the origin, so the numbers in the text come out unchanged as element coordinates.
std::optional<std::vector<El>> parse(const std::string &text, QRectF rect = QRectF(0, 0, 24, 24),
                                     QSizeF viewBox = QSizeF(24, 24))
{
    const auto path = ZelmSVGPathParser::path(std::string_view(text), rect, viewBox);
    if (!path)
        return std::nullopt;
    return elements(*path);
}

::testing::AssertionResult sameElements(const std::vector<El> &got, const std::vector<El> &want)
{
    // The sizes must agree before the loop, which uses one index for both vectors.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "got " << got.size() << " elements, want " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i].kind != want[i].kind || std::fabs(got[i].x - want[i].x) > 1e-9
            || std::fabs(got[i].y - want[i].y) > 1e-9)
            return ::testing::AssertionFailure() << "element " << i << " is " << got[i] << ", want " << want[i];
    return ::testing::AssertionSuccess();
}

// One row of the table. The last two fields have defaults, so a row gives them only when it tests
// the mapping to the target.
struct Case {
    const char *name;
    std::string text;
    std::optional<std::vector<El>> want; // nullopt: no path at all
    QRectF rect = QRectF(0, 0, 24, 24);
    QSizeF viewBox = QSizeF(24, 24);
};

// Some expected values need working out. S mirrors the last second control point in the current
// point: (3, 4) about (5, 5) gives (2*5 - 3, 2*5 - 4) = (7, 6). A close adds a line back to the
// start, and drawing on after it adds a fresh move there. A coordinate is scaled by target size
// over view box size, then offset: 12 in a target of 0.5 gives 12 * 0.5 / 24 = 0.25.
std::vector<Case> cases()
{
    using V = std::vector<El>;
    // Shared by the rows that differ only in how they separate the same numbers.
    const V line{{'M', 0, 0}, {'L', 10, 10}};
    // A row's last values are its target and view box. In the overflow row, 1e308 is itself a
    // valid double, but doubling it for a target of 48 over a view box of 24 passes the largest
    // double, about 1.8e308.
    return {
        // Accepted texts and what they draw.
        {"move and line", "M 0 0 L 10 10", line},
        {"commas between numbers", "M0,0,L10,10", line},
        {"spaces everywhere", "  M 0 , 0\n\tL 10 10  ", line},
        {"no space after letters", "M0 0L10 10", line},
        {"move repeats as lines", "M1 2 3 4 5 6", V{{'M', 1, 2}, {'L', 3, 4}, {'L', 5, 6}}},
        {"relative move repeats as relative lines", "m1 2 3 4", V{{'M', 1, 2}, {'L', 4, 6}}},
        {"upper-case close", "M0 0L1 1Z", V{{'M', 0, 0}, {'L', 1, 1}, {'L', 0, 0}}},
        {"lower-case close", "M0 0L1 1z", V{{'M', 0, 0}, {'L', 1, 1}, {'L', 0, 0}}},
        {"after a close the pen is at the subpath start", "M1 1L5 1L5 5ZL1 9",
         V{{'M', 1, 1}, {'L', 5, 1}, {'L', 5, 5}, {'L', 1, 1}, {'M', 1, 1}, {'L', 1, 9}}},
        {"horizontal and vertical, absolute and relative", "M0 0H5V5h-5v-5",
         V{{'M', 0, 0}, {'L', 5, 0}, {'L', 5, 5}, {'L', 0, 5}, {'L', 0, 0}}},
        {"1.5.5 is two numbers", "M1.5.5", V{{'M', 1.5, 0.5}}},
        {"a sign separates numbers", "M10-5", V{{'M', 10, -5}}},
        {"number forms", "M+1e1 1E-1L1. .5", V{{'M', 10, 0.1}, {'L', 1, 0.5}}},
        {"Unicode spaces separate", "M0\u00a00L1\u20031", V{{'M', 0, 0}, {'L', 1, 1}}},
        {"cubic", "M0 0C1 2 3 4 5 5", V{{'M', 0, 0}, {'C', 1, 2}, {'D', 3, 4}, {'D', 5, 5}}},
        {"S after C reflects the second control point", "M0 0C1 2 3 4 5 5S9 8 10 10",
         V{{'M', 0, 0}, {'C', 1, 2}, {'D', 3, 4}, {'D', 5, 5}, {'C', 7, 6}, {'D', 9, 8}, {'D', 10, 10}}},
        {"S after L starts at the current point", "M0 0L5 5S9 8 10 10",
         V{{'M', 0, 0}, {'L', 5, 5}, {'C', 5, 5}, {'D', 9, 8}, {'D', 10, 10}}},
        {"relative s after c", "M0 0c1 2 3 4 5 5s4 3 5 5",
         V{{'M', 0, 0}, {'C', 1, 2}, {'D', 3, 4}, {'D', 5, 5}, {'C', 7, 6}, {'D', 9, 8}, {'D', 10, 10}}},
        {"arc ending where it starts adds nothing", "M5 5A3 3 0 0 1 5 5", V{{'M', 5, 5}}},
        {"arc with a zero radius is a line", "M0 0A0 3 0 0 1 10 0", V{{'M', 0, 0}, {'L', 10, 0}}},
        {"target twice as wide stretches x", "M0 0L24 24", V{{'M', 0, 0}, {'L', 48, 24}}, QRectF(0, 0, 48, 24)},
        {"target offset", "m1 1l2 2", V{{'M', 11, 21}, {'L', 13, 23}}, QRectF(10, 20, 24, 24)},
        {"viewBox of 0.5 counts as 1", "M0.5 0.5", V{{'M', 5, 5}}, QRectF(0, 0, 10, 10), QSizeF(0.5, 0.5)},
        {"relative steps in a target under one unit", "M0 0l12 12 12 12",
         V{{'M', 0, 0}, {'L', 0.25, 0.25}, {'L', 0.5, 0.5}}, QRectF(0, 0, 0.5, 0.5)},
        // (QPainterPath drops a line that does not move.)
        {"empty target collapses to its corner", "M3 4L10 10", V{{'M', 7, 9}}, QRectF(7, 9, 0, 0)},

        // Texts that give no path at all, never a partial one.
        {"empty text", "", std::nullopt},
        {"only separators", "  , ,\n ", std::nullopt},
        {"starts with a line", "L1 1", std::nullopt},
        {"L with one coordinate", "M0 0L5", std::nullopt},
        {"final L without coordinates", "M0 0L", std::nullopt},
        {"odd coordinates after L", "M0 0L1 1 2", std::nullopt},
        {"good start, bad end", "M0 0L1 1L2 2L3", std::nullopt},
        {"number after Z", "M0 0L1 1Z1", std::nullopt},
        {"number after z", "M0 0L1 1z 2 2", std::nullopt},
        {"letter where a number belongs", "M0 0L1 M", std::nullopt},
        {"quadratic", "M0 0Q1 1 2 2", std::nullopt},
        {"smooth quadratic", "M0 0T1 1", std::nullopt},
        {"stray symbol", "M0 0L1 1;", std::nullopt},
        {"other letter", "M0 0X1 1", std::nullopt},
        {"non-space Unicode", "M0 0L1 1\u00e9", std::nullopt},
        {"lone sign", "M0 0L+ 1", std::nullopt},
        {"exponent without digits leaves a letter", "M1e 2", std::nullopt},
        {"exponent too large for a double", "M1e999 0", std::nullopt},
        {"arc flags written together", "M0 0A5 5 0 01 10 0", std::nullopt},
        {"coordinates overflowing the target", "M1e308 0", std::nullopt, QRectF(0, 0, 48, 48)},
        {"arc radii overflowing to NaN geometry", "M0 0A1e300 1e300 0 0 1 10 10", std::nullopt},
    };
}

// Named by its text in test listings.
void PrintTo(const Case &c, std::ostream *os)
{
    // Bytes outside printable ASCII are written as two hex digits, so separators such as newlines
    // and non-ASCII characters stay visible in the listing. A byte 0xc3 prints as \xc3.
    static const char hex[] = "0123456789abcdef";
    *os << '"';
    for (const char ch : c.text) {
        // Where char is signed, a byte above 0x7f would be negative and the shift below would
        // index before the start of hex.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x7f)
            *os << ch;
        else
            *os << "\\x" << hex[byte >> 4] << hex[byte & 15];
    }
    *os << '"';
}

class PathParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(PathParserCases, ParsesAllOrNothing)
{
    const Case &c = GetParam();
    const auto got = parse(c.text, c.rect, c.viewBox);
    // A row without a wanted path ends here, because the comparison below dereferences both
    // optionals.
    if (!c.want) {
        EXPECT_FALSE(got.has_value()) << "accepted " << c.text;
        return;
    }
    // Must be an ASSERT: it leaves the test before an empty result is dereferenced.
    ASSERT_TRUE(got.has_value()) << "rejected " << c.text;
    EXPECT_TRUE(sameElements(*got, *c.want)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Texts, PathParserCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs each name to be unique, so two case names must differ in more
                             // than punctuation. "1.5.5 is two numbers" becomes
                             // 1_5_5_is_two_numbers.
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// The Bernstein form of a cubic. The weights sum to 1; at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8,
// and at t = 0 and t = 1 the result is p0 and p3.
QPointF cubicAt(QPointF p0, QPointF p1, QPointF p2, QPointF p3, double t)
{
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

// Every point of every cubic of `path` lies at `radius` from `centre`.
void expectOnCircle(const QPainterPath &path, QPointF centre, double radius, double tolerance)
{
    // The pen position before the current element. A curve's elements don't include its start
    // point, so it has to be carried along from the element before.
    QPointF start;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        if (e.type == QPainterPath::CurveToElement) {
            const QPointF c1 = path.elementAt(i), c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
            // The step 0.125 is exact in binary, so the loop reaches t = 1 exactly and takes nine
            // samples, both ends included.
            for (double t = 0; t <= 1.0; t += 0.125)
                EXPECT_NEAR(distance(cubicAt(start, c1, c2, end, t), centre), radius, tolerance);
            start = end;
            // Skips the curve's two data elements; the loop's own increment then moves on to the
            // next command.
            i += 2;
        } else {
            start = e;
        }
    }
}

TEST(PathParserArcs, HalfCircleIsTwoCubicsEndingExactlyAtTheEndPoint)
{
    const auto path = ZelmSVGPathParser::path(std::string_view("M0 12A12 12 0 0 1 24 12"), QRectF(0, 0, 24, 24),
                                              QSizeF(24, 24));
    ASSERT_TRUE(path);
    const auto els = elements(*path);
    ASSERT_EQ(els.size(), 7u); // move + two cubics of three elements
    // Element 0 is the move, 1 to 3 are the first cubic and 4 to 6 the second. So els[3] is the
    // joint between them and els[6] the end of the arc.
    EXPECT_EQ(els[1].kind, 'C');
    EXPECT_EQ(els[4].kind, 'C');
    // Sweep set: the arc runs through the top, (12, 0).
    EXPECT_NEAR(els[3].x, 12, 1e-9);
    EXPECT_NEAR(els[3].y, 0, 1e-9);
    // Compared without a tolerance: the end point has to be the one in the text, free of rounding
    // from the arc's trigonometry.
    EXPECT_EQ(els[6].x, 24.0);
    EXPECT_EQ(els[6].y, 12.0);
    // The usual cubic for a quarter circle strays from it by about 0.03 % of the radius, less than
    // 0.004 here, so 0.01 leaves room for that but not for a wrong curve.
    expectOnCircle(*path, QPointF(12, 12), 12, 0.01);
}

TEST(PathParserArcs, SegmentsFollowTheTurnAndRadiiTooSmallAreScaledUp)
{
    struct ArcCase {
        const char *text;
        int cubics;
        QPointF centre;
        double radius;
    };
    // The four cubics of the third row come from two half turns of two each, since its end points
    // lie a full diameter of 20 apart. In the fourth row half the chord is 5 against a radius of
    // 1, so lambda is 25 and the radius becomes 5. The relative end point of the last row is (2 +
    // 20, 12 + 0) = (22, 12).
    const ArcCase arcs[] = {
        // A quarter turn is one segment; three quarters three; a full large arc four.
        {"M12 2A10 10 0 0 1 22 12", 1, {12, 12}, 10},
        {"M12 2A10 10 0 1 0 22 12", 3, {12, 12}, 10},
        {"M2 12A10 10 0 1 0 22 12A10 10 0 1 0 2 12", 4, {12, 12}, 10},
        // Radius 1 cannot reach 10 units: scaled by sqrt(lambda) to 5.
        {"M0 0A1 1 0 0 1 10 0", 2, {5, 0}, 5},
        // Relative end point.
        {"M2 12a10 10 0 0 0 20 0", 2, {12, 12}, 10},
    };
    for (const auto &arc : arcs) {
        // Adds the arc's text to failures, including those reported from inside expectOnCircle.
        SCOPED_TRACE(arc.text);
        const auto path = ZelmSVGPathParser::path(std::string_view(arc.text), QRectF(0, 0, 24, 24), QSizeF(24, 24));
        ASSERT_TRUE(path);
        // Counts only the element that opens a cubic; its two data elements have another type.
        int cubics = 0;
        for (int i = 0; i < path->elementCount(); ++i)
            cubics += path->elementAt(i).type == QPainterPath::CurveToElement;
        EXPECT_EQ(cubics, arc.cubics);
        expectOnCircle(*path, arc.centre, arc.radius, 0.01);
    }
}

// The chord equals the diameter, so both possible arcs are half circles and the sweep flag alone
// decides between them.
TEST(PathParserArcs, SweepFlagPicksTheSide)
{
    // From (0, 12) to (24, 12): sweep 1 passes the top (y 0), sweep 0 the bottom (y 24).
    const auto top = ZelmSVGPathParser::path(std::string_view("M0 12A12 12 0 0 1 24 12"), QRectF(0, 0, 24, 24), QSizeF(24, 24));
    const auto bottom = ZelmSVGPathParser::path(std::string_view("M0 12A12 12 0 0 0 24 12"), QRectF(0, 0, 24, 24), QSizeF(24, 24));
    ASSERT_TRUE(top && bottom);
    EXPECT_NEAR(top->boundingRect().top(), 0, 1e-3);
    EXPECT_NEAR(bottom->boundingRect().bottom(), 24, 1e-3);
}

TEST(PathParserText, QStringAndUtf8AgreeAndTheLocaleDoesNotMatter)
{
    const QString text = QStringLiteral("M1.5 2.25L3,4");
    const auto fromQString = ZelmSVGPathParser::path(QStringView(text), QRectF(0, 0, 24, 24), QSizeF(24, 24));
    const auto fromUtf8 = ZelmSVGPathParser::path(std::string_view("M1.5 2.25L3,4"), QRectF(0, 0, 24, 24), QSizeF(24, 24));
    ASSERT_TRUE(fromQString && fromUtf8);
    EXPECT_TRUE(sameElements(elements(*fromQString), elements(*fromUtf8)));
    // Checks against literal values too, since two overloads could agree on the same mistake.
    // "3,4" has to stay two numbers and "1.5" one.
    EXPECT_TRUE(sameElements(elements(*fromUtf8), {{'M', 1.5, 2.25}, {'L', 3, 4}}));
}

TEST(PathParserText, PathsUseTheNonZeroRule)
{
    const auto path = ZelmSVGPathParser::path(std::string_view("M0 0L1 1Z"), QRectF(0, 0, 24, 24), QSizeF(24, 24));
    ASSERT_TRUE(path);
    // A new QPainterPath uses the odd-even rule, so the parser has to set this one itself.
    EXPECT_EQ(path->fillRule(), Qt::WindingFill);
}

} // namespace
