/*
 * Turns native actions into scripts that the tab's page runs, reaching the page through the host
 * interface. Plain requests are evaluated once and forgotten, while composer requests go through a
 * delivery that repeats on the scheduler until the page acknowledges it, its deadline passes, or
 * the session or page no longer fits. Visibility and window state are remembered as last sent, so
 * unchanged values are not sent again unless the memory is reset or the caller forces it.
 */
#include "webview/page/NativePageEvents.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "webview/page/PageScripts.h"
#include "webview/policy/PageEventScripts.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace zelm::webview {

namespace {
const Logger logger("webview-tab");
} // namespace

// One composer request with what it was started for. Timer and script callbacks hold it weakly, so
// dropping m_delivery also disarms callbacks still on their way.
struct NativePageEvents::Delivery {
    QString script;
    QUrl destination;
    std::uint64_t sessionGeneration = 0;
    MonotonicTime deadline;
    TimerId timer = 0;
    bool cancelled = false;
};

NativePageEvents::NativePageEvents(NativePageEventsHost &host, const WebAppOrigin &origin, Scheduler &scheduler)
    : m_host(host), m_origin(origin), m_scheduler(scheduler)
{
}

// The scheduled callbacks capture a bare `this`, so the timer has to be cancelled before the
// object goes.
NativePageEvents::~NativePageEvents()
{
    cancelDesktopComposerDelivery();
}

void NativePageEvents::cancelDesktopComposerDelivery()
{
    if (!m_delivery)
        return;
    // An attempt in progress holds its own strong reference, so releasing m_delivery alone would
    // not stop it; the flag does.
    m_delivery->cancelled = true;
    if (m_delivery->timer != 0)
        m_scheduler.cancel(std::exchange(m_delivery->timer, 0));
    m_delivery.reset();
}

void NativePageEvents::deliverDesktopComposer(const QString &detailJSON, const QString &eventName,
                                              const std::optional<QUrl> &destinationURL)
{
    // Comes before the destination check, so a request without a usable destination still ends the
    // previous delivery.
    cancelDesktopComposerDelivery();
    std::optional<QUrl> destination = destinationURL;
    if (!destination)
        destination = m_origin.urlForPath(m_host.tabPath());
    if (!destination || !destination->isValid())
        return;

    auto delivery = std::make_shared<Delivery>();
    delivery->script = acknowledgedEventScript(eventName, detailJSON);
    delivery->destination = *destination;
    delivery->sessionGeneration = m_host.webSessionGeneration();
    // Fixed once at the start; retries don't extend it. A delivery started at 5 s expires at 35 s:
    // an attempt at 34.95 s still runs, the next one at about 35.05 s gives up.
    delivery->deadline = m_scheduler.now() + deliveryDeadline;
    m_delivery = delivery;
    // The first attempt runs as its own turn, as a started task would.
    std::weak_ptr<Delivery> weak = delivery;
    delivery->timer = m_scheduler.schedule(Duration::zero(), [this, weak] {
        callSafely(logger, "page event delivery", [&] { attempt(weak); });
    });
}

void NativePageEvents::retryLater(const std::shared_ptr<Delivery> &delivery)
{
    std::weak_ptr<Delivery> weak = delivery;
    delivery->timer = m_scheduler.schedule(retryInterval, [this, weak] {
        callSafely(logger, "page event delivery", [&] { attempt(weak); });
    });
}

// Only this object holds a delivery, so a live weak pointer means `this` is
// alive too.
void NativePageEvents::attempt(const std::weak_ptr<Delivery> &weak)
{
    const std::shared_ptr<Delivery> delivery = weak.lock();
    if (!delivery || delivery->cancelled)
        return;
    // The timer has fired, so its id must not be cancelled later.
    delivery->timer = 0;
    if (m_scheduler.now() >= delivery->deadline) {
        logger.notice(QStringLiteral("Desktop composer request expired before listener became ready"));
        return;
    }
    // A sign-out or a new web session ends the delivery, so a request made in one session is not
    // sent into the next.
    if (!m_host.signedIn() || m_host.webSessionGeneration() != delivery->sessionGeneration)
        return;
    const std::optional<QUrl> url = m_host.hasWebView() ? m_host.pageUrl() : std::nullopt;
    // No document to receive the event yet: wait and look again, within the same deadline.
    if (!m_host.desktopDocumentCommitted() || !url || url->isEmpty()) {
        retryLater(delivery);
        return;
    }
    if (!m_origin.sameOriginAsWebApp(*url))
        return;
    // The script runs only on the page the request was meant for: path and comparable query must
    // both match.
    if (url->path() == delivery->destination.path()
        && WebAppOrigin::sameComparableQuery(*url, delivery->destination)) {
        // The next attempt is scheduled only from this answer, so two evaluations of one delivery
        // don't overlap. If the answer never comes, no retry follows. The weak pointer is checked
        // before `this` is used.
        m_host.evaluate(delivery->script, [this, weak](std::optional<QVariant> result) {
            callSafely(logger, "page event delivery", [&] {
                const std::shared_ptr<Delivery> current = weak.lock();
                if (!current || current->cancelled)
                    return;
                // Only a boolean true counts as acknowledged; a failed evaluation, false or a
                // value of another type leads to a retry.
                if (result && result->typeId() == QMetaType::Bool && result->toBool())
                    return; // acknowledged
                retryLater(current);
            });
        });
        return;
    }
    // The page is on the right origin but elsewhere. With destination /a and the page still on /b,
    // retrying makes sense only while a navigation to /a is under way; otherwise the delivery
    // stops. Only the path is compared here, the query once the page has arrived.
    const std::optional<QUrl> pending = m_host.desktopNavigationTarget();
    if (pending && pending->path() == delivery->destination.path())
        retryLater(delivery);
}

void NativePageEvents::newDesktopMessage()
{
    // The message belongs to the page now showing, so a navigation that would replace it is
    // dropped before its URL is read as the destination.
    m_host.cancelDesktopNavigation();
    std::optional<QUrl> destination = m_host.hasWebView() ? m_host.pageUrl() : std::nullopt;
    // An empty URL counts as none, which makes the delivery fall back to the tab's path.
    if (destination && destination->isEmpty())
        destination.reset();
    deliverDesktopComposer(QStringLiteral("{}"), QStringLiteral("zelm:new-desktop-message"), destination);
}

void NativePageEvents::openComposerOverlay(const std::optional<QString> &view,
                                           const std::optional<QString> &initialInput)
{
    // Absent and empty values are treated alike: their key is left out, so with neither given the
    // detail is "{}".
    QJsonObject detail;
    if (view && !view->isEmpty())
        detail.insert(QStringLiteral("view"), *view);
    if (initialInput && !initialInput->isEmpty())
        detail.insert(QStringLiteral("initialInput"), *initialInput);
    // Compact JSON escapes quotes and control characters; "<" and U+2028 are
    // valid in a script since ES2019, so the text is a safe literal.
    const QString json = QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
    if (m_host.usesDesktopShell()) {
        deliverDesktopComposer(json, QStringLiteral("open-composer-overlay"), std::nullopt);
        return;
    }
    // Outside the desktop shell the script is evaluated once, without retries, and an empty detail
    // is passed as an empty text instead of "{}".
    m_host.evaluate(composerOverlayScript(detail.isEmpty() ? QString() : json));
}

void NativePageEvents::openCommandPalette(const std::optional<QString> &query)
{
    m_host.evaluate(openSearchScript(query));
}

void NativePageEvents::setUiPref(const QString &key, bool value)
{
    m_host.evaluate(setUiPrefScript(key, value));
}

// The page gets both the chosen name and its resolved appearance: "system" under a dark
// application sends "system" with true, and the web view is set to dark as well.
void NativePageEvents::applyTheme(const QString &theme)
{
    bool dark = false;
    if (theme == u"dark")
        dark = true;
    else if (theme == u"light")
        dark = false;
    else
        dark = m_host.applicationAppearanceDark();
    m_host.setWebViewAppearanceDark(dark);
    m_host.evaluate(applyThemeScript(theme, dark));
}

void NativePageEvents::openCreateTeam()
{
    m_host.evaluate(openCreateTeamScript());
}

void NativePageEvents::toggleDesktopSidebar()
{
    m_host.evaluate(toggleDesktopSidebarScript());
}

void NativePageEvents::setDocumentHidden(bool hidden)
{
    // An unset memory equals neither true nor false, so the first call after a reset is sent, even
    // for false.
    if (m_lastPushedDocumentHidden == hidden)
        return;
    m_lastPushedDocumentHidden = hidden;
    m_host.evaluate(documentVisibilityScript(hidden));
}

void NativePageEvents::publishDesktopWindowState(bool force)
{
    if (!m_host.hasWebView())
        return;
    const std::optional<QUrl> url = m_host.pageUrl();
    // Window state goes to the web application's origin only. Returning here leaves the memory
    // untouched, so a state that was not sent is not taken for sent.
    if (!url || !m_origin.sameOriginAsWebApp(*url))
        return;
    const bool fullscreen = m_host.windowFullScreen().value_or(false);
    const QString detail = desktopWindowStateDetail(m_host.canGoBack(), m_host.canGoForward(), fullscreen);
    // Compares the whole detail text, so a change in any one of the three flags sends it again. A
    // forced call skips the comparison but still updates the memory.
    if (!force && m_lastDesktopWindowState == detail)
        return;
    m_lastDesktopWindowState = detail;
    m_host.evaluate(desktopWindowStateScript(detail));
}

} // namespace zelm::webview
