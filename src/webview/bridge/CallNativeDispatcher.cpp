/*
 * Checks messages from the page and turns their "action" into calls on the tab's context.
 * receive() filters by handler, origin, size and shape, then passes the body to the desktop branch
 * or the general one. General actions mostly run on a later turn of the event loop, and what that
 * branch does not settle is answered through the permissions reply. Two desktop reports are
 * confirmed by reading the document ID back from the page, and after that wait the generations
 * taken at the start are compared again. Refused messages are recorded through `m_refusals`, which
 * calls writeRefusal().
 */
#include "webview/bridge/CallNativeDispatcher.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/Safely.h"
#include "core/Worker.h"
#include "core/NotificationNames.h"
#include "webview/policy/NavigationPolicy.h"
#include "webview/policy/ScriptEscaping.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace zelm::webview {
namespace {

const Logger logger("webview-tab");

// These serve both as the key a refusal is counted under and as the switch in writeRefusal(),
// where a kind that is neither of the first two is written as invalid.
const QString foreignFrameKind = QStringLiteral("foreignFrame");
const QString oversizedKind = QStringLiteral("oversized");
const QString invalidKind = QStringLiteral("invalid");

// Titles that name no particular page; applyTitleUpdate() ignores them.
const QString generic[] = {QStringLiteral("Zelm Assistant"), QStringLiteral("Zelm"), QStringLiteral("Assistant")};

// Tells a missing key from an empty value, which `body.value()` would both return as an empty
// string.
std::optional<QString> field(const BridgeBody &body, const char *key)
{
    const auto it = body.constFind(QLatin1String(key));
    if (it == body.constEnd())
        return std::nullopt;
    return *it;
}

// Missing, empty and malformed text all give none. A relative address still passes, and
// downloadFile resolves it against the frame's URL.
std::optional<QUrl> parsedUrl(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

// The canonical 8-4-4-4-12 form only (no braces): the ID goes into a script.
bool isUuidText(const QString &text)
{
    // `\z` matches only at the very end, whereas `$` would also accept a trailing newline.
    static const QRegularExpression form(QStringLiteral(
        "\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return form.match(text).hasMatch();
}

std::optional<QUuid> uuidField(const BridgeBody &body, const char *key)
{
    const auto text = field(body, key);
    if (!text || !isUuidText(*text))
        return std::nullopt;
    return QUuid::fromString(*text);
}

// What a log may say of an address the bridge would not download: its
// scheme, never the rest (it can carry tokens or local paths).
QString refusedDownloadAddress(const std::optional<QUrl> &url)
{
    if (!url)
        return QStringLiteral("no address");
    if (url->scheme().isEmpty())
        return QStringLiteral("no scheme");
    // The page chooses the scheme, so its length in the log is capped at 16 characters.
    return QStringLiteral("scheme %1").arg(url->scheme().left(16).toLower());
}

} // namespace

std::optional<CardPresence> CardPresence::fromBody(const BridgeBody &body, qint64 documentGeneration)
{
    const auto call = uuidField(body, "callId");
    const auto document = uuidField(body, "documentID");
    // The lease is named "presenceId" or, by the call's own pages, "presenceID".
    auto lease = uuidField(body, "presenceId");
    // The second spelling is tried only when the first key is absent; a malformed "presenceId"
    // refuses the report even if "presenceID" is good.
    if (!lease && !body.contains(QStringLiteral("presenceId")))
        lease = uuidField(body, "presenceID");
    const auto present = field(body, "present");
    if (!call || !document || !lease || !present)
        return std::nullopt;
    // The flag is only validated here and is not part of the result, so the caller reads it from
    // the body again.
    if (*present != QStringLiteral("true") && *present != QStringLiteral("false"))
        return std::nullopt;
    return CardPresence{*call, *document, *lease, documentGeneration};
}

// The context and the notification centre are held by reference and must outlive this object.
CallNativeDispatcher::CallNativeDispatcher(CallNativeContext &context, WebAppOrigin origin,
                                           NotificationCenter &notifications, Scheduler &scheduler,
                                           LogCollector collectLogs, QObject *parent)
    : QObject(parent), m_context(context), m_origin(std::move(origin)), m_notifications(notifications),
      m_collectLogs(std::move(collectLogs)),
      m_refusals(scheduler, refusalRecordInterval,
                 [this](const QString &kind, qint64 suppressed) { writeRefusal(kind, suppressed); })
{
}

void CallNativeDispatcher::writeRefusal(const QString &kind, qint64 suppressed)
{
    // Sizes and counts only: nothing of the message itself is recorded.
    AppLogMetadata metadata;
    if (suppressed > 0)
        metadata.insert(QStringLiteral("suppressed"), QString::number(suppressed));
    if (kind == foreignFrameKind) {
        QString line = QStringLiteral("Dropping callNative from non-Zelm frame");
        if (suppressed > 0)
            line += QStringLiteral(" (%1 more since the last record)").arg(suppressed);
        logger.notice(line);
    } else if (kind == oversizedKind) {
        // The length describes one message, so it is left out when the record also stands for
        // suppressed ones.
        if (suppressed == 0)
            metadata.insert(QStringLiteral("length"), QString::number(m_lastOversizedLength));
        m_context.appLogWarning(QStringLiteral("Refused oversized callNative message"), metadata);
    } else {
        m_context.appLogWarning(QStringLiteral("Invalid callNative message"), metadata);
    }
}

CallNativeDispatcher::~CallNativeDispatcher() = default;

// A missing text is read as 6. Text that is no finite number, or is zero or negative such as "-2",
// gives `defaultLogHours`, and larger values are cut to `maxLogHours`.
double CallNativeDispatcher::logWindowHours(const std::optional<QString> &text)
{
    const auto hours = parseFiniteNumber(text.value_or(QStringLiteral("6")));
    if (!hours || *hours <= 0.0)
        return defaultLogHours;
    return std::min(*hours, maxLogHours);
}

// The work is queued with this object as its context, so it is discarded if the dispatcher is
// destroyed first. The lambdas that capture `this` or the context by reference depend on that.
void CallNativeDispatcher::later(std::function<void()> work)
{
    QMetaObject::invokeMethod(this, guarded(logger, "CallNativeDispatcher::later", std::move(work)), Qt::QueuedConnection);
}

void CallNativeDispatcher::receive(const CallNativeMessage &message)
{
    // An oversized message was never parsed and has no handler name, so the name test must not be
    // applied to it.
    const bool oversized = message.oversizedLength > 0;
    if (!oversized && message.handlerName != callNativeHandlerName)
        return;
    // Comes before the size and shape checks, so a foreign frame is recorded only as foreign,
    // whatever it sent.
    if (!message.frameUrl.isValid() || !m_origin.sameOriginAsWebApp(message.frameUrl)) {
        m_refusals.record(foreignFrameKind);
        return;
    }
    if (oversized) {
        // Must be set before record(), since writeRefusal() reads it.
        m_lastOversizedLength = message.oversizedLength;
        m_refusals.record(oversizedKind);
        return;
    }
    const auto body = parseBridgeBody(message.body);
    if (!body) {
        m_refusals.record(invalidKind);
        return;
    }
    const QString action = body->value(QStringLiteral("action"));
    // Handled ahead of the split, so it works the same with and without the desktop shell.
    if (action == QStringLiteral("signOut")) {
        later([this] { m_notifications.post(NotificationName::signOutRequested); });
        return;
    }
    // Within the desktop shell an unknown "desktop..." action ends in silence; elsewhere the same
    // action goes to the general branch and gets a permissions reply.
    if (m_context.usesDesktopShell() && action.startsWith(QStringLiteral("desktop"))) {
        dispatchDesktop(*body, message);
        return;
    }
    dispatchGeneral(*body, message);
}

// A branch that returns has settled the message. One that finds its argument missing or refused
// drops out of the chain to the reply at the end, so setBadgeCount without "count" is answered
// like an action not listed here.
void CallNativeDispatcher::dispatchGeneral(const BridgeBody &body, const CallNativeMessage &message)
{
    const QString action = body.value(QStringLiteral("action"));
    auto is = [&action](const char *name) { return action == QLatin1String(name); };
    CallNativeContext &c = m_context;

    if (is("getRecordingState")) {
        c.repushRecordingState();
        return;
    }
    if (is("startRecording")) {
        // Body values are text, so only the exact string "true" hides the panel; a missing key or
        // "1" starts the recording in it.
        const bool hidden = body.value(QStringLiteral("hidden")) == QStringLiteral("true");
        later([&c, hidden] { hidden ? c.startHeadlessRecording() : c.startRecordingInPanel(); });
        return;
    }
    if (is("pauseRecording") || is("resumeRecording")) {
        // togglePause() serves both actions, so each names the state it may act on. The state is
        // read when the queued work runs, not on arrival; without the test, pausing a paused
        // recorder would resume it.
        const auto when = is("pauseRecording") ? BridgeRecorderState::recording : BridgeRecorderState::paused;
        later([&c, when] {
            if (c.recorderState() == when)
                c.togglePause();
        });
        return;
    }
    if (is("stopRecording") || is("cancelRecording")) {
        const bool stop = is("stopRecording");
        later([&c, stop] {
            // When idle there is nothing to stop, and the overlay is left as it is.
            if (c.recorderState() == BridgeRecorderState::idle)
                return;
            stop ? c.stopAndUpload() : c.cancelRecording();
            c.hideTranscriptOverlay();
        });
        return;
    }
    if (is("sidebarThreads")) {
        later([&c, body] { c.applySidebarThreads(body); });
        return;
    }
    if (is("startDictation")) {
        later([&c] {
            // The view is looked up when the work runs, because it may have gone since the message
            // came.
            if (QObject *view = c.webView())
                c.startDictation(view);
        });
        return;
    }
    if (is("stopDictation")) {
        later([&c] { c.stopDictation(); });
        return;
    }
    if (is("cancelDictation")) {
        later([&c] { c.cancelDictation(); });
        return;
    }
    if (is("openSpotlight")) {
        // In the desktop shell the panel toggles at once, and only for the current page of an
        // active tab that passes the session check; otherwise the request ends silently. Outside
        // the shell it is queued without those conditions.
        if (c.usesDesktopShell()) {
            if (message.isMainFrame && message.sender && message.sender == c.webView() && c.tabExists()
                && c.tabIsActive() && c.canReuseAuthenticatedTabs())
                c.toggleDesktopSearchPanel();
        } else {
            later([&c] { c.toggleQuickLaunchPanel(); });
        }
        return;
    }
    if (is("updateTitle")) {
        const QString title = body.value(QStringLiteral("title"));
        if (!title.isEmpty()) {
            later([this, title] { applyTitleUpdate(title); });
            return;
        }
    } else if (is("sendNotification")) {
        const QString title = body.value(QStringLiteral("title"));
        const QString text = body.value(QStringLiteral("body"));
        const auto category = field(body, "tag");
        const auto sessionId = field(body, "sessionId");
        const auto destination = field(body, "destinationPath");
        // An empty title is dropped without an answer, as the branch has already returned by then.
        later([&c, title, text, category, sessionId, destination] {
            if (!title.isEmpty())
                c.sendNotification(title, text, category, sessionId, destination);
        });
        return;
    } else if (is("setBadgeCount")) {
        if (const auto count = field(body, "count")) {
            later([&c, count = *count] { c.setBadgeFromBridge(count); });
            return;
        }
    } else if (is("clearBadge")) {
        later([&c] { c.setBadgeFromBridge(QStringLiteral("0")); });
        return;
    } else if (is("setTheme")) {
        // Only the three themes the page offers reach the stored setting.
        const auto theme = field(body, "theme");
        if (theme
            && (*theme == QStringLiteral("system") || *theme == QStringLiteral("light")
                || *theme == QStringLiteral("dark"))) {
            later([this, theme = *theme] { setTheme(theme); });
            return;
        }
    } else if (is("openInBrowser")) {
        // Only web pages leave for the browser, never files or app handlers.
        const auto url = parsedUrl(field(body, "url"));
        if (url && isBrowserOpenable(*url)) {
            c.openInBrowser(*url);
            return;
        }
    } else if (is("downloadFile")) {
        // An address relative to the page (as `fetch` takes it) is the
        // page's own; only web addresses are downloaded.
        const auto url = parsedUrl(field(body, "url"));
        // Seen from a page at /app/home, "files/a.pdf" becomes /app/files/a.pdf and "/files/a.pdf"
        // keeps its path. The policy check has to see this resolved address, not the text the page
        // sent.
        const QUrl target = url ? message.frameUrl.resolved(*url) : QUrl();
        if (url && isBridgeDownloadAllowed(target, m_origin)) {
            // An empty name counts as not given, so the context never gets an empty file name.
            auto filename = field(body, "filename");
            if (filename && filename->isEmpty())
                filename.reset();
            later([&c, target, filename] {
                if (c.webView())
                    c.startDownload(target, filename);
                else
                    logger.notice(QStringLiteral("Bridge download dropped: the tab has no page"));
            });
            return;
        }
        logger.notice(QStringLiteral("Bridge download refused: %1").arg(refusedDownloadAddress(url)));
    } else if (is("fetchAppLogs")) {
        // The request ID is required because the page can match the later answer to its question
        // only by that.
        if (const auto requestId = field(body, "requestId")) {
            const double hours = logWindowHours(field(body, "hours"));
            detach(fetchAppLogs(*requestId, hours, message.sender), logger, "fetchAppLogs");
            return;
        }
    }
    replyFromPermissions(action, message.sender);
}

// The reply goes to the view that asked, not to whichever the tab shows by then. The pointer turns
// null if that view is destroyed; the action is still handled, but nobody is answered.
void CallNativeDispatcher::replyFromPermissions(const QString &action, QPointer<QObject> sender)
{
    later([this, action, sender] {
        const QJsonObject reply = m_context.handlePermissionsAction(action);
        if (sender)
            m_context.runScriptIn(sender, replyScript(nativeBridgeCallback, reply));
    });
}

void CallNativeDispatcher::applyTitleUpdate(const QString &title)
{
    // A missing tab is treated like the root path, and titles for the root or an empty path are
    // ignored.
    const QString path = m_context.tabExists() ? m_context.tabPath() : QStringLiteral("/");
    if (path.isEmpty() || path == QStringLiteral("/"))
        return;
    if (title.isEmpty() || std::find(std::begin(generic), std::end(generic), title) != std::end(generic))
        return;
    if (m_context.tabExists())
        m_context.setCurrentTitle(title);
}

// The choice is stored even when there is no view to restyle. For "system" the effective
// appearance, read after storing, decides; "dark" and "light" override it.
void CallNativeDispatcher::setTheme(const QString &theme)
{
    m_context.storeAppTheme(theme);
    QObject *view = m_context.webView();
    if (!view)
        return;
    bool dark = m_context.effectiveAppearanceIsDark();
    if (theme == QStringLiteral("dark"))
        dark = true;
    else if (theme == QStringLiteral("light"))
        dark = false;
    m_context.setWebViewAppearance(dark);
    m_context.runScriptIn(view, themeApplyScript(dark));
}

// The arguments are taken by value because the coroutine runs on after the caller's message and
// body are gone.
QCoro::Task<void> CallNativeDispatcher::fetchAppLogs(QString requestId, double hours, QPointer<QObject> sender)
{
    const TaskLife life = m_guard.life();
    // Copied so that the worker thread uses its own collector and never touches this object.
    LogCollector collect = m_collectLogs;
    auto work = onWorker([collect, hours] {
        const telemetry::AppLogsResult result = collect(hours);
        return result;
    });
    const telemetry::AppLogsResult result = co_await work;
    // `life` is tested before any member is used, since the dispatcher may have been destroyed
    // during the wait.
    if (!life || !sender)
        co_return;
    QJsonObject reply;
    reply.insert(QStringLiteral("requestId"), requestId);
    // Both keys are always present, with JSON null for the one that has no value.
    reply.insert(QStringLiteral("logs"), result.logs ? QJsonValue(*result.logs) : QJsonValue(QJsonValue::Null));
    reply.insert(QStringLiteral("error"), result.error ? QJsonValue(*result.error) : QJsonValue(QJsonValue::Null));
    m_context.runScriptIn(sender, replyScript(fetchAppLogsCallback, reply));
}

// Desktop-shell branch: every refusal is silent and nothing is answered.
void CallNativeDispatcher::dispatchDesktop(const BridgeBody &body, const CallNativeMessage &message)
{
    CallNativeContext &c = m_context;
    if (!message.isMainFrame || !c.webView())
        return;
    const QString action = body.value(QStringLiteral("action"));
    auto is = [&action](const char *name) { return action == QLatin1String(name); };
    // True only when the message came from the page the tab shows now, not from a view that has
    // been swapped out.
    const bool w = message.sender && message.sender == c.webView();
    const bool t = c.tabExists();
    // These are lambdas rather than values so that the context is asked only when the conditions
    // before them in a chain hold.
    auto a = [&c] { return c.tabIsActive(); };
    auto r = [&c] { return c.canReuseAuthenticatedTabs(); };
    auto s = [&c] { return c.sessionSignedIn(); };

    if (is("desktopReloadIntent")) {
        const auto document = field(body, "documentID");
        const auto reason = field(body, "reason");
        if (w && document && reason)
            c.recordWebIntent(*document, *reason);
    } else if (is("desktopRequestReload")) {
        const auto document = field(body, "documentID");
        if (w && t && document && body.value(QStringLiteral("reason")) == QStringLiteral("deployment_update"))
            c.requestDeploymentReload(*document);
    } else if (is("desktopLaunchAvatar")) {
        const auto url = field(body, "url");
        if (w && t && a() && c.desktopStartupReady() && s() && url)
            c.updateLaunchAvatar(*url, body.value(QStringLiteral("accent")));
    } else if (is("desktopVoiceCardPresence")) {
        // Asks for a tab in the host, not an active one, so a card in a background tab can still
        // be reported.
        if (w && t && c.tabIsInHost() && r() && s() && c.desktopDocumentCommitted())
            desktopVoiceCardPresence(body);
    } else if (is("desktopStartupReady")) {
        if (w && t && a() && s() && c.desktopDocumentCommitted())
            desktopStartupReady(body);
    } else if (is("desktopSearchMainReady") || is("desktopSearchContext") || is("desktopSearchResult")) {
        if (!(w && t && a() && r() && s()))
            return;
        if (is("desktopSearchMainReady")) {
            // Before startup is ready only the search context is requested; checkStartupReady()
            // does the prewarming itself after the reveal.
            if (c.desktopStartupReady())
                c.prewarmSearchPanelAfterReveal();
            c.requestSearchContext();
        } else if (is("desktopSearchContext")) {
            if (const auto context = field(body, "context"))
                c.updateSearchContext(*context);
        } else if (const auto result = field(body, "result")) {
            c.deliverSearchResult(*result);
        }
    } else if (is("desktopWindowReady")) {
        c.publishDesktopWindowState(true);
    } else if (is("desktopBack")) {
        if (t)
            c.goBack();
    } else if (is("desktopForward")) {
        if (t)
            c.goForward();
    } else if (is("desktopRecordingRecovery")) {
        if (w && t && a() && r() && s())
            c.showRecordingRecoveryMenu(body);
    } else if (is("desktopControls")) {
        if (w && t && a() && s())
            c.openDesktopSettings();
    } else if (is("desktopChrome")) {
        if (!(w && t && a()))
            return;
        if (const auto update = parseDesktopChrome(body, c.webViewBounds()))
            c.applyDesktopChrome(*update);
    } else if (c.isVoicePanelMainRequest(body)) {
        // Tested last, so the action names listed above take precedence over the voice panel's own
        // test.
        if (w && t && a() && r() && s())
            c.handleVoicePanelMainMessage(body);
    }
}

void CallNativeDispatcher::desktopStartupReady(const BridgeBody &body)
{
    const QString documentID = body.value(QStringLiteral("documentID"));
    if (!isUuidText(documentID))
        return;
    // Both generations are read now, before the wait, so that the check can tell whether the
    // document or session changed meanwhile.
    detach(checkStartupReady(documentID, m_context.desktopDocumentGeneration(), m_context.webSessionGeneration()),
           logger, "desktopStartupReady");
}

// Confirms the page's claim before revealing it: the document ID is read back from the page and
// must equal the reported one exactly, letter case included.
QCoro::Task<void> CallNativeDispatcher::checkStartupReady(QString documentID, qint64 documentGeneration,
                                                          qint64 sessionGeneration)
{
    const TaskLife life = m_guard.life();
    if (!m_context.tabExists() || !m_context.webView())
        co_return;
    auto readBack = m_context.evaluateInWebView(QStringLiteral("window.__zelmDesktopStartupDocumentID"));
    const std::optional<QVariant> value = co_await readBack;
    // The type is tested first because toString() would also convert a number or a flag to text.
    if (!life || !value || value->typeId() != QMetaType::QString || value->toString() != documentID)
        co_return;
    // The document that answered may no longer be the one that reported. If the generation was 4
    // at the report and is 5 now, nothing is revealed.
    if (!m_context.tabExists() || m_context.desktopDocumentGeneration() != documentGeneration
        || m_context.webSessionGeneration() != sessionGeneration || !m_context.sessionSignedIn())
        co_return;
    m_context.revealDesktopStartup();
    m_context.voiceMainDocumentDidChange();
    m_context.recordDesktopPresentation(sessionGeneration);
    // The script compares the ID once more when it runs, so a document that has taken over in the
    // meantime is not marked as revealed.
    if (QObject *view = m_context.webView()) {
        const QString id = jsStringLiteral(documentID);
        m_context.runScriptIn(view, QStringLiteral("if (window.__zelmDesktopStartupDocumentID === ") + id
                                        + QStringLiteral(") { window.__zelmDesktopStartupRevealed = true; "
                                                         "document.dispatchEvent(new "
                                                         "Event('zelm:desktop-startup-revealed')); }"));
    }
    logger.notice(QStringLiteral("Desktop startup ready — revealing web content"));
    // Only after the reveal, as the prewarming is meant to follow it.
    m_context.prewarmSearchPanelAfterReveal();
    m_context.requestSearchContext();
}

// Records the report as pending and starts a check against the page; receiveVoiceCardPresence() is
// called only once that check succeeds.
void CallNativeDispatcher::desktopVoiceCardPresence(const BridgeBody &body)
{
    CallNativeContext &c = m_context;
    const auto presence = CardPresence::fromBody(body, c.desktopDocumentGeneration());
    if (!presence)
        return;
    const bool present = body.value(QStringLiteral("present")) == QStringLiteral("true");
    std::optional<CardPresence> pending;
    if (present) {
        // Another card, or none, was known: it is cleared and the change announced before the new
        // one becomes pending.
        if (c.voiceCardPresence() != presence) {
            c.setVoiceCardPresence(std::nullopt);
            c.voiceMainDocumentDidChange();
        }
        pending = presence;
    } else {
        // A "gone" report counts only for the pending card or, when none is pending, for the known
        // one. A late report for card A therefore cannot cancel a pending card B.
        const auto current = c.pendingVoiceCardPresence();
        if (current && *current != *presence)
            return;
        if (!current && c.voiceCardPresence() != presence)
            return;
    }
    c.setPendingVoiceCardPresence(pending);
    // Taking a new number outdates checks still waiting. If "present" got 5 and "gone" then gets
    // 6, the first check resumes, sees 6 and ends.
    const qint64 sequence = c.nextVoicePresenceSequence();
    detach(checkVoiceCardPresence(*presence, sequence, c.webSessionGeneration(), present), logger,
           "desktopVoiceCardPresence");
}

QCoro::Task<void> CallNativeDispatcher::checkVoiceCardPresence(CardPresence presence, qint64 sequence,
                                                               qint64 sessionGeneration, bool present)
{
    const TaskLife life = m_guard.life();
    if (!m_context.tabExists() || !m_context.webView())
        co_return;
    auto readBack = m_context.evaluateInWebView(QStringLiteral("window.__zelmDesktopStartupDocumentID"));
    const std::optional<QVariant> value = co_await readBack;
    // Compared as UUIDs, so letter case does not matter here. The form is tested first because
    // QUuid::fromString() accepts other spellings, such as one with braces.
    if (!life || !value || value->typeId() != QMetaType::QString || !isUuidText(value->toString())
        || QUuid::fromString(value->toString()) != presence.documentID)
        co_return;
    CallNativeContext &c = m_context;
    // Everything the report relied on is tested again after the wait; a newer report, document or
    // session ends this check.
    if (!c.tabExists() || c.voicePresenceSequence() != sequence
        || presence.documentGeneration != c.desktopDocumentGeneration()
        || c.webSessionGeneration() != sessionGeneration || !c.tabIsInHost() || !c.sessionSignedIn())
        co_return;
    // Reached only on success; the exits above leave the pending card in place.
    c.setPendingVoiceCardPresence(std::nullopt);
    c.receiveVoiceCardPresence(presence, present);
}

} // namespace zelm::webview

#include "moc_CallNativeDispatcher.cpp"
