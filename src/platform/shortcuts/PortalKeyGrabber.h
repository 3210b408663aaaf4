#pragma once

#include "core/TaskGuard.h"
#include "platform/shortcuts/KeyGrabber.h"
#include "platform/shortcuts/PortalShortcutList.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class OrgFreedesktopPortalGlobalShortcutsInterface;

namespace zelm::platform {

// Global shortcuts through the desktop portal's GlobalShortcuts, the way a
// Wayland desktop gives them: the app binds its combinations in a session of
// its own (the desktop may show the person a dialog to confirm or change
// them), and the portal says when one is pressed. A session binds once, so a
// combination not asked for yet opens a new session that binds them all.
// Results come later: grab answers pending until the desktop has answered,
// then bindingsChanged asks for the grabs again. A combination let go stays
// bound but no longer reports presses, so a key recorder that asks the grabs
// to step aside for a moment does not bring the dialog back.
class PortalKeyGrabber final : public KeyGrabber {
    Q_OBJECT
public:
    static constexpr int versionTimeoutMs = 1000;
    static constexpr const char *service = "org.freedesktop.portal.Desktop";
    static constexpr const char *path = "/org/freedesktop/portal/desktop";

    explicit PortalKeyGrabber(QDBusConnection connection, QObject *parent = nullptr);
    ~PortalKeyGrabber() override;

    // Whether the portal on `connection` offers GlobalShortcuts (reads its
    // version; the portal may be started for it). Blocks up to `timeoutMs`.
    static bool isOffered(const QDBusConnection &connection, int timeoutMs = versionTimeoutMs);
    // The combination as the freedesktop shortcuts format writes it
    // ("ALT+t", "CTRL+SHIFT+F12"); empty for a key without a name there.
    static QString preferredTrigger(const KeyChord &chord);

    bool isAvailable() const override { return m_available; }
    GrabResult grab(const KeyChord &chord) override { return grabFor(chord, {}); }
    GrabResult grabFor(const KeyChord &chord, const QString &purpose) override;
    void ungrab(const KeyChord &chord) override;
    void ungrabAll() override;
    // The desktop settles clashes in its own dialog.
    bool isTakenByOtherProgram(const KeyChord &) override { return false; }
    QString triggerDescription(const KeyChord &chord) const override;

private Q_SLOTS:
    // Activated(o session, s id, t timestamp, a{sv} options).
    void onActivated(const QDBusMessage &message);
    // ShortcutsChanged(o session, a(sa{sv}) shortcuts).
    void onShortcutsChanged(const QDBusMessage &message);

private:
    struct Wanted {
        KeyChord chord;
        QString id;
        QString description;
    };
    static QString keyOf(const Wanted &wanted);
    void scheduleBind();
    void bindIfNeeded();
    QCoro::Task<void> bind();
    // The Response of the request the call `send` makes (sent only once the
    // Response is subscribed); none when the call failed or the portal left.
    QCoro::Task<std::optional<std::pair<uint, QVariantMap>>> request(QString token,
                                                                     std::function<QDBusPendingCall()> send);
    void takeBound(const PortalShortcutList &shortcuts);
    void closeSession();

    QDBusConnection m_connection;
    std::unique_ptr<OrgFreedesktopPortalGlobalShortcutsInterface> m_portal;
    bool m_available = true;
    QList<Wanted> m_wanted;
    // What the last finished bind asked for ("id|key|modifiers"), and the
    // ids the desktop bound with its trigger text.
    QSet<QString> m_asked;
    QHash<QString, QString> m_bound;
    QString m_session;
    bool m_bindQueued = false;
    bool m_binding = false;
    int m_tokens = 0;
    TaskGuard m_guard;
};

} // namespace zelm::platform
