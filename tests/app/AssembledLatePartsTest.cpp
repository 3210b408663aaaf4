// Parts the app makes only after its check at start (the quick-launch
// panel's window, each settings page, the signed-in content) are checked as
// they are made: made through the app's own services (a nested service
// root, as the running app assembles them), none leaves a required hook
// empty, and the root's report hears of nothing.
#include "FakeRealtimeClient.h"
#include "PrivatePulseServer.h"
#include "Wait.h"

#include "app/quicklaunch/QuickLaunchServices.h"
#include "app/settings/SettingsServices.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "core/ServiceRoot.h"
#include "core/WiringAudit.h"
#include "feedback/SendFeedbackView.h"
#include "quicklaunch/panel/QuickLaunchPanel.h"
#include "settings/SettingsPageId.h"
#include "settings/SettingsWindow.h"
#include "tabhost/content/TabbedContentView.h"

#include <gtest/gtest.h>

#include <memory>

namespace zelm::app {
namespace {

TEST(AssembledLateParts, PartsMadeAfterTheChecksAtStartLeaveNoRequiredHookEmpty)
{
    QString why;
    recording::test::PrivatePulseServer::get(&why);
    ServiceRoot root;
    test::FakeRealtimeClient realtime;
    auth::setConvexClient(realtime);
    QStringList reported;
    WiringAudit::shared().reportLaterNotes([&reported](const QStringList &names) { reported << names; });

    // Every settings page, as the window makes them.
    SettingsServices &settings = SettingsServices::shared();
    settings.openSettings();
    settings::SettingsWindow *window = settings.window();
    ASSERT_NE(window, nullptr);
    for (const settings::SettingsPageId page : settings::allSettingsPages)
        window->select(page);

    // The quick-launch panel's window.
    installQuickLaunch();
    quicklaunch::QuickLaunchPanel &panel = QuickLaunchServices::shared().panel();
    panel.show();
    EXPECT_NE(panel.window(), nullptr) << "the panel's window was not made";

    // The signed-in content, as the main window's workspace makes it.
    std::unique_ptr<QWidget> content(tabhost::TabbedContentView::makeLive({}, nullptr, nullptr));
    ASSERT_NE(content, nullptr);

    // The feedback form takes the dependencies the root checks at start.
    const QStringList feedback = feedback::SendFeedbackView::Dependencies::standard().missing();
    EXPECT_TRUE(feedback.isEmpty()) << feedback.join(u", ").toStdString();

    EXPECT_TRUE(reported.isEmpty()) << "left empty: " << reported.join(u", ").toStdString();
    panel.hide();
    content.reset();
    window->close();
    test::drainQueued();
}

} // namespace
} // namespace zelm::app
