#pragma once

// The desktop portal's Screenshot on a private bus: each call answers a
// Request path made from the caller's name and handle token, then emits that
// Request's Response with the code and results the test set.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

namespace zelm::test {

class FakeScreenshotPortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    explicit FakeScreenshotPortal(QDBusConnection connection) : m_connection(std::move(connection)) {}

    uint response = 0;
    QVariantMap results;
    // Never answer (the portal then leaves the bus in the test).
    bool silent = false;
    QList<QVariantMap> calls;

public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString &, const QVariantMap &options)
    {
        calls << options;
        QString sender = message().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        if (!silent) {
            const uint code = response;
            const QVariantMap answer = results;
            QDBusConnection connection = m_connection;
            QTimer::singleShot(0, this, [connection, path, code, answer]() mutable {
                QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                                 QStringLiteral("Response"));
                signal << code << answer;
                connection.send(signal);
            });
        }
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_connection;
};

} // namespace zelm::test
