// The tray controller as the app assembles it.
#include "desktop/tray/TrayController.h"
#include "platform/tray/DummyStatusItem.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace zelm::test {
namespace {

TEST(TrayShared, StartsWithoutATrayOnTheDummyItem)
{
    // Offscreen has no tray: the shared controller runs on the dummy item,
    // with the real session (signed out) and no neighbours installed.
    TrayController &controller = TrayController::shared();
    controller.start();
    auto *dummy = dynamic_cast<platform::DummyStatusItem *>(controller.statusItem());
    ASSERT_NE(dummy, nullptr);
    QStringList titles;
    for (const auto &entry : dummy->menu().entries)
        titles << (entry.kind == platform::StatusMenuEntry::Kind::Separator ? QStringLiteral("—") : entry.title);
    // No settings window in this build, so no row for it.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Open Zelm"), QStringLiteral("—"), QStringLiteral("Quit Zelm")}));
    EXPECT_EQ(dummy->toolTip(), QStringLiteral("Zelm menu"));
    EXPECT_FALSE(dummy->icon().isNull());
}

} // namespace
} // namespace zelm::test
