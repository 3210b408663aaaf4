// The sidebar's painted rows as a screen reader finds them: on the
// accessibility bus of a desktop whose screen reader is on (see
// with-screen-reader.sh), through Qt's own AT-SPI bridge.
#include "ScreenReaderListener.h"
#include "SidebarFixture.h"
#include "Wait.h"

#include "sidebar/views/SidebarListView.h"
#include "sidebar/views/SidebarView.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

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
    // The keyboard comes in on the section's two controls, then the rows.
    recents.setFocus(Qt::TabFocusReason);
    for (int down = 0; down < 3; ++down)
        QTest::keyClick(&recents, Qt::Key_Down);
    // The rows among whatever else took the focus (the window's first button,
    // the section's controls, the list itself).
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

// A screen reader reaches a section's controls, which the pointer alone
// shows: Tab into the Recents lands on "Recents options", Down on "New
// chat"; the screen reader's own press on the options opens the section's
// menu ("Mark all as read", the filters, "Show in Home"), and on "New chat"
// asks for the composer.
TEST_F(SidebarFixture, AScreenReaderReachesTheSectionOptionsAndNewChat)
{
    zelm::test::ScreenReaderListener listener(true);
    ASSERT_TRUE(listener.error().isEmpty()) << listener.error().toStdString();
    ASSERT_TRUE(listener.waitUntilHeard()) << "nothing reached the bus: run under with-screen-reader.sh";

    standIn->account(QStringLiteral("alice")).threads = {{"t1", "Quarterly planning notes", true}};
    prefs.setShowRecents(true);
    QStringList composer;
    SidebarView::Actions actions;
    actions.openComposerOverlay = [&composer](const QString &view) { composer << view; };
    SidebarView view(*model, actions);
    view.resize(SidebarView::idealWidth, 700);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->recentThreads().size() == 1; }));
    zelm::test::drainQueued(&clock);

    const auto heard = [&](const QString &name) -> std::optional<zelm::test::ScreenReaderListener::Heard> {
        for (const auto &focused : listener.focused())
            if (focused.name == name)
                return focused;
        return std::nullopt;
    };
    SidebarListView &recents = *view.recentsList();
    recents.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return heard(QStringLiteral("Recents options")).has_value(); }, 10s));
    const auto options = *heard(QStringLiteral("Recents options"));
    EXPECT_TRUE(options.role.contains(QLatin1String("button"))) << options.role.toStdString();
    QTest::keyClick(&recents, Qt::Key_Down);
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return heard(QStringLiteral("New chat")).has_value(); }, 10s));
    const auto newChat = *heard(QStringLiteral("New chat"));

    // The screen reader presses them itself.
    const QString action = QStringLiteral("org.a11y.atspi.Action");
    listener.call(options.service, options.path, action, QStringLiteral("DoAction"), {0});
    QMenu *menu = nullptr;
    ASSERT_TRUE(zelm::test::pumpUntil([&] {
        for (QMenu *m : view.findChildren<QMenu *>(QStringLiteral("recentsOptions")))
            if (m->isVisible())
                menu = m;
        return menu != nullptr;
    }, 10s));
    QStringList items;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            items << a->text();
    EXPECT_EQ(items.first(), QStringLiteral("Mark all as read"));
    EXPECT_EQ(items.last(), QStringLiteral("Show in Home"));
    menu->close();
    listener.call(newChat.service, newChat.path, action, QStringLiteral("DoAction"), {0});
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return !composer.isEmpty(); }, 10s));
    EXPECT_EQ(composer, QStringList{QStringLiteral("threads")});
}

} // namespace
} // namespace zelm::sidebar::test
