/*
 * Checks the brand marks from raw name through vector path to rendered pixels. The path tests
 * count subpaths and sample curve points directly, while the view tests draw a widget through
 * renderMark and probe the alpha of chosen pixels, so a wrong winding or fill rule shows up as a
 * filled hole. The other view tests cover the accessible state and a negative size. The tests
 * share no state and can run in any order, but those that build a widget need a live QApplication.
 */
#include "RenderTesting.h"

#include "design/DesignPalette.h"
#include "design/icons/ZelmBrandMark.h"
#include "design/icons/ZelmBrandMarkView.h"

#include <QAccessible>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace zelm;
using test::alphaAt;

namespace {

TEST(BrandMark, CasesAndRawValues)
{
    const auto all = ZelmBrandMark::allCases();
    const char *raws[] = {"imessage", "slack", "telegram", "whatsapp"};
    // A fatal check, because the loop indexes raws by the size of all and would read past its four
    // entries if a case were added.
    ASSERT_EQ(all.size(), 4u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].rawValue(), raws[i]);
        EXPECT_EQ(ZelmBrandMark::fromRawValue(std::string_view(raws[i])), all[i]);
    }
    // Matching is exact: another letter case, an empty string and an unknown name all give no
    // mark.
    for (const char *raw : {"Slack", "WhatsApp", "", "signal"})
        EXPECT_FALSE(ZelmBrandMark::fromRawValue(std::string_view(raw))) << raw;
}

TEST(BrandMark, EveryMarkParsesWithItsSubpaths)
{
    struct Case {
        // The expected shape of one mark: how many subpaths its data opens and which fill rule the
        // path must carry.
        ZelmBrandMark mark;
        int subpaths;
        Qt::FillRule rule;
    };
    const Case cases[] = {
        {ZelmBrandMark::imessage, 1, Qt::WindingFill},
        {ZelmBrandMark::slack, 8, Qt::WindingFill},
        {ZelmBrandMark::telegram, 2, Qt::WindingFill},
        {ZelmBrandMark::whatsapp, 3, Qt::OddEvenFill},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mark.rawValue());
        EXPECT_EQ(ZelmBrandMark::viewBox(), QSizeF(14, 14));
        const QPainterPath path = c.mark.path(QRectF(0, 0, 14, 14));
        ASSERT_FALSE(path.isEmpty());
        // Each subpath opens with one move element, so counting moves counts subpaths without
        // comparing coordinates.
        int moves = 0;
        for (int i = 0; i < path.elementCount(); ++i)
            moves += path.elementAt(i).isMoveTo();
        EXPECT_EQ(moves, c.subpaths);
        EXPECT_EQ(path.fillRule(), c.rule);
        // Inside the grid.
        EXPECT_TRUE(QRectF(0, 0, 14, 14).contains(path.boundingRect())) << path.boundingRect().width();
    }
    EXPECT_TRUE(std::string_view(ZelmBrandMark(ZelmBrandMark::telegram).pathData()).starts_with("M7 1a6 6 0 1 1 0 12A6 6 0 0 1 7 1Z"));
}

// The disc has radius 6 around (7, 7) in the 14-unit grid; a 28-unit target doubles that to radius
// 12 around (14, 14).
TEST(BrandMark, TelegramDiscIsACircleOfRadius12In28)
{
    const QPainterPath path = ZelmBrandMark(ZelmBrandMark::telegram).path(QRectF(0, 0, 28, 28));
    // The first subpath: two cubics per half turn, every point 12 from (14, 14).
    QPointF start = path.elementAt(0);
    int i = 1;
    for (; i < path.elementCount() && !path.elementAt(i).isMoveTo(); ++i) {
        // Non-curve elements, such as a closing line, are skipped and leave start as it was.
        if (path.elementAt(i).type != QPainterPath::CurveToElement)
            continue;
        // QPainterPath stores a cubic as three consecutive elements: the first control point, the
        // second control point and the end point.
        const QPointF c1 = path.elementAt(i), c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
        // A step of 0.25 is exact in binary, so t reaches 1 and both ends of the curve are sampled
        // along with three points between.
        for (double t = 0; t <= 1; t += 0.25) {
            const double u = 1 - t;
            const QPointF p = u * u * u * start + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * end;
            EXPECT_NEAR(std::hypot(p.x() - 14, p.y() - 14), 12, 0.02);
        }
        start = end;
        // Together with the loop's own increment this moves on three elements, past the whole
        // cubic.
        i += 2;
    }
    EXPECT_LT(i, path.elementCount()); // the plane follows
}

// Draws the mark at 140 points and scale 1, saves the picture under the given name and returns it
// for probing. With a 14-unit grid this makes pixel (80, 75) grid point (8, 7.5).
QImage renderMark(ZelmBrandMark mark, const QString &shot)
{
    ZelmBrandMarkView view(mark, 140);
    QPalette palette = designPalette(ColorScheme::light);
    view.setPalette(palette);
    const QImage image = test::renderWidget(view, 1);
    test::saveShot(image, shot);
    return image;
}

TEST(BrandMarkView, FillRulesLeaveTheRightHoles)
{
    // 10 pixels per grid unit.
    const QImage telegram = renderMark(ZelmBrandMark::telegram, QStringLiteral("brand-telegram-140"));
    EXPECT_EQ(alphaAt(telegram, 70, 30), 255); // the disc
    EXPECT_EQ(alphaAt(telegram, 80, 75), 0);   // the plane: a cut-out, wound against the disc
    EXPECT_EQ(alphaAt(telegram, 85, 60), 0);
    EXPECT_EQ(alphaAt(telegram, 5, 5), 0);

    // This mark uses the odd-even rule: a point inside one outline is filled, inside two it is
    // empty, and inside three it is filled again.
    const QImage whatsapp = renderMark(ZelmBrandMark::whatsapp, QStringLiteral("brand-whatsapp-140"));
    EXPECT_EQ(alphaAt(whatsapp, 128, 68), 255); // the ring, between radii 5 and 6.2
    EXPECT_EQ(alphaAt(whatsapp, 95, 40), 0);    // inside the ring, beside the handset
    EXPECT_EQ(alphaAt(whatsapp, 64, 76), 255);  // the handset, filled again
    EXPECT_EQ(alphaAt(whatsapp, 22, 114), 255); // the tail

    const QImage slack = renderMark(ZelmBrandMark::slack, QStringLiteral("brand-slack-140"));
    EXPECT_EQ(alphaAt(slack, 53, 40), 255); // a bar
    EXPECT_EQ(alphaAt(slack, 70, 70), 0);   // the hash's middle

    const QImage imessage = renderMark(ZelmBrandMark::imessage, QStringLiteral("brand-imessage-140"));
    EXPECT_EQ(alphaAt(imessage, 70, 65), 255); // the bubble
    EXPECT_EQ(alphaAt(imessage, 130, 130), 0);
}

// An absent label hides the mark from assistive tools, while an empty label keeps it exposed with
// an empty name.
TEST(BrandMarkView, AccessibilityFollowsTheLabel)
{
    const std::optional<QString> labels[] = {std::nullopt, QString(), QStringLiteral("Slack")};
    for (const auto &label : labels) {
        ZelmBrandMarkView view(ZelmBrandMark::slack, 14, label);
        // Qt reports a widget that is not shown as invisible, so without this call the labelled
        // cases would fail.
        view.show();
        QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(&view);
        ASSERT_NE(a11y, nullptr);
        EXPECT_EQ(bool(a11y->state().invisible), !label.has_value());
        EXPECT_EQ(a11y->text(QAccessible::Name), label.value_or(QString()));
    }
}

// A negative size is clamped to zero instead of reaching the widget's geometry.
TEST(BrandMarkView, InvalidSizeIsEmpty)
{
    ZelmBrandMarkView view(ZelmBrandMark::slack, -3);
    EXPECT_EQ(view.size(), QSize(0, 0));
}

} // namespace
