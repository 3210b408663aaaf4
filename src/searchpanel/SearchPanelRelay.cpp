/*
 * Carries JSON between the search page, reached through the host's dispatch(), and the main
 * window's document, reached by running scripts that raise custom DOM events in it. Requests for
 * context and deliveries of a choice are coroutines that retry until the document cancels the
 * event, which is how it says it took it. Each run holds a fresh UUID and ends once the matching
 * member no longer equals it, so resetting that member is enough to stop the run. A choice stays
 * pending from forwardIntent() until a matching result, a failed delivery, the timeout, a changed
 * document or clear() ends it.
 */
#include "searchpanel/SearchPanelRelay.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "webview/bridge/PageScript.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>
#include <QWebEnginePage>

namespace zelm::searchpanel {

namespace {

const Logger logger("desktop-search");

// Any other status leaves the choice pending and its timeout running, as deliverResult() then
// returns early.
bool isTerminalStatus(const QString &status)
{
    return status == QLatin1String("accepted") || status == QLatin1String("cancelled") ||
           status == QLatin1String("stale") || status == QLatin1String("error");
}

} // namespace

SearchPanelRelay::SearchPanelRelay(Host &host, const SearchPanelEnvironment &env, const SearchPageOrigin &origin,
                                   Scheduler &scheduler)
    : m_host(host), m_env(env), m_origin(origin), m_scheduler(scheduler), m_selectionTimeout(scheduler)
{
}

// The test made before each attempt. An empty `current` equals no id, so both a reset and a newer
// request stop the older run. The generation is the one read when the run began, so a run does not
// carry over into a later web session.
bool SearchPanelRelay::mayContinue(const QUuid &id, const std::optional<QUuid> &current, quint64 generation) const
{
    return current == id && m_host.isCurrentSession() && m_env.webSessionGeneration &&
           m_env.webSessionGeneration() == generation;
}

// True only if the main document is on a web origin and the script returned the boolean true. No
// page, a foreign page and a failed script all give false, which callers treat as "not yet" and
// try again. The script is taken by value because the coroutine must own it across the suspension.
QCoro::Task<bool> SearchPanelRelay::evaluateInMainDocument(QString script)
{
    QWebEnginePage *main = m_env.mainDocumentPage ? m_env.mainDocumentPage() : nullptr;
    if (!main || !m_origin.isWebOrigin(main->url()))
        co_return false;
    QCoro::Task<std::optional<QVariant>> evaluating = webview::evaluateInPage(main, script);
    const std::optional<QVariant> answer = co_await evaluating;
    // The type is tested first because QVariant converts other values too: a number 1 would
    // otherwise count as true.
    co_return answer && answer->metaType().id() == QMetaType::Bool && answer->toBool();
}

void SearchPanelRelay::requestContext()
{
    if (!m_host.isCurrentSession())
        return;
    // The new id replaces that of a request still under way, whose loop then ends at its next
    // check, so two loops do not go on asking side by side.
    const QUuid id = QUuid::createUuid();
    m_contextID = id;
    detach(runContextRequest(id, m_env.webSessionGeneration()), logger, "SearchPanelRelay::requestContext");
}

// Makes up to 40 attempts with 250 ms after each refused one, so about 10 seconds plus the time
// the scripts take. Acceptance means only that the document took the request; the context itself
// comes in through updateContext().
QCoro::Task<void> SearchPanelRelay::runContextRequest(QUuid id, quint64 generation)
{
    const TaskLife life = m_tasks.life();
    for (int attempt = 0; attempt < contextAttempts; ++attempt) {
        // `life` comes first so that no member is read once the task has been cancelled. The same
        // order holds after each suspension below.
        if (!life || !mayContinue(id, m_contextID, generation))
            co_return;
        // While a choice is pending the window has stepped aside, yet the panel still counts as
        // shown, so the document is told it is visible.
        const bool visible = m_host.isVisible() || m_pendingSelectionID.has_value();
        const QString script =
            QStringLiteral("(function () {\n"
                           "  const accepted = document.dispatchEvent(new CustomEvent("
                           "'zelm:desktop-search-context-request', {cancelable: true})) === false;\n"
                           "  document.dispatchEvent(new CustomEvent('zelm:desktop-search-visibility', "
                           "{detail: {visible: %1}}));\n"
                           "  return accepted;\n"
                           "})()")
                .arg(visible ? QStringLiteral("true") : QStringLiteral("false"));
        const bool accepted = co_await evaluateInMainDocument(script);
        if (!life || m_contextID != id || !m_host.isCurrentSession())
            co_return;
        if (accepted) {
            m_contextID.reset();
            co_return;
        }
        co_await sleep(m_scheduler, contextRetryDelay, life.token());
    }
    // A newer request may have put its own id here during the last sleep; that one must stay.
    if (life && m_contextID == id)
        m_contextID.reset();
}

void SearchPanelRelay::updateContext(const QString &json)
{
    if (!m_host.isCurrentSession())
        return;
    const std::optional<QJsonObject> context = parseJsonObject(json);
    if (!context)
        return;
    // Kept as the parsed object written again: the page gets well-formed JSON only.
    m_latestContext = compactJson(*context);
    m_host.dispatch(SearchPageEvent::context, *m_latestContext);
}

void SearchPanelRelay::replayContext()
{
    if (m_latestContext)
        if (const auto context = parseJsonObject(*m_latestContext))
            m_host.dispatch(SearchPageEvent::context, compactJson(*context));
}

// Starts a choice, one at a time: a second one is dropped while the first is pending. The page's
// requestId is kept because deliverResult() matches the answer against it, so an intent without
// one is refused.
void SearchPanelRelay::forwardIntent(const QString &json)
{
    if (!m_host.isVisible() || !m_host.isCurrentSession() || m_pendingSelectionID)
        return;
    const std::optional<QJsonObject> intent = parseJsonObject(json);
    if (!intent)
        return;
    const QJsonValue requestId = intent->value(QStringLiteral("requestId"));
    if (!requestId.isString() || requestId.toString().isEmpty())
        return;
    const QUuid id = QUuid::createUuid();
    m_intentID = id;
    m_pendingSelectionID = requestId.toString();
    // The pending state and its timeout are set before the host is called, so awaitsChoice() is
    // already true while the window steps aside.
    armSelectionTimeout();
    const quint64 generation = m_env.webSessionGeneration();
    // The main document takes the choice: the window goes, but the panel
    // is not closed and its page keeps running until the answer is in.
    m_host.stepAside();
    if (m_env.showMainWindow)
        m_env.showMainWindow();
    detach(runIntentDelivery(id, generation, compactJson(*intent)), logger, "SearchPanelRelay::forwardIntent");
}

// Offers the intent up to 50 times, 100 ms apart, so for about 5 seconds plus script time. Once
// accepted, only the delivery id is cleared: the choice stays pending, with its timeout running,
// until deliverResult() hears the outcome.
QCoro::Task<void> SearchPanelRelay::runIntentDelivery(QUuid id, quint64 generation, QString intentJson)
{
    const TaskLife life = m_tasks.life();
    // Compact JSON is also a valid JavaScript object literal, so it goes into the script unquoted.
    // A percent sign inside it is not expanded, since arg() replaces markers in the template
    // alone.
    const QString script =
        QStringLiteral("document.dispatchEvent(new CustomEvent('zelm:desktop-search-intent', {detail: %1, "
                       "cancelable: true})) === false")
            .arg(intentJson);
    for (int attempt = 0; attempt < intentAttempts; ++attempt) {
        if (!life || !mayContinue(id, m_intentID, generation))
            co_return;
        const bool accepted = co_await evaluateInMainDocument(script);
        if (!life || m_intentID != id || !m_host.isCurrentSession())
            co_return;
        if (accepted) {
            m_intentID.reset();
            co_return;
        }
        co_await sleep(m_scheduler, intentRetryDelay, life.token());
    }
    // The answer, the timeout or a changed document may have ended the choice during the last
    // sleep; the failure must not be reported on top of that.
    if (!life || m_intentID != id || !m_host.isCurrentSession())
        co_return;
    m_intentID.reset();
    m_pendingSelectionID.reset();
    m_selectionTimeout.stop();
    m_host.show();
    m_host.dispatch(SearchPageEvent::deliveryFailed, QStringLiteral("{}"));
}

// Builds a choice on the page's behalf and sends it through forwardIntent(), so the same
// conditions apply: a visible panel and no choice pending. Owner and revision are copied from the
// latest context, without which nothing is sent.
void SearchPanelRelay::navigate(const QString &path)
{
    if (!m_origin.isInternalPath(path) || !m_latestContext)
        return;
    const std::optional<QJsonObject> context = parseJsonObject(*m_latestContext);
    if (!context)
        return;
    const QJsonValue owner = context->value(QStringLiteral("owner"));
    const QJsonValue revision = context->value(QStringLiteral("revision"));
    if (!owner.isString() || !revision.isString())
        return;
    const QJsonObject intent{
        {QStringLiteral("version"), 1},
        {QStringLiteral("requestId"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("owner"), owner},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("action"), QStringLiteral("navigate")},
        {QStringLiteral("path"), path},
    };
    forwardIntent(compactJson(intent));
}

void SearchPanelRelay::deliverResult(const QString &json)
{
    if (!m_host.isCurrentSession())
        return;
    const std::optional<QJsonObject> result = parseJsonObject(json);
    if (!result || !m_pendingSelectionID)
        return;
    const QJsonValue requestId = result->value(QStringLiteral("requestId"));
    const QJsonValue status = result->value(QStringLiteral("status"));
    // A late answer to an earlier choice carries another requestId and must not end the present
    // one.
    if (!requestId.isString() || requestId.toString() != *m_pendingSelectionID || !status.isString() ||
        !isTerminalStatus(status.toString()))
        return;
    // An answer means the intent arrived, whatever its delivery heard.
    m_intentID.reset();
    m_pendingSelectionID.reset();
    m_selectionTimeout.stop();
    // The page gets the result before the panel hides, and the pending state is already cleared,
    // since hide() may let the page rest once nothing more is due to it.
    m_host.dispatch(SearchPageEvent::result, compactJson(*result));
    if (status.toString() == QLatin1String("accepted")) {
        m_host.hide();
    } else {
        m_host.show();
    }
}

void SearchPanelRelay::sendShortcut(const QString &action)
{
    if (!m_host.isVisible() || (action != QLatin1String("newChat") && action != QLatin1String("newTask")))
        return;
    m_host.dispatch(SearchPageEvent::shortcut, compactJson(QJsonObject{{QStringLiteral("action"), action}}));
}

void SearchPanelRelay::mainDocumentChanged()
{
    // A choice handed to a document that is gone is never answered: the
    // panel takes it back, as after a failed delivery.
    if (!m_pendingSelectionID)
        return;
    logger.info(QStringLiteral("main document changed while a choice was pending; the choice ends"));
    // Clearing the id also stops a delivery still retrying, which would otherwise hand the old
    // choice to the new document.
    m_intentID.reset();
    m_pendingSelectionID.reset();
    m_selectionTimeout.stop();
    m_host.dispatch(SearchPageEvent::deliveryFailed, QStringLiteral("{}"));
    m_host.choiceEnded();
}

// One timeout covers both the delivery attempts and the wait for an answer after acceptance. When
// it fires the panel is not shown again; the page hears of the failure and the host learns that
// the choice is over.
void SearchPanelRelay::armSelectionTimeout()
{
    m_selectionTimeout.start(m_env.pendingTimeout, [this] {
        if (!m_pendingSelectionID)
            return;
        logger.info(QStringLiteral("no answer to a choice in time; the choice ends"));
        m_intentID.reset();
        m_pendingSelectionID.reset();
        m_host.dispatch(SearchPageEvent::deliveryFailed, QStringLiteral("{}"));
        m_host.choiceEnded();
    });
}

// Sent once, with no retry and no look at the result. A document that was not ready learns the
// visibility from the next context request, whose script carries it too.
void SearchPanelRelay::publishVisibility(bool visible)
{
    QWebEnginePage *main = m_env.mainDocumentPage ? m_env.mainDocumentPage() : nullptr;
    if (!main || !m_origin.isWebOrigin(main->url()))
        return;
    main->runJavaScript(QStringLiteral("document.dispatchEvent(new CustomEvent('zelm:desktop-search-visibility', "
                                       "{detail: {visible: %1}}))")
                            .arg(visible ? QStringLiteral("true") : QStringLiteral("false")));
}

void SearchPanelRelay::endContextRequest() { m_contextID.reset(); }

void SearchPanelRelay::clear()
{
    m_contextID.reset();
    m_intentID.reset();
    m_pendingSelectionID.reset();
    m_selectionTimeout.stop();
    // Every task of the relay ends at its next check.
    m_tasks.cancelAll();
    // From here replayContext() sends nothing and navigate() does nothing until updateContext()
    // brings a new context.
    m_latestContext.reset();
}

} // namespace zelm::searchpanel
