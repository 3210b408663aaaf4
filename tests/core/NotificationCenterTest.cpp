#include "core/NotificationCenter.h"

#include <gtest/gtest.h>

#include <memory>

using zelm::Notification;
using zelm::NotificationCenter;

TEST(NotificationCenter, DeliversByNameInOrderWithUserInfo)
{
    NotificationCenter center;
    QStringList seen;
    center.addObserver(QStringLiteral("signOutRequested"), nullptr,
                       [&](const Notification &n) { seen << QStringLiteral("1:") + n.userInfo.value(QStringLiteral("why")).toString(); });
    center.addObserver(QStringLiteral("other"), nullptr, [&](const Notification &) { seen << QStringLiteral("other"); });
    center.addObserver(QStringLiteral("signOutRequested"), nullptr, [&](const Notification &) { seen << QStringLiteral("2"); });
    center.post(QStringLiteral("signOutRequested"), {{QStringLiteral("why"), QStringLiteral("revoked")}});
    EXPECT_EQ(seen, (QStringList{QStringLiteral("1:revoked"), QStringLiteral("2")}));
}

TEST(NotificationCenter, ObserversRemovedDuringDeliveryOrWithTheirContextAreSkipped)
{
    NotificationCenter center;
    int first = 0, second = 0, contextual = 0;
    NotificationCenter::ObserverId secondId = 0;
    center.addObserver(QStringLiteral("n"), nullptr, [&](const Notification &) {
        ++first;
        center.removeObserver(secondId);
    });
    secondId = center.addObserver(QStringLiteral("n"), nullptr, [&](const Notification &) { ++second; });
    auto context = std::make_unique<QObject>();
    center.addObserver(QStringLiteral("n"), context.get(), [&](const Notification &) { ++contextual; });
    center.post(QStringLiteral("n"));
    context.reset();
    center.post(QStringLiteral("n"));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(contextual, 1);
}
