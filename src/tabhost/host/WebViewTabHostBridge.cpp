/*
 * Receives notifications posted on the shared centre and turns them into calls on the tab host.
 * The constructor registers the handlers and the destructor removes them. A ready recording
 * channel is acted on inside the notification itself, while the other requests are copied and run
 * on a later turn of the event loop. Composer requests take a longer path, since they may carry a
 * session generation that has to match the host's current one before a tab is activated and the
 * composer opened.
 */
#include "tabhost/host/WebViewTabHostBridge.h"

#include "tabhost/host/WebViewTabHost.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/NotificationNames.h"

#include <QTimer>
#include <QUrl>

#include <limits>

namespace zelm::tabhost {

namespace {

const Logger bridgeLogger("webview-tab-host");

} // namespace

WebViewTabHostBridge::WebViewTabHostBridge(WebViewTabHost &host, NotificationCenter &center)
    : m_host(&host), m_center(&center)
{
    namespace Name = NotificationName;
    namespace Key = NotificationUserInfoKey;
    auto observe = [this](const QString &name, NotificationCenter::Handler handler) {
        // The returned id is the destructor's handle for removal, so an observer added without
        // going through this helper would outlive the bridge's clean-up.
        m_observers.push_back(m_center->addObserver(name, this, std::move(handler)));
    };
    // Handled at once: the observer already runs on the main thread.
    observe(recordingChannelReady, [this](const Notification &note) {
        callSafely(bridgeLogger, "recordingChannelReady", [&] {
            // The channel is dropped, not kept for later, while the application is inactive, so a
            // finished upload does not switch tabs behind another application.
            const auto channelId = stringValue(note.userInfo, channelIdKey);
            if (!channelId || !m_host || !m_host->appIsActive())
                return;
            const QString path = channelPath(*channelId);
            m_host->activate(WebViewTabHost::tabId(path), path);
        });
    });
    observe(Name::navigateInWebView, [this](const Notification &note) {
        const auto path = stringValue(note.userInfo, Key::path);
        if (!path)
            return;
        // The path is captured by value because the notification is gone by the time the work
        // runs.
        later([path = *path](WebViewTabHost &host) { host.activate(WebViewTabHost::tabId(path), path); });
    });
    observe(Name::webViewGoBack, [this](const Notification &) { later([](WebViewTabHost &host) { host.goBack(); }); });
    observe(Name::webViewGoForward,
            [this](const Notification &) { later([](WebViewTabHost &host) { host.goForward(); }); });
    observe(Name::webViewReload, [this](const Notification &) { later([](WebViewTabHost &host) { host.reload(); }); });
    observe(Name::openCommandPalette, [this](const Notification &note) {
        const auto query = stringValue(note.userInfo, Key::query);
        later([query](WebViewTabHost &host) { host.openCommandPalette(query); });
    });
    observe(Name::openComposerOverlay, [this](const Notification &note) {
        const QVariantMap userInfo = note.userInfo;
        // The whole user info is copied and the generation is compared only when the timer fires,
        // so a sign-out or account change between posting and handling is still noticed.
        QTimer::singleShot(0, this, guarded(bridgeLogger, "WebViewTabHostBridge::openComposerOverlay",
                                            [this, userInfo] { onComposerOverlay(userInfo); }));
    });
    observe(Name::openCreateTeam,
            [this](const Notification &) { later([](WebViewTabHost &host) { host.openCreateTeam(); }); });
}

WebViewTabHostBridge::~WebViewTabHostBridge()
{
    // The centre is held weakly: if it was destroyed first there is nothing left to unregister
    // from.
    if (m_center) {
        for (auto id : m_observers)
            m_center->removeObserver(id);
    }
}

QString WebViewTabHostBridge::channelPath(const QString &channelId)
{
    // An id of "a&b#c" becomes "/messages?channel=a%26b%23c". Percent-encoded output is pure
    // ASCII, so the Latin-1 conversion loses nothing.
    return QStringLiteral("/messages?channel=") + QString::fromLatin1(QUrl::toPercentEncoding(channelId));
}

std::optional<QString> WebViewTabHostBridge::stringValue(const QVariantMap &userInfo, const QString &key)
{
    const auto it = userInfo.constFind(key);
    // The type must be exactly QString. A number such as 42 yields nullopt where toString() alone
    // would give "42"; an empty string that is present comes back as an empty value, not nullopt.
    if (it == userInfo.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<quint64> WebViewTabHostBridge::generationValue(const QVariantMap &userInfo, const QString &key)
{
    const auto it = userInfo.constFind(key);
    if (it == userInfo.constEnd())
        return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong: {
        // An int of -1 maps to 18446744073709551615 instead of nullopt, because the caller reads
        // nullopt as "no generation given" and would skip its session check.
        const qlonglong value = it->toLongLong();
        // A negative generation names no session; it cannot match.
        return value < 0 ? std::optional<quint64>(std::numeric_limits<quint64>::max()) : quint64(value);
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return it->toULongLong();
    default:
        return std::nullopt;
    }
}

void WebViewTabHostBridge::later(std::function<void(WebViewTabHost &)> work)
{
    // Using the bridge as the timer's context cancels waiting work when the bridge is destroyed,
    // which keeps the captured this valid. The host is checked again when the work runs.
    QTimer::singleShot(0, this, guarded(bridgeLogger, "WebViewTabHostBridge::later", [this, work = std::move(work)] {
                           if (m_host)
                               work(*m_host);
                       }));
}

void WebViewTabHostBridge::onComposerOverlay(const QVariantMap &userInfo)
{
    if (!m_host)
        return;
    namespace Key = NotificationUserInfoKey;
    const auto generation = generationValue(userInfo, Key::webSessionGeneration);
    // A request without a generation passes unchecked. One with a generation needs a signed-in
    // session with the same number: 4 sent against a current 5 is dropped before any tab changes.
    if (generation && (!m_host->isSignedIn() || *generation != m_host->currentGeneration())) {
        bridgeLogger.notice(QStringLiteral("Composer notification dropped — session changed"));
        return;
    }
    // The tab is activated before the composer is requested, so that the overlay has a document to
    // open in. The generation goes along with the request for the host's own check.
    if (m_host->isMessaging())
        m_host->activate(QStringLiteral("desktop"), QStringLiteral("/messages"));
    else
        m_host->activate(QStringLiteral("home"), QStringLiteral("/"));
    m_host->openComposerOverlay(stringValue(userInfo, Key::view), stringValue(userInfo, Key::initialInput), generation);
}

} // namespace zelm::tabhost

#include "moc_WebViewTabHostBridge.cpp"
