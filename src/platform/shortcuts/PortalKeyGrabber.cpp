/*
 * Grabs shortcuts through the desktop portal over D-Bus, where the answer comes later than the
 * request. grabFor() notes the wish in m_wanted and queues a bind; bind() opens a portal session,
 * submits the whole list and stores the outcome in m_bound, while m_asked remembers what was put
 * to the desktop. It ends with bindingsChanged, after which a repeated grabFor() gets its settled
 * answer at once. Presses arrive as Activated signals and are matched by shortcut id to the stored
 * combination.
 */
#include "platform/shortcuts/PortalKeyGrabber.h"

#include "PortalGlobalShortcutsInterface.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "platform/portal/PortalRequestWatch.h"
#include "platform/shortcuts/KeyCodes.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaObject>
#include <QStringList>

#include <algorithm>

namespace zelm::platform {

namespace {

const Logger logger("shortcuts");

const QString globalShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The keysym names of the freedesktop shortcuts format for the keys we store.
QString keysymName(std::uint32_t keysym)
{
    // For digits and small letters the keysym equals the character code, so 0x61 becomes "a"
    // directly.
    if ((keysym >= 0x30 && keysym <= 0x39) || (keysym >= 0x61 && keysym <= 0x7a))
        return QString(QChar(char16_t(keysym)));
    // The function keys are consecutive: 0xffc2 - 0xffbe + 1 is 5, which gives F5.
    if (keysym >= 0xffbe && keysym <= 0xffc9)
        return QStringLiteral("F%1").arg(keysym - 0xffbe + 1);
    switch (keysym) {
    case 0x20: return QStringLiteral("space");
    case 0x27: return QStringLiteral("apostrophe");
    case 0x2c: return QStringLiteral("comma");
    case 0x2d: return QStringLiteral("minus");
    case 0x2e: return QStringLiteral("period");
    case 0x2f: return QStringLiteral("slash");
    case 0x3b: return QStringLiteral("semicolon");
    case 0x3d: return QStringLiteral("equal");
    case 0x5b: return QStringLiteral("bracketleft");
    case 0x5c: return QStringLiteral("backslash");
    case 0x5d: return QStringLiteral("bracketright");
    case 0x60: return QStringLiteral("grave");
    case 0xff08: return QStringLiteral("BackSpace");
    case 0xff09: return QStringLiteral("Tab");
    case 0xff0d: return QStringLiteral("Return");
    case 0xff1b: return QStringLiteral("Escape");
    case 0xff50: return QStringLiteral("Home");
    case 0xff51: return QStringLiteral("Left");
    case 0xff52: return QStringLiteral("Up");
    case 0xff53: return QStringLiteral("Right");
    case 0xff54: return QStringLiteral("Down");
    case 0xff55: return QStringLiteral("Page_Up");
    case 0xff56: return QStringLiteral("Page_Down");
    case 0xff57: return QStringLiteral("End");
    case 0xff8d: return QStringLiteral("KP_Enter");
    case 0xffff: return QStringLiteral("Delete");
    default: break;
    }
    // Empty means the key has no name here. That includes keysym 0 for an unknown key code, and
    // grabFor() then answers unsupported.
    return {};
}

// An id the portal keeps across sessions: from what the shortcut does when
// that is known ("search-zelm"), else from the combination.
QString shortcutId(const KeyChord &chord, const QString &purpose)
{
    QString id;
    for (const QChar c : purpose.toLower()) {
        if (c.isLetterOrNumber() && c.unicode() < 0x80)
            id += c;
        else if (!id.isEmpty() && !id.endsWith(u'-'))
            id += u'-';
    }
    while (id.endsWith(u'-'))
        id.chop(1);
    // Also reached when the purpose has no ASCII letters or digits at all. Ctrl+Space, with key
    // code 49 and modifiers 0x100000, becomes "key-49-100000".
    if (id.isEmpty())
        id = QStringLiteral("key-%1-%2").arg(chord.keyCode).arg(chord.modifiers, 0, 16);
    return id;
}

// The a(sa{sv}) list inside a results map (a QDBusArgument until read).
PortalShortcutList shortcutsIn(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<PortalShortcutList>(value.value<QDBusArgument>());
    return value.value<PortalShortcutList>();
}

} // namespace

PortalKeyGrabber::PortalKeyGrabber(QDBusConnection connection, QObject *parent)
    : KeyGrabber(parent), m_connection(std::move(connection))
{
    // Both types must be known to Qt D-Bus before a shortcut list is sent or read, so they are
    // registered ahead of the first call.
    qDBusRegisterMetaType<QPair<QString, QVariantMap>>();
    qDBusRegisterMetaType<PortalShortcutList>();
    m_portal = std::make_unique<OrgFreedesktopPortalGlobalShortcutsInterface>(
        QString::fromLatin1(service), QString::fromLatin1(path), m_connection);
    // Subscribed at once (not when first connected to the proxy), so no press
    // after the first bind is missed.
    m_connection.connect(QString::fromLatin1(service), QString::fromLatin1(path), globalShortcutsInterface,
                         QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
    m_connection.connect(QString::fromLatin1(service), QString::fromLatin1(path), globalShortcutsInterface,
                         QStringLiteral("ShortcutsChanged"), this, SLOT(onShortcutsChanged(QDBusMessage)));
}

PortalKeyGrabber::~PortalKeyGrabber()
{
    // Without this the portal session would stay open for as long as the bus connection lives.
    closeSession();
}

bool PortalKeyGrabber::isOffered(const QDBusConnection &connection, int timeoutMs)
{
    if (!connection.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << globalShortcutsInterface << QStringLiteral("version");
    // This blocks the calling thread until the reply or the timeout. A desktop without the
    // interface answers with an error, and a timeout gives one too, so both count as not offered.
    const QDBusMessage reply = connection.call(get, QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

// Builds the trigger text proposed to the desktop: key code 49 with command and shift gives
// "CTRL+SHIFT+space". The result is empty when the key has no name, whatever the modifiers. Bits
// other than the four tested below add nothing to the text.
QString PortalKeyGrabber::preferredTrigger(const KeyChord &chord)
{
    const QString key = keysymName(x11KeysymForKeyCode(chord.keyCode));
    if (key.isEmpty())
        return {};
    QStringList parts;
    if (chord.modifiers & ModifierFlag::command)
        parts << QStringLiteral("CTRL");
    if (chord.modifiers & ModifierFlag::option)
        parts << QStringLiteral("ALT");
    if (chord.modifiers & ModifierFlag::shift)
        parts << QStringLiteral("SHIFT");
    if (chord.modifiers & ModifierFlag::control)
        parts << QStringLiteral("LOGO");
    parts << key;
    return parts.join(u'+');
}

// Identifies one request by id and combination, such as "search-zelm|49|1048576". Giving the same
// purpose another key changes this text, so bindIfNeeded() sees it as not asked yet.
QString PortalKeyGrabber::keyOf(const Wanted &wanted)
{
    return QStringLiteral("%1|%2|%3").arg(wanted.id).arg(wanted.chord.keyCode).arg(wanted.chord.modifiers);
}

GrabResult PortalKeyGrabber::grabFor(const KeyChord &chord, const QString &purpose)
{
    if (!m_available)
        return GrabResult::unavailable;
    if (preferredTrigger(chord).isEmpty())
        return GrabResult::unsupported;
    const Wanted wanted{chord, shortcutId(chord, purpose), purpose.isEmpty() ? preferredTrigger(chord) : purpose};
    // Removing by combination and by id keeps both unique in m_wanted. Moving a purpose to a new
    // key replaces its old entry, and onActivated() can stop at the first id that matches.
    m_wanted.removeIf([&](const Wanted &w) { return w.chord == chord || w.id == wanted.id; });
    m_wanted.append(wanted);
    // Already put to the desktop, so the last outcome is the answer. A refused combination is not
    // asked for again here, which keeps repeated grabs after bindingsChanged from opening the
    // dialog over and over.
    if (m_asked.contains(keyOf(wanted)))
        return m_bound.contains(wanted.id) ? GrabResult::grabbed : GrabResult::refused;
    scheduleBind();
    return GrabResult::pending;
}

void PortalKeyGrabber::ungrab(const KeyChord &chord)
{
    // Only the wish is dropped; the portal session and the records of the last bind stay. A press
    // of this combination then finds no entry in onActivated() and is ignored, and grabbing it
    // again with the same purpose needs no new dialog.
    m_wanted.removeIf([&](const Wanted &w) { return w.chord == chord; });
}

void PortalKeyGrabber::ungrabAll()
{
    m_wanted.clear();
}

QString PortalKeyGrabber::triggerDescription(const KeyChord &chord) const
{
    for (const Wanted &wanted : m_wanted) {
        // A combination that is wanted but not bound gives an empty string, the same as an unknown
        // one.
        if (wanted.chord == chord)
            return m_bound.value(wanted.id);
    }
    return {};
}

void PortalKeyGrabber::scheduleBind()
{
    // Sets the flag and reads its old value in one step, so ten grabs in a row queue one call.
    // bindIfNeeded() clears it.
    if (std::exchange(m_bindQueued, true))
        return;
    // Once the caller has asked for all it wants: one session binds them all.
    QMetaObject::invokeMethod(this, guarded(logger, "PortalKeyGrabber.bind", [this] { bindIfNeeded(); }),
                              Qt::QueuedConnection);
}

void PortalKeyGrabber::bindIfNeeded()
{
    m_bindQueued = false;
    // One bind runs at a time. A call turned away here because of m_binding is not lost, since
    // bind() calls this method again at its end.
    if (m_binding || !m_available)
        return;
    // An empty m_wanted gives false, so no session is opened for nothing. One entry not asked
    // before is enough to bind the full list again.
    const bool needed =
        std::any_of(m_wanted.cbegin(), m_wanted.cend(), [this](const Wanted &w) { return !m_asked.contains(keyOf(w)); });
    if (needed)
        detach(bind(), logger, "PortalKeyGrabber::bind");
}

// Sends one portal call and waits for its answer. The token must be the same one that send puts in
// the call's handle_token, as that is how the answer is found. No value means the call itself was
// refused; otherwise the pair holds the response code, 0 for success, and the results.
QCoro::Task<std::optional<std::pair<uint, QVariantMap>>>
PortalKeyGrabber::request(QString token, std::function<QDBusPendingCall()> send)
{
    const TaskLife life = m_guard.life();
    auto asking = awaitPortalRequest(m_connection, QString::fromLatin1(service), token, std::move(send), life.token());
    const PortalAnswer answer = co_await asking;
    // Checked after each wait and before members are used, because the grabber may have been
    // destroyed meanwhile.
    life.check();
    if (!answer.refusal.isEmpty()) {
        logger.notice(QStringLiteral("The desktop portal refused a global shortcuts call (%1)").arg(answer.refusal));
        co_return std::nullopt;
    }
    co_return std::make_pair(answer.response, answer.results);
}

QCoro::Task<void> PortalKeyGrabber::bind()
{
    const TaskLife life = m_guard.life();
    // Set before the first wait, so that a queued bindIfNeeded() cannot start a second bind beside
    // this one.
    m_binding = true;
    // A copy, because m_wanted may change during the waits below. m_asked must later record
    // exactly what was sent, or a newer wish would be taken for one already answered.
    const QList<Wanted> asking = m_wanted;
    // Each bind works on a new session. Closing the old one also empties m_session, so presses are
    // ignored until the new handle is known.
    closeSession();

    // The counter goes up once per bind and the other tokens of this run reuse it: at 3 they are
    // zelm_shortcuts_3, zelm_create_3 and zelm_bind_3.
    const QString sessionToken = QStringLiteral("zelm_shortcuts_%1").arg(++m_tokens);
    const QString createToken = QStringLiteral("zelm_create_%1").arg(m_tokens);
    QVariantMap createOptions;
    createOptions.insert(QStringLiteral("handle_token"), createToken);
    createOptions.insert(QStringLiteral("session_handle_token"), sessionToken);
    auto creatingRequest =
        request(createToken, [this, createOptions] { return m_portal->CreateSession(createOptions); });
    auto created = co_await creatingRequest;
    life.check();

    QString session;
    if (created && created->first == 0) {
        const QVariant handle = created->second.value(QStringLiteral("session_handle"));
        // The handle is accepted as a D-Bus object path or as a plain string.
        session = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
    }
    if (session.isEmpty()) {
        // No session, no global shortcuts here: the app falls back to its own windows.
        logger.warning(QStringLiteral("The desktop portal gave no global shortcuts session; shortcuts work inside "
                                      "Zelm's windows only"));
        // Both flags change before the signal, since a directly connected slot may call grabFor()
        // at once and must then get unavailable.
        m_available = false;
        m_binding = false;
        Q_EMIT bindingsChanged();
        co_return;
    }
    // Stored before binding, so that signals for this session are recognised and closeSession()
    // can end it even if the bind fails.
    m_session = session;

    PortalShortcutList shortcuts;
    for (const Wanted &wanted : asking) {
        QVariantMap properties;
        properties.insert(QStringLiteral("description"), wanted.description);
        properties.insert(QStringLiteral("preferred_trigger"), preferredTrigger(wanted.chord));
        shortcuts.append({wanted.id, properties});
    }
    const QString bindToken = QStringLiteral("zelm_bind_%1").arg(m_tokens);
    QVariantMap bindOptions;
    bindOptions.insert(QStringLiteral("handle_token"), bindToken);
    auto bindingRequest = request(bindToken, [this, session, shortcuts, bindOptions] {
        return m_portal->BindShortcuts(QDBusObjectPath(session), shortcuts, QString(), bindOptions);
    });
    auto bound = co_await bindingRequest;
    life.check();

    // Old bindings belonged to the closed session. If the answer below is a failure, the set stays
    // empty and grabFor() reports refused.
    m_bound.clear();
    if (bound && bound->first == 0) {
        if (bound->second.contains(QStringLiteral("shortcuts"))) {
            takeBound(shortcutsIn(bound->second.value(QStringLiteral("shortcuts"))));
        } else {
            // An answer without the list: ask the session what it holds.
            const QString listToken = QStringLiteral("zelm_list_%1").arg(m_tokens);
            QVariantMap listOptions;
            listOptions.insert(QStringLiteral("handle_token"), listToken);
            auto listingRequest = request(listToken, [this, session, listOptions] {
                return m_portal->ListShortcuts(QDBusObjectPath(session), listOptions);
            });
            auto listed = co_await listingRequest;
            life.check();
            if (listed && listed->first == 0)
                takeBound(shortcutsIn(listed->second.value(QStringLiteral("shortcuts"))));
        }
    } else if (bound && bound->first == 1) {
        logger.info(QStringLiteral("Global shortcuts were not confirmed in the desktop's dialog"));
    } else {
        logger.warning(QStringLiteral("The desktop portal did not bind the global shortcuts"));
    }
    // Filled after a refusal as well, so these combinations count as answered and do not start
    // another bind by themselves.
    m_asked.clear();
    for (const Wanted &wanted : asking)
        m_asked.insert(keyOf(wanted));
    logger.info(QStringLiteral("Desktop portal bound %1 of %2 global shortcuts").arg(m_bound.size()).arg(asking.size()));
    // Cleared before the signal, so that grabs made by its receivers can queue a new bind.
    m_binding = false;
    Q_EMIT bindingsChanged();
    // Asked for more while this one ran.
    bindIfNeeded();
}

void PortalKeyGrabber::takeBound(const PortalShortcutList &shortcuts)
{
    // The list replaces the earlier one as a whole, so shortcuts the desktop dropped disappear. An
    // id without a description is kept with an empty text and still counts as bound.
    m_bound.clear();
    for (const auto &[id, properties] : shortcuts)
        m_bound.insert(id, properties.value(QStringLiteral("trigger_description")).toString());
}

void PortalKeyGrabber::closeSession()
{
    if (m_session.isEmpty())
        return;
    QDBusMessage close = QDBusMessage::createMethodCall(QString::fromLatin1(service), m_session,
                                                        QStringLiteral("org.freedesktop.portal.Session"),
                                                        QStringLiteral("Close"));
    // Sent without waiting for a reply, so the destructor does not block. The handle is forgotten
    // at once, which makes a second call do nothing.
    m_connection.asyncCall(close);
    m_session.clear();
}

void PortalKeyGrabber::onActivated(const QDBusMessage &message)
{
    callSafely(logger, "PortalKeyGrabber::onActivated", [&] {
        const QVariantList arguments = message.arguments();
        if (arguments.size() < 2)
            return;
        const QString session = arguments.at(0).value<QDBusObjectPath>().path();
        const QString id = arguments.at(1).toString();
        // Signals from an earlier session, or for an id the desktop no longer binds, are dropped
        // here.
        if (session.isEmpty() || session != m_session || !m_bound.contains(id))
            return;
        for (const Wanted &wanted : std::as_const(m_wanted)) {
            if (wanted.id == id) {
                // Reports the combination as it was stored, even if the desktop bound another
                // trigger, and always as a first press rather than a repeat.
                Q_EMIT pressed(wanted.chord, false);
                return;
            }
        }
    });
}

void PortalKeyGrabber::onShortcutsChanged(const QDBusMessage &message)
{
    callSafely(logger, "PortalKeyGrabber::onShortcutsChanged", [&] {
        const QVariantList arguments = message.arguments();
        // The empty check matters while no session is open: a malformed handle also reads as an
        // empty path and would equal m_session.
        if (arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != m_session || m_session.isEmpty())
            return;
        // The person changed them in the desktop's settings.
        takeBound(shortcutsIn(arguments.at(1)));
        // m_asked is left alone, so repeated grabs are answered from the new m_bound without
        // another bind.
        Q_EMIT bindingsChanged();
    });
}

} // namespace zelm::platform

#include "moc_PortalKeyGrabber.cpp"
