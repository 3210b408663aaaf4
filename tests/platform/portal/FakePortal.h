#pragma once

// A fake desktop portal (org.freedesktop.portal.Settings, the appearance
// namespace and any setting a test adds) and a private dbus-daemon to publish it on, for the tests of
// the colour-scheme source and of what reads it.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QVariant>

#include "Wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zelm::test {

inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");

class FakePortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // org.freedesktop.appearance color-scheme.
    QVariant value = QVariant(uint(1));
    // Other settings by "namespace/key"; any other is not found.
    QMap<QString, QVariant> settings;
    bool fail = false;
    int reads = 0;

public Q_SLOTS:
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        ++reads;
        const bool colorScheme = nameSpace == appearanceNamespace && key == QLatin1String("color-scheme");
        const QString other = nameSpace + u'/' + key;
        if (fail || (!colorScheme && !settings.contains(other))) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such setting"));
            return {};

        }
        // The real portal answers a variant holding a variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme ? value : settings.value(other))));
    }

Q_SIGNALS:
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);
};

// dbus-daemon with no service directories, and two connections to it: one
// for the code under test, one for the fake.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_daemon.setProgram(QStringLiteral(ZELM_DBUS_DAEMON));
        m_daemon.setArguments({QStringLiteral("--config-file=" ZELM_PORTAL_BUS_CONFIG),
                               QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_daemon.start();
        ASSERT_TRUE(m_daemon.waitForStarted(10000)) << "dbus-daemon did not start; run scripts/setup";
        ASSERT_TRUE(m_daemon.waitForReadyRead(10000));
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("client")));
        fake = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("fake")));
        ASSERT_TRUE(client->isConnected());
        ASSERT_TRUE(fake->isConnected());
    }

    void TearDown() override
    {
        client.reset();
        fake.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }

    // The private bus, for further peers of a test.
    QString address;

    void publish(FakePortal &portal)
    {
        ASSERT_TRUE(fake->registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(fake->registerService(portalService));
    }

    std::unique_ptr<QDBusConnection> client;
    std::unique_ptr<QDBusConnection> fake;

private:
    QProcess m_daemon;
};

} // namespace zelm::test
