/*
 * Plays the part of a screen reader on the AT-SPI accessibility bus. The constructor asks the
 * session bus for that bus's address, connects, and registers for state changes; a step that fails
 * leaves its reason in m_error. Each event becomes a shared record in m_heard, whose role, name
 * and children are filled in by asynchronous replies, and spoken() and focused() read only records
 * marked answered. tree() instead walks the accessible objects on request. The application under
 * test may answer from this same thread, so queries to it must let the event loop run and never
 * block.
 */
#include "ScreenReaderListener.h"

#include "Wait.h"

#include "design/AccessibleAnnouncer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QWidget>

#include <memory>

namespace zelm::test {

namespace {

// Qt keeps one connection per name, so two listeners alive together would share it.
const QString connectionName = QStringLiteral("zelm-screen-reader");

// Returns an empty string and fills in the error if the call fails. Blocking is possible here
// because the service asked is not the application under test.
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

// QDBusConnection has no default constructor, so m_bus starts under a name that nothing here
// connects. isConnected() is then false, which the destructor and tree() rely on after an early
// return.
ScreenReaderListener::ScreenReaderListener(bool focus) : m_bus(QStringLiteral("disconnected"))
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
    QStringList events{QStringLiteral("Object:StateChanged:showing")};
    if (focus)
        events << QStringLiteral("Object:StateChanged:focused");
    // Registration comes after the signal is connected, so no event it brings can slip by before
    // the slot is in place. A refusal is noted in m_error but does not stop the remaining
    // registrations.
    for (const QString &event : events) {
        QDBusMessage registration = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        registration << event << QStringList() << QString();
        const QDBusMessage answer = m_bus.call(registration);
        if (answer.type() == QDBusMessage::ErrorMessage)
            m_error = QStringLiteral("the registry refused the listener: ") + answer.errorMessage();
    }
}

ScreenReaderListener::~ScreenReaderListener()
{
    if (m_bus.isConnected())
        QDBusConnection::disconnectFromBus(connectionName);
}

// Includes records still waiting for replies; their answered is false and their role may still be
// "?".
std::vector<ScreenReaderListener::Heard> ScreenReaderListener::heard() const
{
    std::vector<Heard> out;
    for (const auto &h : m_heard)
        out.push_back(*h);
    return out;
}

QStringList ScreenReaderListener::spoken() const
{
    QStringList out;
    // An unanswered record is skipped because its role or name may not have arrived. Callers
    // therefore have to pump the event loop before they expect an announcement here.
    for (const auto &h : m_heard)
        if (h->answered && h->state == QLatin1String("showing")
            && (h->role == QLatin1String("notification") || h->role == QLatin1String("alert")))
            out << h->name;
    return out;
}

std::vector<ScreenReaderListener::Heard> ScreenReaderListener::focused() const
{
    std::vector<Heard> out;
    for (const auto &h : m_heard)
        if (h->answered && h->state == QLatin1String("focused"))
            out.push_back(*h);
    return out;
}

// Proves the whole path from announcer to bus to listener by repeating a probe until it comes
// back. An announcement made before the path is ready can be lost, so a single one would not do.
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
            // The timer is invalid on the first pass, so the first probe goes out at once and
            // later ones at least 100 ms apart, at most about 200 in the 20 seconds.
            if (!since.isValid() || since.elapsed() >= 100) {
                probe.announce(said);
                since.start();
            }
            return spoken().contains(said);
        },
        std::chrono::seconds(20));
    // Drops the probe's records so they do not mix with what the test announces.
    clear();
    return heard;
}

QDBusMessage ScreenReaderListener::call(const QString &service, const QString &path, const QString &interface,
                                        const QString &method, const QVariantList &args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    // Asked without blocking: the application answers from this thread.
    QDBusPendingCallWatcher watch(m_bus.asyncCall(message, 10'000));
    // The call itself times out after 10 seconds with an error reply, so the 15 seconds are a
    // second line of defence. Either way the caller gets a message and has to check its type.
    if (!pumpUntil([&] { return watch.isFinished(); }, std::chrono::seconds(15)))
        return QDBusMessage::createError(QStringLiteral("org.zelm.Test.Timeout"), QStringLiteral("no answer"));
    return watch.reply();
}

// No value means the call failed, which differs from a property that is present but empty.
std::optional<QVariant> ScreenReaderListener::property(const QString &service, const QString &path,
                                                       const QString &interface, const QString &name)
{
    const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Properties.Get wraps its result in a D-Bus variant, hence the two steps to reach the value.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Nodes come in depth-first order, each parent before its children. Empty without a connection.
std::vector<ScreenReaderListener::Node> ScreenReaderListener::tree()
{
    std::vector<Node> out;
    if (!m_bus.isConnected())
        return out;
    walk(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"), 0, out);
    return out;
}

void ScreenReaderListener::walk(const QString &service, const QString &path, int depth, std::vector<Node> &out)
{
    // Bounded: a tree that loops or never ends fails the test, not the run.
    constexpr int maxDepth = 40;
    constexpr std::size_t maxNodes = 5000;
    // Checked on entry, before a node is added, so the list never exceeds 5000. A node below depth
    // 40 is left out with everything under it.
    if (depth > maxDepth || out.size() >= maxNodes)
        return;
    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    // The registry's root stands for the desktop: only its children count.
    if (depth > 0) {
        // A query that fails leaves its field at the default; the node is still listed and its
        // children are still asked for.
        Node node;
        node.service = service;
        node.path = path;
        const QDBusMessage role = call(service, path, accessible, QStringLiteral("GetRoleName"));
        if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
            node.role = role.arguments().first().toString();
        node.name = property(service, path, accessible, QStringLiteral("Name")).value_or(QVariant()).toString();
        node.description =
            property(service, path, accessible, QStringLiteral("Description")).value_or(QVariant()).toString();
        const QDBusMessage state = call(service, path, accessible, QStringLiteral("GetState"));
        if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
            const QDBusArgument words = state.arguments().first().value<QDBusArgument>();
            words.beginArray();
            // The states arrive as 32-bit words, lowest first: bit 1 of word 1 becomes bit 33 of
            // node.states. Words past the second are read to advance the array but not stored.
            for (int word = 0; !words.atEnd(); ++word) {
                uint bits = 0;
                words >> bits;
                // The cast comes before the shift, since shifting a 32-bit value by 32 is
                // undefined.
                if (word < 2)
                    node.states |= std::uint64_t(bits) << (32 * word);
            }
            words.endArray();
        }
        out.push_back(node);
    }
    const QDBusMessage children = call(service, path, accessible, QStringLiteral("GetChildren"));
    if (children.type() != QDBusMessage::ReplyMessage || children.arguments().isEmpty())
        return;
    // The list is decoded completely before the recursion, which makes further calls and pumps the
    // event loop.
    std::vector<std::pair<QString, QString>> refs;
    const QDBusArgument list = children.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        list.beginStructure();
        list >> childService >> childPath;
        list.endStructure();
        refs.emplace_back(childService, childPath.path());
    }
    list.endArray();
    // The null path is AT-SPI's way to say "no object", so there is nothing to query.
    for (const auto &[childService, childPath] : refs)
        if (childPath != QLatin1String("/org/a11y/atspi/null"))
            walk(childService, childPath, depth + 1, out);
}

void ScreenReaderListener::stateChanged(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    // The second argument is 1 when a state is gained and 0 when it is lost: ("showing", 1) goes
    // on, ("showing", 0) is dropped.
    if (args.size() < 2 || args[1].toInt() != 1)
        return;
    const QString state = args[0].toString();
    // Listeners in other processes can make applications send further states, so the filter is
    // needed despite the registration.
    if (state != QLatin1String("showing") && state != QLatin1String("focused"))
        return;
    // Asked back without blocking: the application answers from this thread.
    const QString sender = message.service();
    const QString path = message.path();
    // Kept in the order shown (a clear() drops it), filled in as the
    // answers come.
    auto heard = std::make_shared<Heard>();
    // The reply handlers share ownership of the record, so one that arrives after a clear() writes
    // to a live object that is simply no longer listed.
    heard->state = state;
    heard->role = QStringLiteral("?");
    heard->service = sender;
    heard->path = path;
    m_heard.push_back(heard);
    // One count for each query below: role, name and list of children. They may finish in any
    // order, and the last sets answered.
    auto pending = std::make_shared<int>(3);
    const auto done = [heard, pending] {
        if (--*pending == 0)
            heard->answered = true;
    };
    // The handler outlives this function, so it copies read and done. done() runs after a failed
    // reply too; otherwise one error would leave the record unanswered for good.
    const auto ask = [&](const QString &interface, const QString &method, const QVariantList &args,
                         std::function<void(const QDBusMessage &)> read) {
        QDBusMessage call = QDBusMessage::createMethodCall(sender, path, interface, method);
        call.setArguments(args);
        auto *watch = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(watch, &QDBusPendingCallWatcher::finished, this, [read, done](QDBusPendingCallWatcher *w) {
            read(w->reply());
            w->deleteLater();
            done();
        });
    };
    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    ask(accessible, QStringLiteral("GetRoleName"), {}, [heard](const QDBusMessage &reply) {
        // "(gone)" marks an object that could not be asked, as opposed to "?" for no reply yet.
        // Neither counts as spoken.
        heard->role = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                          ? reply.arguments().first().toString()
                          : QStringLiteral("(gone)");
    });
    ask(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        {accessible, QStringLiteral("Name")}, [heard](const QDBusMessage &reply) {
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                heard->name = reply.arguments().first().value<QDBusVariant>().variant().toString();
        });
    // The children's names, read back through the children's own paths.
    ask(accessible, QStringLiteral("GetChildren"), {}, [this, heard](const QDBusMessage &reply) {
        // The names requested below are not part of the count of three, so answered can be true
        // while children is still filling. A test that needs them has to wait for them separately.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath child;
            list.beginStructure();
            list >> service >> child;
            list.endStructure();
            QDBusMessage name = QDBusMessage::createMethodCall(
                service, child.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            name << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
            // Answered by another turn of the loop; read synchronously here
            // would wait on this very thread.
            auto *watch = new QDBusPendingCallWatcher(m_bus.asyncCall(name), this);
            connect(watch, &QDBusPendingCallWatcher::finished, this, [heard](QDBusPendingCallWatcher *w) {
                // Names are appended as the answers come in, and failed ones are skipped, so
                // neither the order nor the length has to match the child list.
                const QDBusMessage answer = w->reply();
                if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
                    heard->children << answer.arguments().first().value<QDBusVariant>().variant().toString();
                w->deleteLater();
            });
        }
        list.endArray();
    });
}

} // namespace zelm::test

#include "moc_ScreenReaderListener.cpp"
