/*
 * Runs a voice call inside a web page that stays out of sight, and mirrors the call to the app's
 * tabs and to a compact control. A request validated by show() gets a fresh call id and waits
 * until the page reports ready, when startPendingCall() passes it over as a script event. The page
 * answers through pageMessage(), which updates the cached state, feed and level and relays them. A
 * call belongs to the web session generation that opened it, so handlers check that first and
 * ignore leftovers. finishCall() clears the call but keeps the page for reuse; tearDown() drops
 * the page and the session as well.
 */
#include "voice/DesktopVoicePanel.h"

#include "core/Coro.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/Safely.h"
#include "voice/VoiceJson.h"

#include <QJsonArray>
#include <QTimer>

#include <chrono>

namespace zelm::voice {

namespace {

const Logger logger("voice-panel");

// How long the page keeps running hidden after a call, so that a quick next call finds it ready.
constexpr auto lingerAfterCall = std::chrono::seconds(6);
// How long endCall() waits for the page to confirm the end before the page is torn down.
constexpr auto endWait = std::chrono::seconds(6);

// Lower-cases the text, then raises a letter that opens a word: "connecting" becomes "Connecting".
// A word ends at white space alone, so "re-connecting" becomes "Re-connecting" and "2nd" stays as
// it is.
QString capitalizedWords(const QString &text)
{
    QString result = text.toLower();
    bool start = true;
    for (QChar &c : result) {
        if (start && c.isLetter())
            c = c.toUpper();
        start = c.isSpace();
    }
    return result;
}

// An absent text becomes JSON null, so the key is still present for the receiver.
QJsonValue optionalText(const std::optional<QString> &text) { return text ? QJsonValue(*text) : QJsonValue(); }

} // namespace

// The timers read the scheduler from m_env because env has already been moved from. Members are
// initialised in declaration order, so m_env must stay declared ahead of the timers.
DesktopVoicePanel::DesktopVoicePanel(VoicePanelEnvironment env, QObject *parent)
    : QObject(parent), m_env(std::move(env)), m_documentIdle(*m_env.scheduler), m_endTimer(*m_env.scheduler),
      m_loadTimeout(*m_env.scheduler)
{
}

// Coroutines that are still waiting test their TaskLife when they resume, so it is cancelled here
// before the members go. finishCall() does not run on this path, so a held activity has to be
// released by hand.
DesktopVoicePanel::~DesktopVoicePanel()
{
    m_guard.cancelAll();
    if (m_activity)
        m_env.holdActivity(false);
}

// True while the recorded generation is still the live one and the user is signed in. Callers rely
// on it as the check that makes dereferencing m_generation valid.
bool DesktopVoicePanel::isCurrentSession() const
{
    return m_generation && *m_generation == m_env.webSessionGeneration() && m_env.signedIn();
}

// Compares scheme, host and port, ignoring case in the first two. A missing port counts as 443 for
// https and 80 otherwise, so an https address with port 443 written out equals one without it.
bool DesktopVoicePanel::isWebOrigin(const QUrl &url) const
{
    const QUrl origin = m_env.webOrigin();
    if (!url.isValid() || !origin.isValid() || url.host().isEmpty())
        return false;
    const auto defaultPort = [](const QUrl &u) {
        return u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return url.scheme().compare(origin.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(origin.host(), Qt::CaseInsensitive) == 0 && defaultPort(url) == defaultPort(origin);
}

// The path must match exactly; query and fragment play no part.
bool DesktopVoicePanel::isVoicePage(const QUrl &url) const { return isWebOrigin(url) && url.path() == voicePagePath; }

// Requires the JSON boolean true. A missing key, the string "true" or the number 1 all mean the
// user must accept the invitation first.
bool DesktopVoicePanel::autoStart() const
{
    return m_request && m_request->value(QStringLiteral("autoStart")) == QJsonValue(true);
}

// A call left over from an earlier session is withheld from the menu even before it has been torn
// down.
std::optional<QUuid> DesktopVoicePanel::menuCallID() const
{
    return isCurrentSession() ? m_callID : std::nullopt;
}

QString DesktopVoicePanel::menuStatus() const
{
    return m_ending ? QStringLiteral("Ending…") : capitalizedWords(m_connectionState);
}

// MARK: opening and ending

void DesktopVoicePanel::show(const QString &requestJSON, const std::optional<QString> &origin)
{
    if (!m_env.isMessaging() || !m_env.signedIn())
        return;
    // A call from a replaced session must go first, or the branch below would reveal it instead of
    // opening the new one.
    if (m_generation && !isCurrentSession())
        tearDown();
    // One call at a time: a second request brings the existing call forward and its own content is
    // ignored.
    if (m_callID) {
        if (m_origin == QStringLiteral("composer"))
            updatePanelVisibility();
        else
            showWindow();
        publishState();
        return;
    }
    const auto request = VoiceRequests::validRequest(requestJSON);
    if (!request) {
        logger.info(QStringLiteral("voice call request refused"));
        return;
    }
    // A missing origin is accepted and later becomes "dialog"; one that is given has to pass
    // validation.
    if (origin && !VoiceRequests::validOrigin(QJsonValue(*origin)))
        return;
    // No call is created while a recording holds the microphone. The watch lets
    // recordingStateDidChange() publish a new state later, and a request that carries an
    // invitation id is turned down without an alert.
    if (m_env.microphoneBusy()) {
        m_generation = m_env.webSessionGeneration();
        watchRecordingAvailability();
        if (!request->contains(QStringLiteral("invitationId")))
            m_env.showAlert(QStringLiteral("Finish recording before starting Diri Rezo"),
                            QStringLiteral("Your recording is still using the microphone."));
        return;
    }
    m_generation = m_env.webSessionGeneration();
    m_request = request;
    m_origin = origin.value_or(QStringLiteral("dialog"));
    // autoStart() reads m_request, so the request has to be stored before this line.
    m_connectionState = autoStart() ? QStringLiteral("connecting") : QStringLiteral("ended");
    m_callID = QUuid::createUuid();
    m_ending = m_live = m_muted = false;
    logger.notice(QStringLiteral("voice call opened (origin %1)").arg(*m_origin));
    if (!m_document)
        createPanel();
    // Cancels the countdown started by the previous call, then turns hidden running back on, since
    // that countdown may already have switched it off.
    m_documentIdle.stop();
    m_keepRunning = true;
    if (m_document)
        m_document->setKeepRunningHidden(true);
    m_documentFailed = false;
    m_returnPath.reset();
    // Remembers where the user was, as path plus query such as "/chat?id=4", so that showWindow()
    // can bring them back there.
    if (m_origin == QStringLiteral("composer")) {
        if (QObject *tab = m_env.tabs.active()) {
            const QUrl url = m_env.tabs.url(tab);
            if (url.isValid())
                m_returnPath = url.path(QUrl::FullyEncoded)
                    + (url.hasQuery() ? QStringLiteral("?") + url.query(QUrl::FullyEncoded) : QString());
        }
    }
    m_observingWindows = true;
    updatePanelVisibility();
    if (!autoStart())
        showInvitation();
    publishState();
    // A page kept from the last call can take the new one at once. Without autoStart the call does
    // nothing yet, and the invitation's Start button triggers it.
    if (m_ready)
        startPendingCall();
    else
        loadDocument();
}

void DesktopVoicePanel::showWindow()
{
    m_env.showMainWindow();
    // The remembered path is checked again here, because it is about to be used for navigation.
    if (m_origin == QStringLiteral("composer") && m_returnPath
        && VoiceRequests::isInternalPath(*m_returnPath, m_env.webOrigin()))
        m_env.activateTab(QStringLiteral("home"), *m_returnPath);
    // A failed page takes precedence over the invitation: there would be nothing to start the call
    // in.
    if (m_documentFailed) {
        showFailureAlert();
        return;
    }
    if (!autoStart())
        showInvitation();
}

void DesktopVoicePanel::showInvitation()
{
    // One sheet at a time, shared with the failure alert. The session check also guarantees that
    // m_generation holds a value below.
    if (m_sheetShown || !isCurrentSession() || !m_callID || m_ending)
        return;
    m_env.showMainWindow();
    const QJsonValue topic = m_request ? m_request->value(QStringLiteral("topic")) : QJsonValue();
    VoiceSheet sheet{QStringLiteral("Ready to talk?"),
                     topic.isString() ? topic.toString() : QStringLiteral("Start a live conversation with your Nimbet."),
                     {QStringLiteral("Start call"), QStringLiteral("Cancel")}};
    // The sheet can be answered after the call or the session has changed. These copies let the
    // callback recognise a stale answer and drop it.
    const quint64 generation = *m_generation;
    const QUuid call = *m_callID;
    QPointer<DesktopVoicePanel> self(this);
    m_sheetShown = m_env.beginSheet(sheet, [self, generation, call](int button) {
        if (!self || !self->isCurrentSession() || self->m_generation != generation || self->m_callID != call
            || self->m_ending)
            return;
        // Cleared before acting on the answer, so that a finishCall() reached through endCall()
        // does not try to close a sheet that has already been answered.
        self->m_sheetShown = false;
        if (button == 0) {
            // Setting autoStart is what turns an invitation into a started call:
            // startPendingCall() and updatePanelVisibility() both test it.
            if (self->m_request)
                self->m_request->insert(QStringLiteral("autoStart"), true);
            self->m_connectionState = QStringLiteral("connecting");
            self->publishState();
            // If the page is still loading, its ready message will start the call instead.
            if (self->m_ready)
                self->startPendingCall();
        } else {
            self->endCall();
        }
    });
}

// Reached from show(), from the accepted invitation and from the page's ready message. Page and
// consent can arrive in either order; the early attempts return here and the one that finds both
// in place does the work.
void DesktopVoicePanel::startPendingCall()
{
    if (!m_ready || m_ending || !m_callID || !autoStart() || !m_document)
        return;
    m_document->setMediaActive(true);
    // Works on a copy, so the call id is added to what the page receives and not to the stored
    // request.
    QJsonObject start = *m_request;
    start.insert(QStringLiteral("callId"), callIdText(*m_callID));
    if (m_origin)
        start.insert(QStringLiteral("origin"), *m_origin);
    else
        start.remove(QStringLiteral("origin"));
    const QString json = encode(start);
    // The flag pairs each hold with one release: if the page reloads and starts the same call
    // again, the activity is not held twice.
    if (!m_activity) {
        m_activity = true;
        m_env.holdActivity(true);
    }
    // The context goes first, so the page already has it when the start event arrives.
    if (m_contextJSON)
        dispatch(QStringLiteral("zelm:desktop-voice-context"), *m_contextJSON);
    dispatch(QStringLiteral("zelm:desktop-voice-start"), json);
    logger.notice(QStringLiteral("voice call started"));
}

// Ties the watch to the current session and publishes at once, so that listeners learn the present
// recordingBlocked value without waiting for a change.
void DesktopVoicePanel::watchRecordingAvailability()
{
    ++m_recordingWatch;
    m_recordingWatchGeneration = m_env.webSessionGeneration();
    publishState();
}

// Changes are relayed once somebody has asked, through a request refused for a busy microphone or
// a state request, and while that same session lasts.
void DesktopVoicePanel::recordingStateDidChange()
{
    if (!m_recordingWatchGeneration || *m_recordingWatchGeneration != m_env.webSessionGeneration()
        || !m_env.signedIn())
        return;
    watchRecordingAvailability();
}

void DesktopVoicePanel::windowsDidChange(bool activatedOrKey)
{
    if (!m_observingWindows)
        return;
    updatePanelVisibility();
    if (!activatedOrKey)
        return;
    // An alert that could not be shown while the app was inactive or hidden gets another chance
    // here. It comes before the invitation, which gives way if a sheet is already up.
    showFailureAlert();
    if (m_env.appActive() && m_request && !autoStart())
        showInvitation();
}

void DesktopVoicePanel::endCall()
{
    if (!m_callID || m_ending)
        return;
    // Set before publishing, so that the surfaces read "Ending…" and a second end request returns
    // at the top.
    m_ending = true;
    publishState();
    // With no page listening there is nobody to confirm the end, so waiting would be pointless.
    if (!m_ready) {
        tearDown();
        return;
    }
    if (m_document)
        m_document->setMediaActive(false);
    sendCommand(QStringLiteral("end"));
    const QUuid call = *m_callID;
    // Normally the page's ended message runs finishCall(), which stops this timer. If the page
    // stays silent for endWait, the page is dropped. The id check keeps a late timer away from a
    // newer call.
    m_endTimer.start(endWait, guarded(logger, "endTimer", [this, call] {
        if (m_callID == call)
            tearDown();
    }));
}

// Clears what belongs to the call while keeping the page and the session generation, so the next
// show() can reuse them. It also runs with no call open, as part of tearDown().
void DesktopVoicePanel::finishCall()
{
    m_endTimer.stop();
    if (m_callID)
        logger.notice(QStringLiteral("voice call finished"));
    m_callID.reset();
    m_request.reset();
    m_origin.reset();
    m_feedJSON.reset();
    m_levelJSON.reset();
    m_cardDestination = nullptr;
    m_cardDestinationPresence.reset();
    m_observingWindows = false;
    // The call id is already gone, so if closing the sheet runs its callback, the callback finds
    // no matching call and does nothing.
    if (m_sheetShown)
        m_env.endSheet();
    m_sheetShown = false;
    m_returnPath.reset();
    m_documentFailed = false;
    if (m_compact) {
        m_compact->close();
        // The control's own End click may be what ends the call: it goes once
        // that click has returned, never from under it (or with this panel).
        m_closedCompact = std::move(m_compact);
        QTimer::singleShot(0, this, guarded(logger, "DesktopVoicePanel::releaseCompact",
                                            [this] { m_closedCompact.reset(); }));
        m_compactGeneration.reset();
    }
    m_connectionState = QStringLiteral("ended");
    m_ending = m_live = m_muted = false;
    if (m_activity) {
        m_activity = false;
        m_env.holdActivity(false);
    }
    // Published after the reset, so listeners receive a null callId and "ended".
    publishState();
    m_place = VoiceDocumentPlace::none;
    if (m_document) {
        // A page that ended its call by itself may still hold the microphone.
        m_document->setMediaActive(false);
        m_document->park(VoiceDocumentPlace::none);
    }
    const std::optional<quint64> generation = m_generation;
    // The page is not destroyed when the time is up; it just loses the right to keep running
    // hidden. Nothing happens if a new call has begun or the session has changed meanwhile.
    m_documentIdle.start(lingerAfterCall, guarded(logger, "documentIdle", [this, generation] {
        if (!m_callID && m_generation == generation && m_document) {
            m_keepRunning = false;
            m_document->setKeepRunningHidden(false);
        }
    }));
}

void DesktopVoicePanel::tearDown()
{
    if (m_document)
        logger.info(QStringLiteral("voice page torn down"));
    m_documentIdle.stop();
    m_place = VoiceDocumentPlace::none;
    if (m_document)
        m_env.cancelOptionalReload(*m_document);
    ++m_recordingWatch;
    m_recordingWatchGeneration.reset();
    // Makes a load that is still waiting for its address stale, so that it cannot load into a page
    // created later.
    ++m_loadAttempt;
    m_loadTimeout.stop();
    if (m_document) {
        m_document->setMediaActive(false);
        m_document->stopLoading();
        m_document->detach();
        // Tear-down may come from inside one of the page's own signals: the
        // page goes once that has returned.
        std::shared_ptr<VoiceCallDocument> doomed(std::move(m_document));
        // The empty task exists to own the page until the scheduler lets go of it. m_document is
        // already null at this point, so finishCall() below skips its page steps.
        m_env.scheduler->schedule(Duration::zero(), [doomed] {});
    }
    m_ready = false;
    finishCall();
    // finishCall() has just started this countdown for a page that no longer exists.
    m_documentIdle.stop();
    // From here on isCurrentSession() is false until show() records a generation again.
    m_generation.reset();
    m_contextJSON.reset();
}

void DesktopVoicePanel::revealCall()
{
    if (isCurrentSession() && m_callID)
        showWindow();
}

void DesktopVoicePanel::toggleMuteFromMenu()
{
    // Asks the page to toggle. m_muted is not touched here; it changes when the page reports its
    // new state.
    if (isCurrentSession() && m_callID && !m_ending)
        sendCommand(QStringLiteral("mute"));
}

void DesktopVoicePanel::applyTheme(const QString &theme)
{
    // The theme name is pasted into a script below, so nothing but these three words may pass.
    if (theme != QLatin1String("system") && theme != QLatin1String("light") && theme != QLatin1String("dark"))
        return;
    const bool dark = theme == QLatin1String("dark") || (theme == QLatin1String("system") && m_env.systemIsDark());
    // An explicit theme is passed on to the compact control as a fixed value, while "system" is
    // stored as no value. The page, by contrast, gets the resolved light or dark.
    if (m_document)
        m_dark = theme == QLatin1String("system") ? std::nullopt : std::optional<bool>(dark);
    updatePanelVisibility();
    if (m_ready && m_document) {
        const QString flag = dark ? QStringLiteral("true") : QStringLiteral("false");
        const QString inverse = dark ? QStringLiteral("false") : QStringLiteral("true");
        // Writing to localStorage can throw in a browser, so it has its own try block and the
        // class changes after it still run.
        m_document->runScript(QStringLiteral("try { localStorage.setItem('theme', '") + theme
                              + QStringLiteral("'); } catch (_) {} document.documentElement.classList.toggle('dark', ")
                              + flag + QStringLiteral("); document.documentElement.classList.toggle('light', ")
                              + inverse + QStringLiteral(");"));
    }
}

// MARK: the page host

void DesktopVoicePanel::createPanel()
{
    if (!m_env.makeDocument)
        return;
    VoiceDocumentSeed seed;
    const QUrl origin = m_env.webOrigin();
    if (origin.isValid() && !origin.host().isEmpty()) {
        const QString scheme = origin.scheme().toLower();
        // A port that is the scheme's default is left out, the way browsers write an origin: 443
        // on https is dropped, 8443 is kept. For other schemes the value is -1, so a given port
        // stays.
        const int defaultPort = scheme == QLatin1String("https") ? 443 : (scheme == QLatin1String("http") ? 80 : -1);
        seed.origin = scheme + QStringLiteral("://") + origin.host().toLower();
        if (origin.port() != -1 && origin.port() != defaultPort)
            seed.origin += QLatin1Char(':') + QString::number(origin.port());
    }
    seed.token = m_env.sessionToken().value_or(QString());
    seed.theme = m_env.theme();
    m_document = m_env.makeDocument(seed, *this);
    if (!m_document)
        return;
    m_keepRunning = true;
    // The page starts concealed and without control regions; its ready message reveals it.
    m_document->setRevealed(false);
    m_document->setControlRegions(std::nullopt);
    applyTheme(seed.theme);
}

void DesktopVoicePanel::loadDocument()
{
    // A new number makes earlier attempts stale, whether they still wait for an address or for the
    // time-out.
    const quint64 attempt = ++m_loadAttempt;
    if (m_document) {
        m_document->setControlRegions(std::nullopt);
        m_document->setRevealed(false);
    }
    m_ready = false;
    m_documentFailed = false;
    m_loadTimeout.stop();
    updatePanelVisibility();
    // The generation is passed by value, so the coroutine can compare it with the current one
    // after its wait.
    detach(runLoad(attempt, m_generation), logger, "loadDocument");
}

QCoro::Task<void> DesktopVoicePanel::runLoad(quint64 attempt, std::optional<quint64> generation)
{
    // Taken before the first wait, because afterwards the panel may no longer exist.
    const TaskLife life = m_guard.life();
    if (!m_env.authenticatedUrl)
        co_return;
    auto fetch = m_env.authenticatedUrl(voicePagePath);
    const std::optional<QUrl> url = co_await fetch;
    // The life test has to come first: reading m_loadAttempt would touch a destroyed panel.
    if (!life || attempt != m_loadAttempt)
        co_return;
    if (!url) {
        if (m_generation == generation)
            showLoadError();
        co_return;
    }
    // Session, call page address and document may each have changed during the wait, so they are
    // checked again before anything is loaded.
    if (!isCurrentSession() || m_generation != generation || !isVoicePage(*url) || !m_document)
        co_return;
    m_document->load(*url);
    // A server that takes the request and never answers would leave the
    // call "Connecting" for ever: past the time-out the load has failed.
    m_loadTimeout.start(loadTimeout, guarded(logger, "loadTimeout", [this, attempt] {
        if (attempt != m_loadAttempt || !m_document)
            return;
        logger.notice(QStringLiteral("voice page load timed out"));
        ++m_loadAttempt;
        m_document->stopLoading();
        showLoadError();
    }));
}

void DesktopVoicePanel::retryLoading()
{
    if (m_ready)
        return;
    // Without a call, a retry opens a new one with a coordinator source that starts by itself once
    // the page is ready.
    if (!m_callID) {
        m_callID = QUuid::createUuid();
        m_request = QJsonObject{{QStringLiteral("source"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("coordinator")}}},
                                {QStringLiteral("autoStart"), true}};
    }
    if (!m_document)
        createPanel();
    m_observingWindows = true;
    publishState();
    loadDocument();
}

void DesktopVoicePanel::showLoadError()
{
    if (m_document) {
        m_document->setControlRegions(std::nullopt);
        m_document->setRevealed(false);
    }
    // Set before publishing, because the compact snapshot derives its failed and canRetry flags
    // from it. The call id is kept, so the user can still choose between trying again and ending.
    m_documentFailed = true;
    m_live = false;
    m_connectionState = QStringLiteral("ended");
    publishState();
    // May show nothing if the app is in the background; windowsDidChange() tries again later.
    showFailureAlert();
}

void DesktopVoicePanel::showFailureAlert()
{
    // The alert needs an active, visible app with a main window. m_documentFailed stays set when
    // it is held back, which keeps the later attempt possible.
    if (m_sheetShown || !m_documentFailed || !isCurrentSession() || !m_callID || !m_env.appActive()
        || m_env.appHidden() || !m_env.hasMainWindow())
        return;
    const quint64 generation = *m_generation;
    const QUuid call = *m_callID;
    QPointer<DesktopVoicePanel> self(this);
    m_sheetShown = m_env.beginSheet(
        VoiceSheet{QStringLiteral("Diri Rezo couldn’t connect"), QStringLiteral("Try connecting again, or end this call."),
                   {QStringLiteral("Try again"), QStringLiteral("End call")}},
        [self, generation, call](int button) {
            if (!self || !self->isCurrentSession() || self->m_generation != generation || self->m_callID != call
                || self->m_ending)
                return;
            // Cleared first, so that a retry that fails again can put up a new alert.
            self->m_sheetShown = false;
            if (button == 0)
                self->retryLoading();
            else
                self->endCall();
        });
}

// Returns whether the navigation may go ahead. Anything but the voice page of the current session
// is refused.
bool DesktopVoicePanel::decideNavigation(const QUrl &url, bool mainFrame)
{
    if (isCurrentSession() && isVoicePage(url)) {
        // A ready page that carries a call must not be reloaded, since that would cut the call
        // off. The deployment reload clears m_ready first to get past this.
        if (m_ready && (m_callID || m_ending))
            return false;
        if (mainFrame) {
            m_ready = false;
            if (m_document)
                m_document->setControlRegions(std::nullopt);
        }
        return true;
    }
    // Being sent elsewhere before the page was ready, for example by a redirect, means the load
    // has failed. Once it is ready, the attempt is refused without further effect.
    if (!m_ready)
        showLoadError();
    return false;
}

void DesktopVoicePanel::navigationStarted()
{
    if (m_document)
        m_env.cancelOptionalReload(*m_document);
    m_ready = false;
}

void DesktopVoicePanel::navigationCommitted()
{
    // The server has answered, so the time-out has done its job. Readiness still waits for the
    // page's own message.
    m_loadTimeout.stop();
    m_ready = false;
    if (m_document) {
        m_document->setControlRegions(std::nullopt);
        m_document->setRevealed(false);
    }
}

void DesktopVoicePanel::navigationFailed(bool superseded)
{
    // A newer navigation has replaced this one, and its outcome is the one that counts.
    if (superseded)
        return;
    m_loadTimeout.stop();
    showLoadError();
}

void DesktopVoicePanel::processEnded()
{
    m_loadTimeout.stop();
    // An open call survives the loss of its page process and offers a retry. With no call, or one
    // already ending, there is nothing left to keep.
    if (m_callID && !m_ending) {
        m_ready = false;
        ++m_loadAttempt;
        showLoadError();
    } else {
        tearDown();
    }
}

void DesktopVoicePanel::mediaRequested(const QUrl &frameUrl, bool mainFrame, bool microphoneOnly,
                                       std::function<void(bool)> decide)
{
    // Refusals are answered as well, so the request is not left open. A grant needs the main frame
    // of the voice page, a running call and a request for the microphone alone.
    if (!isCurrentSession() || !m_callID || m_ending || !mainFrame || !isVoicePage(frameUrl) || !microphoneOnly) {
        decide(false);
        return;
    }
    detach(decideMicrophone(std::move(decide), *m_generation, *m_callID), logger, "microphone");
}

// The parameters are taken by value because the coroutine outlives its caller's arguments. The
// callback therefore stays usable even after the panel is gone.
QCoro::Task<void> DesktopVoicePanel::decideMicrophone(std::function<void(bool)> decide, quint64 generation, QUuid call)
{
    bool decided = false;
    const auto answer = [&decided, &decide](bool grant) {
        if (!decided) {
            decided = true;
            decide(grant);
        }
    };
    const TaskLife life = m_guard.life();
    // Without an access hook the system is not asked, and the checks at the end decide alone.
    bool granted = true;
    if (m_env.microphoneAccess) {
        auto access = m_env.microphoneAccess();
        granted = co_await access;
    }
    // Answers without touching any member, since the panel no longer exists.
    if (!life) {
        answer(false);
        co_return;
    }
    // The call may have ended or been replaced while the user was looking at the permission
    // question, so a grant is matched against the call that asked.
    answer(granted && isCurrentSession() && m_generation == generation && m_callID == call && !m_ending);
}

// MARK: the page's messages

void DesktopVoicePanel::pageMessage(const QUrl &frameUrl, bool mainFrame, const BridgeBody &body)
{
    if (!isCurrentSession() || !mainFrame || !isVoicePage(frameUrl) || !m_document)
        return;
    const QString action = body.value(QStringLiteral("action"));
    if (action == QLatin1String("desktopVoiceReady")) {
        logger.info(QStringLiteral("voice page ready"));
        // Has to precede startPendingCall(), which returns while the page is not ready.
        m_ready = true;
        m_documentFailed = false;
        m_document->setRevealed(true);
        m_document->setMediaActive(true);
        startPendingCall();
    } else if (action == QLatin1String("desktopVoiceState")) {
        acceptState(body);
    } else if (action == QLatin1String("desktopVoiceFeed")) {
        acceptFeed(body);
    } else if (action == QLatin1String("desktopVoiceLevel")) {
        acceptLevel(body);
    } else if (action == QLatin1String("desktopVoiceEnded")) {
        const auto id = body.constFind(QStringLiteral("callId"));
        // An end without an id is accepted when no call is open; otherwise the ids must match. A
        // late end from the previous call thus cannot finish the current one.
        const bool matches = id == body.constEnd() ? !m_callID : (m_callID && *id == callIdText(*m_callID));
        if (matches)
            finishCall();
    } else if (action == QLatin1String("desktopVoiceMinimize")) {
        updatePanelVisibility();
    } else if (action == QLatin1String("desktopVoiceHeight")) {
        // The call window is never shown here, so its height has nothing to follow.
    } else if (action == QLatin1String("desktopVoiceNavigate")) {
        const QString path = body.value(QStringLiteral("path"));
        if (!VoiceRequests::isInternalPath(path, m_env.webOrigin()))
            return;
        m_env.showMainWindow();
        m_env.activateTab(QStringLiteral("home"), path);
    } else if (action == QLatin1String("desktopVoiceControls")) {
        const auto it = body.constFind(QStringLiteral("regions"));
        m_document->setControlRegions(
            VoiceRequests::validRegions(it == body.constEnd() ? std::nullopt : std::optional<QString>(*it)));
    } else if (action == QLatin1String("desktopReloadIntent")) {
        if (body.contains(QStringLiteral("documentID")) && body.contains(QStringLiteral("reason")))
            m_env.recordWebIntent(body.value(QStringLiteral("documentID")), body.value(QStringLiteral("reason")));
    } else if (action == QLatin1String("desktopRequestReload")) {
        if (body.value(QStringLiteral("reason")) != QLatin1String("deployment_update")
            || !body.contains(QStringLiteral("documentID")))
            return;
        QPointer<DesktopVoicePanel> self(this);
        // Kept for comparison: the callbacks check that it is still the current page before they
        // use it, as the page may have been torn down in between.
        VoiceCallDocument *document = m_document.get();
        m_env.requestDeploymentReload(
            *document, body.value(QStringLiteral("documentID")),
            [self, document] { return self && self->isCurrentSession() && self->m_document.get() == document; },
            [self, document] {
                if (!self || !self->isCurrentSession() || self->m_document.get() != document)
                    return;
                const QUrl url = document->url();
                if (!self->isVoicePage(url))
                    return;
                // decideNavigation() refuses to reload a ready page during a call, so the flag
                // must drop before the reload begins.
                self->m_ready = false;
                if (self->m_env.authenticatedReload)
                    self->m_env.authenticatedReload(*document, url);
                else
                    document->load(url);
            });
    }
}

void DesktopVoicePanel::acceptState(const BridgeBody &body)
{
    const auto state = VoiceRequests::validState(body.value(QStringLiteral("state")));
    // Reports about another call are dropped, so a late one cannot overwrite the state of the
    // current call.
    if (!state || !m_callID || state->value(QStringLiteral("callId")).toString() != callIdText(*m_callID))
        return;
    m_live = state->value(QStringLiteral("live")).toBool();
    m_muted = state->value(QStringLiteral("muted")).toBool();
    if (state->contains(QStringLiteral("source")) && m_request)
        m_request->insert(QStringLiteral("source"), state->value(QStringLiteral("source")));
    if (state->value(QStringLiteral("origin")).isString())
        m_origin = state->value(QStringLiteral("origin")).toString();
    // A page that sends no connectionState gets one from its live flag: true gives "listening",
    // false gives "ended".
    if (state->contains(QStringLiteral("connectionState")))
        m_connectionState = state->value(QStringLiteral("connectionState")).toString();
    else
        m_connectionState = m_live ? QStringLiteral("listening") : QStringLiteral("ended");
    publishState();
}

void DesktopVoicePanel::acceptFeed(const BridgeBody &body)
{
    const auto feed = VoiceRequests::validFeed(body.value(QStringLiteral("feed")));
    if (!feed || !m_callID || feed->value(QStringLiteral("callId")).toString() != callIdText(*m_callID))
        return;
    // Stored in re-encoded form from the validated object, because the text is later pasted into
    // scripts.
    m_feedJSON = encode(*feed);
    broadcast(QStringLiteral("zelm:desktop-voice-feed"), *m_feedJSON);
    updatePanelVisibility();
}

void DesktopVoicePanel::acceptLevel(const BridgeBody &body)
{
    const auto id = body.constFind(QStringLiteral("callId"));
    if (id == body.constEnd() || !m_callID || *id != callIdText(*m_callID))
        return;
    const auto level = VoiceRequests::validLevel(body.value(QStringLiteral("level")));
    if (!level)
        return;
    m_levelJSON = encode(QJsonObject{{QStringLiteral("callId"), *id}, {QStringLiteral("level"), *level}});
    if (m_compact)
        m_compact->updateLevel(*level);
    // The level goes to the tab that shows the call card and not to all tabs, and it does not pass
    // through publishState().
    if (QObject *tab = currentCardDestination())
        broadcast(QStringLiteral("zelm:desktop-voice-level"), *m_levelJSON, tab);
}

// MARK: relay

void DesktopVoicePanel::publishState()
{
    if (m_env.notifications)
        m_env.notifications->post(desktopVoiceStateChanged);
    emit stateChanged();
    // Both values come from the request. A source that is not an object, or an invitation id that
    // is not a string, is published as null.
    const auto source = m_request ? m_request->value(QStringLiteral("source")) : QJsonValue();
    const auto invitation = m_request ? m_request->value(QStringLiteral("invitationId")) : QJsonValue();
    const QJsonObject detail{
        {QStringLiteral("callId"), m_callID ? QJsonValue(callIdText(*m_callID)) : QJsonValue()},
        {QStringLiteral("live"), m_live},
        {QStringLiteral("muted"), m_muted},
        {QStringLiteral("source"), source.isObject() ? source : QJsonValue()},
        {QStringLiteral("origin"), optionalText(m_origin)},
        {QStringLiteral("connectionState"), m_connectionState},
        {QStringLiteral("invitationId"), invitation.isString() ? invitation : QJsonValue()},
        {QStringLiteral("recordingBlocked"), m_env.isRecording()},
    };
    // Cached, so that a call card appearing later can be brought up to date without asking the
    // page.
    m_stateJSON = encode(detail);
    broadcast(QStringLiteral("zelm:desktop-voice-state"), *m_stateJSON);
    m_env.searchPanelVoiceState(*m_stateJSON);
    // Comes last because it may replay m_stateJSON to a new card, which should get the fresh
    // state.
    updatePanelVisibility();
}

void DesktopVoicePanel::sendCommand(const QString &command, const std::optional<QString> &voice)
{
    if (!m_callID)
        return;
    QJsonObject detail{{QStringLiteral("callId"), callIdText(*m_callID)}, {QStringLiteral("command"), command}};
    if (voice)
        detail.insert(QStringLiteral("voice"), *voice);
    dispatch(QStringLiteral("zelm:desktop-voice-command"), encode(detail));
}

// Sends an event to the voice page, and drops it if the page is not ready or has moved to another
// address. The JSON becomes part of the script text, so callers pass text made by encode().
void DesktopVoicePanel::dispatch(const QString &event, const QString &json)
{
    if (!isCurrentSession() || !m_ready || !m_document || !isVoicePage(m_document->url()))
        return;
    m_document->runScript(QStringLiteral("document.dispatchEvent(new CustomEvent('") + event
                          + QStringLiteral("', {detail: ") + json + QStringLiteral("}))"));
}

// Reaches the app's tabs on window, whereas dispatch() uses document in the voice page. Tabs
// showing another origin are skipped, even when one is named as the target.
void DesktopVoicePanel::broadcast(const QString &event, const QString &json, QObject *to)
{
    const QString script =
        QStringLiteral("window.dispatchEvent(new CustomEvent('") + event + QStringLiteral("', {detail: ") + json + QStringLiteral("}))");
    const QList<QObject *> tabs = to ? QList<QObject *>{to} : m_env.tabs.all();
    for (QObject *tab : tabs)
        if (tab && isWebOrigin(m_env.tabs.url(tab)))
            m_env.tabs.runScript(tab, script);
}

// MARK: main-page requests

void DesktopVoicePanel::handleMainMessage(const BridgeBody &body)
{
    if (!m_env.isMessaging() || !m_env.signedIn())
        return;
    if (m_generation && !isCurrentSession())
        tearDown();
    const auto request = VoiceRequests::mainRequest(body, m_callID, m_ending);
    if (!request)
        return;
    switch (request->kind) {
    case MainRequest::Kind::open:
        show(request->request, request->origin);
        break;
    case MainRequest::Kind::context:
        // Only text that parsed as a JSON object is kept; it is sent again as
        // its own re-serialised form so nothing the page wrote reaches a script.
        if (const auto object = jsonObject(request->context, VoiceRequests::maxContextBytes)) {
            m_contextJSON = encode(*object);
            dispatch(QStringLiteral("zelm:desktop-voice-context"), *m_contextJSON);
        }
        break;
    case MainRequest::Kind::command:
        sendCommand(request->command, request->voice);
        break;
    case MainRequest::Kind::requestState:
        // This publishes the state again, so a tab that has just loaded catches up; the last feed
        // follows if there is one.
        watchRecordingAvailability();
        if (m_callID && m_feedJSON) {
            broadcast(QStringLiteral("zelm:desktop-voice-feed"), *m_feedJSON);
            updatePanelVisibility();
        }
        break;
    case MainRequest::Kind::end:
        endCall();
        break;
    case MainRequest::Kind::dropped:
        break;
    }
}

// MARK: call surface

void DesktopVoicePanel::receiveCardPresence(QObject *tab, const CardPresence &presence, bool present)
{
    if (!tab || !isCurrentSession() || m_origin != QStringLiteral("composer") || m_ending) {
        logger.info(QStringLiteral("call card report ignored: no composer call"));
        return;
    }
    // The document generation tells a report from the current page apart from one sent by a page
    // the tab has since replaced.
    if (!m_callID || presence.callID != *m_callID || presence.documentGeneration != m_env.tabs.documentGeneration(tab)) {
        logger.info(QStringLiteral("call card report ignored: another call or document"));
        return;
    }
    logger.info(QStringLiteral("call card reported %1").arg(present ? QStringLiteral("present") : QStringLiteral("absent")));
    if (present)
        m_env.tabs.setCardPresence(tab, presence);
    else if (m_env.tabs.cardPresence(tab) == presence)
        m_env.tabs.setCardPresence(tab, std::nullopt);
    updatePanelVisibility();
}

// Gives the active tab if it can really show the call now: right origin, on screen, ready, and
// with a card reported for this call. Otherwise the result is null.
QObject *DesktopVoicePanel::currentCardDestination() const
{
    if (!isCurrentSession() || m_ending || m_origin != QStringLiteral("composer"))
        return nullptr;
    QObject *tab = m_env.tabs.active();
    if (!tab || !isWebOrigin(m_env.tabs.url(tab)) || m_env.appHidden() || !m_env.tabs.onScreen(tab)
        || !m_env.tabs.documentReady(tab))
        return nullptr;
    // The stored report may predate a reload of the tab, so its document generation is compared
    // again.
    const auto presence = m_env.tabs.cardPresence(tab);
    if (!presence || !m_callID || presence->callID != *m_callID
        || presence->documentGeneration != m_env.tabs.documentGeneration(tab))
        return nullptr;
    return tab;
}

CompactVoiceSnapshot DesktopVoicePanel::compactSnapshot() const
{
    std::optional<QJsonObject> feed;
    if (m_feedJSON)
        feed = VoiceRequests::validFeed(*m_feedJSON);
    CompactVoiceSnapshot snapshot;
    snapshot.callID = m_callID.value_or(QUuid());
    // The feed's own status wins; the menu text fills in until a first feed has arrived.
    snapshot.status = feed ? feed->value(QStringLiteral("status")).toString() : menuStatus();
    snapshot.muted = m_muted;
    snapshot.live = m_live;
    snapshot.ending = m_ending;
    snapshot.failed = m_documentFailed || (feed && feed->value(QStringLiteral("error")).isString());
    snapshot.canRetry = m_documentFailed || (feed && feed->value(QStringLiteral("canRetry")).toBool());
    return snapshot;
}

void DesktopVoicePanel::updatePanelVisibility()
{
    QObject *destination = currentCardDestination();
    const std::optional<CardPresence> presence =
        destination ? m_env.tabs.cardPresence(destination) : std::optional<CardPresence>();
    // Comparing the presence as well catches a reload in the same tab: the tab is unchanged but
    // the document generation differs, so the new card receives the cached messages too.
    if (destination != m_cardDestination.data() || presence != m_cardDestinationPresence) {
        m_cardDestination = destination;
        m_cardDestinationPresence = presence;
        if (destination) {
            logger.notice(QStringLiteral("the call shows in the page's call card"));
            if (m_stateJSON)
                broadcast(QStringLiteral("zelm:desktop-voice-state"), *m_stateJSON, destination);
            if (m_feedJSON)
                broadcast(QStringLiteral("zelm:desktop-voice-feed"), *m_feedJSON, destination);
            if (m_levelJSON)
                broadcast(QStringLiteral("zelm:desktop-voice-level"), *m_levelJSON, destination);
        }
    }
    if (!m_document)
        return;
    const bool started = isCurrentSession() && m_callID && autoStart();
    const bool appActive = m_env.appActive() && !m_env.appHidden();
    // The control's own focus is part of the decision, because using the control can itself change
    // which window is active.
    const bool compactFocus = m_compact && m_compact->hasKeyboardFocus();
    const auto presentation = compactPresentation(started, m_ending, appActive, m_origin, compactFocus);
    if (presentation == CompactVoicePresentation::compact) {
        if (!m_callID)
            return;
        const CompactVoiceSnapshot snapshot = compactSnapshot();
        // Created on first need and then reused until finishCall(); later passes just hand it a
        // new snapshot.
        if (!m_compact && m_env.makeCompact) {
            const quint64 generation = *m_generation;
            QPointer<DesktopVoicePanel> self(this);
            // The generation is fixed at creation, so a click that arrives after a session change
            // is recognised and ignored.
            m_compact = m_env.makeCompact(snapshot, [self, generation](const QUuid &call, CompactVoiceAction action) {
                if (self)
                    self->handleCompactAction(generation, call, action);
            });
            m_compactGeneration = generation;
            if (m_compact)
                logger.notice(QStringLiteral("compact call control shown"));
        }
        if (!m_compact)
            return;
        m_place = VoiceDocumentPlace::compactControl;
        m_document->park(m_place);
        m_compact->show(snapshot, m_dark);
        return;
    }
    if (isCurrentSession() && m_callID && m_env.hasMainWindow()) {
        m_place = VoiceDocumentPlace::mainWindow;
        m_document->park(m_place);
    }
    // Hidden and not closed, so the same control can come back during this call.
    if (m_compact)
        m_compact->hide();
}

void DesktopVoicePanel::handleCompactAction(quint64 generation, const QUuid &call, CompactVoiceAction action)
{
    // A click may arrive after its call has ended or been replaced; acting on it would hit the
    // wrong call.
    if (!isCurrentSession() || m_generation != generation || m_callID != call || m_ending)
        return;
    switch (action) {
    case CompactVoiceAction::toggleMute:
        // Muting has no meaning before the page reports the call live, so the click is dropped.
        if (m_live)
            sendCommand(QStringLiteral("mute"));
        break;
    case CompactVoiceAction::returnToCall:
        showWindow();
        break;
    case CompactVoiceAction::retry:
        // Retry has two meanings. If the page failed to load, it is loaded again; if the page is
        // up and its feed allows a retry, the page is told to do it.
        if (m_documentFailed) {
            retryLoading();
        } else if (m_feedJSON) {
            const auto feed = VoiceRequests::validFeed(*m_feedJSON);
            if (feed && feed->value(QStringLiteral("canRetry")).toBool())
                sendCommand(QStringLiteral("retry"));
        }
        break;
    case CompactVoiceAction::end:
        endCall();
        break;
    }
}

} // namespace zelm::voice

#include "moc_DesktopVoicePanel.cpp"
