// The sidebar's painted rows as a screen reader finds them: on the
// accessibility bus of a desktop whose screen reader is on (see
// with-screen-reader.sh), through Qt's own AT-SPI bridge.
#include "ScreenReaderListener.h"
#include "SidebarFixture.h"
#include "Wait.h"

#include "sidebar/views/SidebarListView.h"
#include "sidebar/views/SidebarView.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace zelm::sidebar::test {
namespace {

using namespace std::chrono_literals;

// Moving through the Recents with the keyboard, a screen reader hears each
// thread's title as a list item, with its "More" button inside.
TEST_F(SidebarFixture, AScreenReaderFollowsTheThreadRowsAndFindsTheirMoreButton)
{
    zelm::test::ScreenReaderListener listener(true);
    ASSERT_TRUE(listener.error().isEmpty()) << listener.error().toStdString();
    ASSERT_TRUE(listener.waitUntilHeard()) << "nothing reached the bus: run under with-screen-reader.sh";

    standIn->account(QStringLiteral("alice")).threads = {{"t1", "Quarterly planning notes", true},
                                                         {"t2", "Trip to Lisbon", false}};
    prefs.setShowRecents(true);
    SidebarView view(*model, {});
    view.resize(SidebarView::idealWidth, 700);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->recentThreads().size() == 2; }));
    zelm::test::drainQueued(&clock);

    SidebarListView &recents = *view.recentsList();
    recents.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&recents, Qt::Key_Down);
    // The rows among whatever else took the focus (the window's first button,
    // the list itself).
    const auto rows = [&] {
        std::vector<zelm::test::ScreenReaderListener::Heard> out;
        for (const auto &heard : listener.focused())
            if (heard.role == QLatin1String("list item"))
                out.push_back(heard);
        return out;
    };
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return rows().size() >= 2 && rows()[1].children.size() == 1; }, 10s))
        << rows().size();
    const auto heard = rows();
    EXPECT_EQ(heard[0].name, QStringLiteral("Quarterly planning notes"));
    EXPECT_EQ(heard[1].name, QStringLiteral("Trip to Lisbon"));
    EXPECT_EQ(heard[1].children, QStringList{QStringLiteral("More")});
}

} // namespace
} // namespace zelm::sidebar::test
