// The sidebar's account caches belong to the signed-in account: signing out
// clears them, so the next account never sees the first one's agent row or
// picture.
#include "app/sidebar/SidebarServices.h"

#include "auth/recovery/AuthModel.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "sidebar/SidebarProfile.h"

#include <gtest/gtest.h>

using namespace zelm;

TEST(SidebarServices, SigningOutClearsTheAccountsSidebarCaches)
{
    ServiceRoot root;
    UserDefaults &defaults = UserDefaults::standard();
    auth::AuthModel::shared().apply(auth::SessionPhase::SignedIn, QStringLiteral("sign_in"));
    app::SidebarServices::shared();
    sidebar::NimbetRowState::saveCached(defaults, sidebar::NimbetRowState{QStringLiteral("Nim"), QStringLiteral("n@x"), {}});
    defaults.set(sidebar::SidebarCacheKeys::cachedProfileImageUrl, QStringLiteral("https://img.example/a.png"));
    defaults.set(QStringLiteral("appTheme"), QStringLiteral("dark"));

    auth::AuthModel::shared().apply(auth::SessionPhase::SignedOut, QStringLiteral("sign_out"));
    EXPECT_FALSE(defaults.contains(sidebar::SidebarCacheKeys::cachedNimbetRow));
    EXPECT_FALSE(defaults.contains(sidebar::SidebarCacheKeys::cachedProfileImageUrl));
    // What is not the account's stays.
    EXPECT_EQ(defaults.stringValue(QStringLiteral("appTheme")), std::optional<QString>(QStringLiteral("dark")));
}
