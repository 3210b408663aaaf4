#pragma once

#include "Wait.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace zelm::test {

// A dbus-daemon with no service directories (data/test-bus.conf), the
// connections a test opens to it, and the python-dbusmock services it
// starts there. Everything stops with the object.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // False (with `error`) when the daemon did not start.
    bool start(QString &error);
    QString address() const { return m_address; }

    // A new connection to the bus under a unique name.
    QDBusConnection connect();

    // `/usr/bin/python3 -m dbusmock --system -t <template>` with this bus as
    // its system bus (and session bus); true once `service` is on the bus.
    // `parameters`: the template's JSON parameters, if any.
    bool startMock(const QString &templateName, const QString &service, const QString &parameters = {});

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
    std::vector<std::unique_ptr<QProcess>> m_mocks;
};

} // namespace zelm::test
