#pragma once

#include <QDBusMessage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace zelm::test {

// A private desktop for StatusNotifierItem tests: Xvfb, a private session
// bus and a fake StatusNotifierWatcher (its own process), started before the
// QApplication so Qt finds a tray. The test reads the item from a second bus
// connection, as a panel would, with asynchronous calls so this process can
// answer while it waits.
class SniSession {
public:
    SniSession() = default;
    SniSession(const SniSession &) = delete;
    SniSession &operator=(const SniSession &) = delete;
    ~SniSession();

    // Starts everything and points DISPLAY, DBUS_SESSION_BUS_ADDRESS and
    // QT_QPA_PLATFORM at it. False (with `error`) when something is missing.
    bool start(QString &error);
    // Only the watcher, on the session bus at `busAddress` that the caller
    // already runs (its display and environment stay as they are).
    bool attach(const QString &busAddress, QString &error);
    static SniSession *current();

    // Waits for the first item to register with the watcher.
    std::optional<QString> waitForItem(int timeoutMs = 10000);

    // A call over the panel's connection; an error message on failure.
    QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments, int timeoutMs = 5000);
    QVariant property(const QString &service, const QString &path, const QString &interface, const QString &name);

    struct MenuNode {
        int id = 0;
        QVariantMap properties;
        QList<MenuNode> children;
        QString label() const { return properties.value(QStringLiteral("label")).toString(); }
        bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
        bool isSeparator() const { return properties.value(QStringLiteral("type")).toString() == QLatin1String("separator"); }
        bool visible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
    };
    // com.canonical.dbusmenu.GetLayout of the whole menu.
    std::optional<MenuNode> layout(const QString &service, const QString &menuPath);
    // The node with `label` (mnemonic ampersands ignored), depth first.
    static const MenuNode *find(const MenuNode &root, const QString &label);
    // One line per visible row: indent, label, "(off)", "—" for separators.
    static QStringList lines(const MenuNode &root, int depth = 0);
    // The title of a StatusNotifierItem ToolTip value (sa(iiay)ss).
    static QString toolTipTitle(const QVariant &toolTip);
    // A "clicked" event on row `id`, as a panel sends it.
    bool click(const QString &service, const QString &menuPath, int id);
    // Any dbusmenu event ("clicked", "opened", "closed") on row `id`.
    bool event(const QString &service, const QString &menuPath, int id, const QString &eventId);

private:
    bool startWatcher(const QProcessEnvironment &environment, QString &error);

    QProcess m_xvfb;
    QProcess m_bus;
    QProcess m_watcher;
    QString m_busAddress;
};

} // namespace zelm::test
