#include "ScreenReaderListener.h"

#include "Wait.h"

#include "design/AccessibleAnnouncer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QWidget>

#include <memory>

namespace zelm::test {

namespace {

const QString connectionName = QStringLiteral("zelm-screen-reader");

QString accessibilityBusAddress(QString *error)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusReply<QString> reply = QDBusConnection::sessionBus().call(ask);
    if (!reply.isValid()) {
        *error = QStringLiteral("no accessibility bus: ") + reply.error().message();
        return {};
    }
    return reply.value();
}

} // namespace

ScreenReaderListener::ScreenReaderListener() : m_bus(QStringLiteral("disconnected"))
{
    const QString address = accessibilityBusAddress(&m_error);
    if (address.isEmpty())
        return;
    m_bus = QDBusConnection::connectToBus(address, connectionName);
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("cannot reach the accessibility bus: ") + m_bus.lastError().message();
        return;
    }
    // Any application, any object.
    if (!m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                       QStringLiteral("StateChanged"), this, SLOT(stateChanged(QDBusMessage)))) {
        m_error = QStringLiteral("cannot watch the events");
        return;
    }
    // As libatspi registers "object:state-changed:showing" for Orca.
    QDBusMessage registration = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
    registration << QStringLiteral("Object:StateChanged:showing") << QStringList() << QString();
    const QDBusMessage answer = m_bus.call(registration);
    if (answer.type() == QDBusMessage::ErrorMessage)
        m_error = QStringLiteral("the registry refused the listener: ") + answer.errorMessage();
}

ScreenReaderListener::~ScreenReaderListener()
{
    if (m_bus.isConnected())
        QDBusConnection::disconnectFromBus(connectionName);
}

QStringList ScreenReaderListener::spoken() const
{
    QStringList out;
    for (const Heard &h : m_heard)
        if (h.role == QLatin1String("notification") || h.role == QLatin1String("alert"))
            out << h.name;
    return out;
}

bool ScreenReaderListener::waitUntilHeard()
{
    QWidget page;
    page.resize(40, 40);
    page.show();
    AccessibleAnnouncer probe(&page);
    const QString said = QStringLiteral("probe");
    QElapsedTimer since;
    const bool heard = pumpUntil(
        [&] {
            if (!since.isValid() || since.elapsed() >= 100) {
                probe.announce(said);
                since.start();
            }
            return spoken().contains(said);
        },
        std::chrono::seconds(20));
    clear();
    return heard;
}

void ScreenReaderListener::stateChanged(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || args[0].toString() != QLatin1String("showing") || args[1].toInt() != 1)
        return;
    // Asked back without blocking: the application answers from this thread.
    const QString sender = message.service();
    const QString path = message.path();
    auto role = std::make_shared<QString>();
    auto name = std::make_shared<QString>();
    auto pending = std::make_shared<int>(2);
    // Kept in the order shown, filled in as the answers come.
    const std::size_t slot = m_heard.size();
    m_heard.push_back({});
    m_heard.back().role = QStringLiteral("?");
    const auto done = [this, slot, role, name, pending, generation = m_generation] {
        if (--*pending > 0 || generation != m_generation || slot >= m_heard.size())
            return;
        m_heard[slot] = Heard{*role, *name};
    };
    QDBusMessage askRole = QDBusMessage::createMethodCall(sender, path, QStringLiteral("org.a11y.atspi.Accessible"),
                                                          QStringLiteral("GetRoleName"));
    auto *roleWatch = new QDBusPendingCallWatcher(m_bus.asyncCall(askRole), this);
    connect(roleWatch, &QDBusPendingCallWatcher::finished, this, [role, done](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QString> reply = *w;
        *role = reply.isValid() ? reply.value() : QStringLiteral("(gone)");
        w->deleteLater();
        done();
    });
    QDBusMessage askName = QDBusMessage::createMethodCall(sender, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    askName << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
    auto *nameWatch = new QDBusPendingCallWatcher(m_bus.asyncCall(askName), this);
    connect(nameWatch, &QDBusPendingCallWatcher::finished, this, [name, done](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QDBusVariant> reply = *w;
        *name = reply.isValid() ? reply.value().variant().toString() : QString();
        w->deleteLater();
        done();
    });
}

} // namespace zelm::test

#include "moc_ScreenReaderListener.cpp"
