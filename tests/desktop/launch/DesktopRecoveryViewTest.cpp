/*
 * Tests the overlay that covers the window while it reconnects or has failed to load. Four flags
 * in State decide whether it paints a backdrop and which pill it shows, and the pill can fade on a
 * virtual clock. The fixture puts a coloured widget that counts clicks beneath the view in a real
 * window, so tests can measure both the clicks and the pixels that get past the overlay.
 */
#include "desktop/launch/DesktopRecoveryView.h"

#include "Shots.h"
#include "VirtualScheduler.h"
#include "design/ZelmSpinner.h"
#include "design/icons/ZelmIcon.h"
#include "design/WebAppBackground.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace zelm::desktop {
namespace {

using State = DesktopRecoveryView::State;
using test::coverage;
using test::saveShot;

// What lies beneath the overlay: a surface that counts the clicks reaching it
// and paints a recognisable colour (the "snapshot" or the page).
class Beneath final : public QWidget {
public:
    using QWidget::QWidget;
    int clicks = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++clicks; }
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(30, 160, 90)); }
};

class DesktopRecoveryViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(900, 600);
        // Later siblings are stacked higher, so this must be made before the view to lie beneath
        // it. Both are children of the window, which deletes them.
        beneath = new Beneath(&window);
        beneath->setGeometry(window.rect());
        view = new DesktopRecoveryView(State{}, [this] { ++retries; }, scheduler, &window);
        view->setGeometry(window.rect());
        window.show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // A second is longer than the 250 ms fade used here, so a fade still running ends before
        // the window goes.
        scheduler.advance(std::chrono::seconds(1));
        QCoreApplication::processEvents();
    }

    // A click through the window, routed as a user's would be.
    void clickAt(QPoint point)
    {
        // The click goes to the native window and not to a chosen widget, so Qt finds the receiver
        // itself and a click the overlay lets through lands on what is beneath.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, point);
        QCoreApplication::processEvents();
    }

    // Declared before the window, so it is destroyed after it and outlives the view that uses it.
    VirtualScheduler scheduler;
    QWidget window;
    Beneath *beneath = nullptr;
    DesktopRecoveryView *view = nullptr;
    int retries = 0;
};

TEST_F(DesktopRecoveryViewTest, BackdropAndPillFollowTheInputs)
{
    struct Case {
        State state;
        bool reduceMotion;
        bool backdrop;
        const char *pill; // none, spinner, still, failed
    };
    // The flags stand in the order hasUsableContent, failed, hasSnapshot, showProgress. The
    // backdrop is drawn only when there is neither content nor snapshot. Failure wins over
    // progress, and reduced motion puts a still glyph in place of the spinner.
    const std::vector<Case> cases{
        {{false, false, false, false}, false, true, "none"},
        {{false, false, true, false}, false, false, "none"},
        {{true, false, false, false}, false, false, "none"},
        {{true, false, true, false}, false, false, "none"},
        {{false, false, false, true}, false, true, "spinner"},
        {{true, false, false, true}, false, false, "spinner"},
        {{true, false, false, true}, true, false, "still"},
        {{false, true, false, false}, false, true, "failed"},
        {{true, true, false, true}, false, false, "failed"},
        {{false, true, true, true}, true, false, "failed"},
    };
    // One view goes through all the rows, so a row with a pill also checks that the glyph of an
    // earlier row has been hidden.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.state.hasUsableContent << c.state.failed << c.state.hasSnapshot
                                        << c.state.showProgress << " reduce=" << c.reduceMotion);
        view->setReduceMotion(c.reduceMotion);
        view->setState(c.state);
        QCoreApplication::processEvents();
        EXPECT_EQ(view->drawsBackdrop(), c.backdrop);
        const std::string pill = c.pill;
        EXPECT_EQ(view->pill()->isVisible(), pill != "none");
        if (pill == "none")
            continue;
        EXPECT_EQ(view->spinner()->isVisible(), pill == "spinner");
        EXPECT_EQ(view->stillGlyph()->isVisible(), pill == "still");
        EXPECT_EQ(view->failureGlyph()->isVisible(), pill == "failed");
        EXPECT_EQ(view->retryButton()->isVisible(), pill == "failed");
        EXPECT_EQ(view->message()->text(), pill == "failed" ? QStringLiteral("Zelm couldn\u2019t finish loading.")
                                                            : QStringLiteral("Reconnecting\u2026"));
        // Bottom centre, 20 pt above the window's lower edge.
        EXPECT_EQ(view->pill()->geometry().bottom() + 1, 600 - 20);
        EXPECT_NEAR(view->pill()->geometry().center().x(), 450, 1);
    }
}

TEST_F(DesktopRecoveryViewTest, ClicksStopOnlyWhereTheViewCoversSomething)
{
    // Far above the pill, so only the backdrop can take a click here.
    const QPoint middle(450, 200);
    struct Case {
        State state;
        bool middleTaken;
    };
    for (const Case &c : {Case{{false, false, false, false}, true}, Case{{false, false, true, false}, false},
                          Case{{true, false, false, true}, false}, Case{{true, true, false, true}, false},
                          Case{{false, true, true, false}, false}}) {
        SCOPED_TRACE(testing::Message() << c.state.hasUsableContent << c.state.failed << c.state.hasSnapshot
                                        << c.state.showProgress);
        view->setState(c.state);
        QCoreApplication::processEvents();
        const int before = beneath->clicks;
        clickAt(middle);
        EXPECT_EQ(beneath->clicks - before, c.middleTaken ? 0 : 1);
        // The view's own answer has to agree with where the click really went.
        EXPECT_EQ(view->takesClicksAt(middle), c.middleTaken);
    }

    // The progress pill lets clicks through; the failure pill takes them.
    view->setState({true, false, false, true});
    QCoreApplication::processEvents();
    // The view fills the window from its top left corner, so a place in the view is the same place
    // in the window.
    const QPoint onPill = view->pill()->geometry().center();
    int before = beneath->clicks;
    clickAt(onPill);
    EXPECT_EQ(beneath->clicks - before, 1);

    view->setState({true, true, false, true});
    QCoreApplication::processEvents();
    // The button's coordinates are its own, so its centre has to be mapped to the window before
    // clicking.
    const QPoint onRetry = view->retryButton()->mapTo(&window, view->retryButton()->rect().center());
    before = beneath->clicks;
    clickAt(onRetry);
    clickAt(onRetry);
    EXPECT_EQ(beneath->clicks - before, 0);
    EXPECT_EQ(retries, 2);
    EXPECT_EQ(view->state(), (State{true, true, false, true})); // a retry changes nothing by itself
}

TEST_F(DesktopRecoveryViewTest, AnimatedChangesFadeThePillInAndOut)
{
    const auto fade = std::chrono::milliseconds(250);
    view->setState({true, true, false, false}, fade);
    EXPECT_TRUE(view->pill()->isVisible());
    // Shown at once but still fully transparent, because the clock has not moved.
    EXPECT_EQ(view->pillOpacity(), 0);
    scheduler.advance(std::chrono::milliseconds(125));
    // Halfway through the fade. The wide bounds leave the shape of the curve open.
    EXPECT_GT(view->pillOpacity(), 0.2);
    EXPECT_LT(view->pillOpacity(), 0.8);
    // 125 + 150 = 275 ms, just past the 250 ms, so the opacity must have settled at exactly 1.
    scheduler.advance(std::chrono::milliseconds(150));
    EXPECT_EQ(view->pillOpacity(), 1);

    // Leaving, the pill keeps saying what it said until it is gone, and
    // takes no clicks meanwhile.
    view->setState({true, false, false, false}, fade);
    scheduler.advance(std::chrono::milliseconds(125));
    EXPECT_TRUE(view->pill()->isVisible());
    EXPECT_EQ(view->message()->text(), QStringLiteral("Zelm couldn’t finish loading."));
    EXPECT_FALSE(view->takesClicksAt(view->pill()->geometry().center()));
    scheduler.advance(std::chrono::milliseconds(150));
    EXPECT_EQ(view->pillOpacity(), 0);
    // Being transparent is not enough: once faded out, the pill must be hidden as well.
    EXPECT_FALSE(view->pill()->isVisible());

    // Reduced motion: no fade.
    view->setReduceMotion(true);
    view->setState({true, false, false, true}, fade);
    EXPECT_EQ(view->pillOpacity(), 1);
}

TEST_F(DesktopRecoveryViewTest, LooksInLightAndDark)
{
    struct Shot {
        const char *name;
        State state;
    };
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString suffix = scheme == ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        view->setColorScheme(scheme);
        for (const Shot &s : {Shot{"recovery-cover", {false, false, false, false}},
                              Shot{"recovery-cover-progress", {false, false, false, true}},
                              Shot{"recovery-snapshot-progress", {false, false, true, true}},
                              Shot{"recovery-content-failed", {true, true, false, false}}}) {
            // Without a duration the change is complete at once, so the screenshot cannot catch a
            // half-faded pill.
            view->setState(s.state);
            QCoreApplication::processEvents();
            const QImage shot = saveShot(window, QString::fromLatin1(s.name) + suffix);
            // The upper half of the 600-high window is out of the pill's reach, so it shows a
            // single colour: the backdrop or the widget beneath.
            const QRect top(0, 0, 900, 300);
            if (view->drawsBackdrop()) {
                EXPECT_GT(coverage(shot, top, WebAppBackground::messaging(scheme)), 0.99) << s.name;
            } else {
                EXPECT_GT(coverage(shot, top, QColor(30, 160, 90)), 0.99) << s.name; // what lies beneath shows
            }
        }
    }
}

} // namespace
} // namespace zelm::desktop
