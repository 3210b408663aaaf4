// The person's input on a web view vouches for one navigation within a short
// window: clicks and activating keys on the view or any widget it gains, not
// typing, not held keys, not input older than the window.
#include "webview/drop/UserActivationTracker.h"

#include "VirtualScheduler.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;

void press(QWidget *target)
{
    const QPointF at(5, 5);
    QMouseEvent event(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

void key(QWidget *target, int code, bool autoRepeat = false)
{
    QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(target, &event);
}

TEST(UserActivationTrackerTest, InputVouchesForOneNavigationWithinTheWindow)
{
    VirtualScheduler clock;
    QWidget view;
    auto *early = new QWidget(&view);
    UserActivationTracker tracker(&view, clock);
    // The engine's render widget arrives later (and again after a renderer restart).
    auto *late = new QWidget(&view);
    QCoreApplication::sendPostedEvents();

    EXPECT_FALSE(tracker.consume());
    for (QWidget *target : {static_cast<QWidget *>(&view), early, late}) {
        press(target);
        EXPECT_TRUE(tracker.isActive());
        EXPECT_TRUE(tracker.consume());
        EXPECT_FALSE(tracker.consume()); // used up
    }

    press(late);
    clock.advance(UserActivationTracker::activationWindow);
    EXPECT_TRUE(tracker.isActive());
    clock.advance(1ms);
    EXPECT_FALSE(tracker.consume());

    struct Case {
        int code;
        bool autoRepeat;
        bool vouches;
    };
    const Case cases[] = {
        {Qt::Key_Return, false, true}, {Qt::Key_Enter, false, true}, {Qt::Key_Space, false, true},
        {Qt::Key_Return, true, false}, {Qt::Key_A, false, false},    {Qt::Key_Tab, false, false},
    };
    for (const Case &c : cases) {
        key(late, c.code, c.autoRepeat);
        EXPECT_EQ(tracker.consume(), c.vouches) << c.code << " " << c.autoRepeat;
    }
}

} // namespace
} // namespace zelm::webview
