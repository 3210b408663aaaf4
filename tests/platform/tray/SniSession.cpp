/*
 * Runs a small fake desktop for tray tests and acts as its panel. A session starts Xvfb, a D-Bus
 * daemon and a fake StatusNotifierWatcher as child processes, or attaches just the watcher to an
 * existing bus. The watcher's output tells which tray items have registered; their properties and
 * menus are then read, and menu events sent, through a second bus connection. Menu replies are
 * unpacked into a MenuNode tree that can be searched or printed as text.
 */
#include "SniSession.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>

namespace zelm::test {

namespace {
// Not owned: it points at the session whose watcher last started successfully, and that session's
// destructor clears it.
SniSession *s_current = nullptr;
const QString peerName = QStringLiteral("zelm-test-panel");

// Waits in slices of at most 100 ms, so a process that exits early is noticed before the deadline.
// Buffered output is checked first, so a line printed just before exit is still read.
bool readLine(QProcess &process, QString &line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
    }
    line = QString::fromUtf8(process.readLine()).trimmed();
    return true;
}

// QDBusArgument is read strictly in order, so the steps must follow the wire layout: id, property
// map, then children. Each child is a variant wrapping another node of the same shape, hence the
// recursion.
SniSession::MenuNode readNode(const QDBusArgument &argument)
{
    SniSession::MenuNode node;
    argument.beginStructure();
    argument >> node.id;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        node.properties.insert(key, value.variant());
    }
    argument.endMap();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children << readNode(child.variant().value<QDBusArgument>());
    }
    argument.endArray();
    argument.endStructure();
    return node;
}
} // namespace

SniSession *SniSession::current()
{
    return s_current;
}

// The order matters: the display number and bus address must be known before they go into the
// environment, and the watcher starts last because it finds its bus there. On failure, processes
// already started are left to the destructor.
bool SniSession::start(QString &error)
{
    // Xvfb picks a free display and writes its number to stdout.
    m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp")});
    QString display;
    if (!m_xvfb.waitForStarted(10000) || !readLine(m_xvfb, display, 15000) || display.isEmpty()) {
        error = QStringLiteral("Xvfb did not start (package xvfb)");
        return false;
    }
    // With --nofork the daemon remains our child, so the destructor can stop it; its address comes
    // back on stdout.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=%1/test-bus.conf").arg(QStringLiteral(ZELM_TEST_DATA_DIR)),
                 QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(10000) || !readLine(m_bus, m_busAddress, 10000) || m_busAddress.isEmpty()) {
        error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    ::setenv("DISPLAY", qPrintable(QLatin1Char(':') + display), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", qPrintable(m_busAddress), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    // The environment is read only now, after the changes above, so the watcher inherits the new
    // bus address.
    return startWatcher(QProcessEnvironment::systemEnvironment(), error);
}

// Changes the bus address for the watcher alone, not for this process. Xvfb and the daemon are
// never started here, so the destructor skips them.
bool SniSession::attach(const QString &busAddress, QString &error)
{
    m_busAddress = busAddress;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return startWatcher(environment, error);
}

bool SniSession::startWatcher(const QProcessEnvironment &environment, QString &error)
{
    m_watcher.setProcessEnvironment(environment);
    // Errors go straight to the test's own stderr, while stdout stays ours for the "ready" and
    // "item" lines.
    m_watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_watcher.start(QStringLiteral(ZELM_FAKE_SNI_WATCHER), {});
    QString ready;
    // "ready" is printed once the watcher owns its bus name, so a tray item that registers after
    // this finds it.
    if (!m_watcher.waitForStarted(10000) || !readLine(m_watcher, ready, 10000) || ready != QLatin1String("ready")) {
        error = QStringLiteral("the fake StatusNotifierWatcher did not start");
        return false;
    }
    s_current = this;
    return true;
}

SniSession::~SniSession()
{
    // A later session may have taken over as current; leave that one in place.
    if (s_current == this)
        s_current = nullptr;
    // Connections are kept by name: without this, the next session's connectToBus would get the
    // old connection back and ignore its new address.
    QDBusConnection::disconnectFromBus(peerName);
    // Clients go before servers: the watcher first, then the bus it is connected to.
    for (QProcess *process : {&m_watcher, &m_bus, &m_xvfb}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
            process->waitForFinished(3000);
        }
    }
}

// Returns one registration per call, oldest first; those printed before the call are still in the
// buffer. "item :1.7" gives ":1.7".
std::optional<QString> SniSession::waitForItem(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // A tray icon living in this process can only register while its events are handled, so a
        // plain blocking wait could run to the deadline.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (m_watcher.canReadLine()) {
            const QString line = QString::fromUtf8(m_watcher.readLine()).trimmed();
            if (line.startsWith(QLatin1String("item ")))
                return line.mid(5);
        }
        m_watcher.waitForReadyRead(20);
    }
    return std::nullopt;
}

QDBusMessage SniSession::call(const QString &service, const QString &path, const QString &interface,
                              const QString &method, const QVariantList &arguments, int timeoutMs)
{
    QDBusConnection peer = QDBusConnection::connectToBus(m_busAddress, peerName);
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Sent asynchronously under a local event loop because the service may live in this very
    // thread: a blocking call would keep it from answering until the timeout.
    QDBusPendingCallWatcher watcher(peer.asyncCall(message, timeoutMs));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // A backstop one second after the D-Bus timeout, which normally ends the wait first. With the
    // loop as context, the timer cannot fire once the loop is gone.
    QTimer::singleShot(timeoutMs + 1000, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec();
    return watcher.reply();
}

QVariant SniSession::property(const QString &service, const QString &path, const QString &interface,
                              const QString &name)
{
    const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps the value in a D-Bus variant, which is unwrapped here; a failed call gives an
    // invalid QVariant instead.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

std::optional<SniSession::MenuNode> SniSession::layout(const QString &service, const QString &menuPath)
{
    // Asks for everything from the root item 0: depth -1 means all levels, and an empty name list
    // all properties. The reply holds a revision and then the tree.
    const QDBusMessage reply = call(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                    QStringLiteral("GetLayout"), {0, -1, QStringList()});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return std::nullopt;
    return readNode(reply.arguments().at(1).value<QDBusArgument>());
}

// Searches depth first, parents before their children, and never tests the root's own label.
// "&Quit" is found as "Quit". The result points into root, so root must outlive it.
const SniSession::MenuNode *SniSession::find(const MenuNode &root, const QString &label)
{
    for (const MenuNode &child : root.children) {
        if (QString(child.label()).remove(QLatin1Char('&')) == label)
            return &child;
        if (const MenuNode *found = find(child, label))
            return found;
    }
    return nullptr;
}

QStringList SniSession::lines(const MenuNode &root, int depth)
{
    QStringList out;
    for (const MenuNode &child : root.children) {
        // Skips the whole submenu of a hidden entry as well.
        if (!child.visible())
            continue;
        QString line(depth * 2, QLatin1Char(' '));
        if (child.isSeparator()) {
            out << line + QStringLiteral("—");
            continue;
        }
        line += QString(child.label()).remove(QLatin1Char('&'));
        if (!child.enabled())
            line += QStringLiteral(" (off)");
        out << line;
        // Each level indents by two spaces: a disabled "Pause" at depth 1 reads "  Pause (off)".
        out += lines(child, depth + 1);
    }
    return out;
}

QString SniSession::toolTipTitle(const QVariant &toolTip)
{
    const QDBusArgument argument = toolTip.value<QDBusArgument>();
    QString iconName;
    QString title;
    QString description;
    // The title comes after the icon name and pixmaps, so these have to be read even though they
    // are dropped.
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> description;
    argument.endStructure();
    return title;
}

bool SniSession::click(const QString &service, const QString &menuPath, int id)
{
    return event(service, menuPath, id, QStringLiteral("clicked"));
}

bool SniSession::event(const QString &service, const QString &menuPath, int id, const QString &eventId)
{
    // The types must match the method's signature: the event data is a variant, and 0u makes the
    // timestamp unsigned. True means the call was answered, not that the menu action had any
    // effect.
    const QDBusMessage reply = call(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                    QStringLiteral("Event"), {id, eventId, QVariant::fromValue(QDBusVariant(0)), 0u});
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace zelm::test
