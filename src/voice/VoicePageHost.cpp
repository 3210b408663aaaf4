#include "voice/VoicePageHost.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "webview/bridge/CallNativeChannel.h"
#include "webview/watchdog/PageContentsRenewal.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <utility>

namespace zelm::voice {

namespace {

const Logger logger("voice-page");

// Chromium's net::ERR_ABORTED: the load was cancelled or replaced.
constexpr int errAborted = -3;

// Two URLs of one document: equal apart from the fragment.
bool sameDocument(const QUrl &a, const QUrl &b)
{
    return a.adjusted(QUrl::RemoveFragment) == b.adjusted(QUrl::RemoveFragment);
}

} // namespace

// The page's navigation decisions go to the controller.
class VoicePage final : public QWebEnginePage {
public:
    VoicePage(QWebEngineProfile *profile, VoiceDocumentEvents &events, VoicePageHost &host)
        : QWebEnginePage(profile, &host), m_events(&events), m_host(&host)
    {
    }
    void detach() { m_events = nullptr; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        // The engine reloading the contents it renews: the host loads.
        if (m_host->m_renewal && m_host->m_renewal->refusesNavigation(isMainFrame))
            return false;
        bool allowed = false;
        callSafely(logger, "VoicePage::acceptNavigationRequest", [&] {
            allowed = m_events && m_events->decideNavigation(url, isMainFrame);
            if (isMainFrame && m_events)
                m_host->mainFrameDecided(url, type == NavigationTypeRedirect, type == NavigationTypeReload, allowed);
        });
        return allowed;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }

private:
    VoiceDocumentEvents *m_events;
    VoicePageHost *m_host;
};

QString VoicePageHost::continuityScript()
{
    return QStringLiteral("window.__zelmDesktopContinuity = true;\n"
                          "window.__zelmDesktopContinuityDocumentID = crypto.randomUUID();");
}

QString VoicePageHost::captureScript()
{
    // Muting the page silences only its output: the microphone stays open
    // while the page holds a capture track. The tracks the page was given
    // are kept here, so pausing can end every one of them (and their
    // copies), and a capture granted just before the pause is ended as it
    // arrives. Media elements that were playing resume with the page.
    return QStringLiteral(R"JS((() => {
  if (window.__zelmVoiceCapture) return;
  const tracks = new Set();
  const stopped = new Set();
  let paused = false;
  const keepTrack = (track) => {
    if (track.readyState === 'ended') return;
    tracks.add(track);
    track.addEventListener('ended', () => tracks.delete(track));
  };
  const keep = (stream) => { stream.getTracks().forEach(keepTrack); };
  const refused = () => new DOMException('The microphone is paused', 'NotAllowedError');
  const devices = window.MediaDevices && MediaDevices.prototype;
  if (devices && typeof devices.getUserMedia === 'function') {
    const getUserMedia = devices.getUserMedia;
    devices.getUserMedia = function (constraints) {
      if (paused) return Promise.reject(refused());
      return getUserMedia.call(this, constraints).then((stream) => {
        if (paused) {
          stream.getTracks().forEach((t) => t.stop());
          throw refused();
        }
        keep(stream);
        return stream;
      });
    };
  }
  if (typeof navigator.webkitGetUserMedia === 'function') {
    navigator.webkitGetUserMedia = function (constraints, done, failed) {
      navigator.mediaDevices.getUserMedia(constraints).then(done, failed);
    };
  }
  if (window.MediaStreamTrack) {
    const clone = MediaStreamTrack.prototype.clone;
    MediaStreamTrack.prototype.clone = function () {
      const copy = clone.call(this);
      if (tracks.has(this)) keepTrack(copy);
      return copy;
    };
  }
  if (window.MediaStream) {
    const clone = MediaStream.prototype.clone;
    MediaStream.prototype.clone = function () {
      const copy = clone.call(this);
      if (this.getTracks().some((t) => tracks.has(t))) keep(copy);
      return copy;
    };
  }
  const eachFrame = (name) => {
    for (let i = 0; i < window.frames.length; ++i) {
      try { window.frames[i].__zelmVoiceCapture[name](); } catch (_) {}
    }
  };
  Object.defineProperty(window, '__zelmVoiceCapture', {value: Object.freeze({
    pause() {
      paused = true;
      tracks.forEach((t) => t.stop());
      tracks.clear();
      document.querySelectorAll('audio,video').forEach((m) => {
        if (!m.paused) stopped.add(m);
        try { m.pause(); } catch (_) {}
      });
      eachFrame('pause');
    },
    resume() {
      paused = false;
      stopped.forEach((m) => {
        if (m.isConnected && m.paused) { try { m.play().catch(() => {}); } catch (_) {} }
      });
      stopped.clear();
      eachFrame('resume');
    }
  })});
})();)JS");
}

QString VoicePageHost::seedScript(const VoiceDocumentSeed &seed)
{
    const QJsonObject object{{QStringLiteral("origin"), seed.origin},
                             {QStringLiteral("token"), seed.token},
                             {QStringLiteral("theme"), seed.theme},
                             {QStringLiteral("path"), voicePagePath}};
    // The session token goes only into the voice page of the web
    // application's own origin, never into another document this page loads.
    return QStringLiteral("(() => {\n  const seed = ")
        + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))
        + QStringLiteral(";\n"
                         "  if (!seed.origin || location.origin !== seed.origin || location.pathname !== seed.path) return;\n"
                         "  window.__zelmIsWebView = true;\n"
                         "  window.__zelmDesktopVoicePanel = true;\n"
                         "  if (seed.token) window.__zelmNativeSessionToken = seed.token;\n"
                         "  try { localStorage.setItem('theme', seed.theme); } catch (_) {}\n"
                         "})();");
}

VoicePageHost::VoicePageHost(QWebEngineProfile *profile, const VoiceDocumentSeed &seed, VoiceDocumentEvents &events,
                             QObject *parent)
    : QObject(parent), m_events(&events)
{
    m_page = new VoicePage(profile, events, *this);
    // After its renderer ends the page comes back in fresh contents.
    m_renewal = &webview::PageContentsRenewal::watch(*m_page);
    QWebEngineSettings *settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    m_page->setBackgroundColor(Qt::transparent);

    const auto add = [this](const QString &name, const QString &source, bool subFrames) {
        QWebEngineScript script;
        script.setName(name);
        script.setSourceCode(source);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(subFrames);
        m_page->scripts().insert(script);
    };
    add(QStringLiteral("zelm-voice-continuity"), continuityScript(), false);
    add(QStringLiteral("zelm-voice-seed"), seedScript(seed), false);
    // A frame of the page's own origin may capture too.
    add(QStringLiteral("zelm-voice-capture"), captureScript(), true);

    QPointer<VoicePage> page = m_page;
    m_channel = std::make_unique<webview::CallNativeChannel>(
        m_page, [this] { return m_documentGeneration; },
        guarded(logger, "VoicePageHost::callNative", [this, page](const webview::CallNativeMessage &message) {
            if (!page || message.oversizedLength > 0 || message.handlerName != webview::callNativeHandlerName)
                return;
            const auto body = webview::parseBridgeBody(message.body);
            if (!body)
                return;
            if (m_events)
                m_events->pageMessage(message.frameUrl, message.isMainFrame, *body);
        }));

    // Qt's loadStarted comes before the navigation is decided, so it says
    // nothing about the document. A new main-frame document shows itself
    // by asking for its bridge token as it is created, before any of its
    // messages can cross: that is the commit.
    connectGuarded(m_channel.get(), &webview::CallNativeChannel::handshake, this, logger,
                   "VoicePageHost::documentCreated", [this] { documentCreated(); });
    connectGuarded(m_page, &QWebEnginePage::loadingChanged, this, logger, "VoicePageHost::loadingChanged",
                   [this](const QWebEngineLoadingInfo &info) {
                       // A new document starts hidden until told otherwise.
                       if (m_keepRunning && !m_page->isVisible())
                           m_page->setVisible(true);
                       if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                           loadEnded(info);
                   });
    connectGuarded(m_page, &QWebEnginePage::renderProcessTerminated, this, logger,
                   "VoicePageHost::renderProcessTerminated",
                   [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                       if (m_events)
                           m_events->processEnded();
                   });
    connectGuarded(m_page, &QWebEnginePage::featurePermissionRequested, this, logger,
                   "VoicePageHost::featurePermissionRequested",
                   [this, page](const QUrl &securityOrigin, QWebEnginePage::Feature feature) {
                       if (!page)
                           return;
                       if (!m_events) {
                           page->setFeaturePermission(securityOrigin, feature, QWebEnginePage::PermissionDeniedByUser);
                           return;
                       }
                       // The requesting document is the main frame's when the
                       // origins agree; sub-frames of another origin are refused.
                       const QUrl current = page->url();
                       const bool mainFrame = securityOrigin.scheme() == current.scheme()
                           && securityOrigin.host() == current.host() && securityOrigin.port() == current.port();
                       m_events->mediaRequested(current, mainFrame, feature == QWebEnginePage::MediaAudioCapture,
                                               [page, securityOrigin, feature](bool grant) {
                                                   if (page)
                                                       page->setFeaturePermission(
                                                           securityOrigin, feature,
                                                           grant ? QWebEnginePage::PermissionGrantedByUser
                                                                 : QWebEnginePage::PermissionDeniedByUser);
                                               });
                   });
}

VoicePageHost::~VoicePageHost()
{
    m_channel.reset();
    delete m_page;
}

QWebEnginePage *VoicePageHost::page() const { return m_page; }

void VoicePageHost::mainFrameDecided(const QUrl &url, bool redirect, bool reload, bool allowed)
{
    if (redirect && m_navigation) {
        // A refused redirect ends the load; the refusal was reported.
        if (allowed)
            m_navigation->url = url;
        else
            m_navigation.reset();
        return;
    }
    if (!allowed)
        return;
    // A fragment change inside the current document makes no new document.
    const QUrl current = m_page->url();
    if (!reload && url.hasFragment() && !current.isEmpty() && sameDocument(url, current))
        return;
    m_navigation = Navigation{url, url, false};
    if (m_events)
        m_events->navigationStarted();
}

void VoicePageHost::documentCreated()
{
    // Messages of the document this one replaced are dropped from now on.
    ++m_documentGeneration;
    if (m_channel)
        m_channel->documentReplaced();
    // What was held for the old document means nothing to the new one.
    m_held.clear();
    if (m_navigation)
        m_navigation->committed = true;
    if (m_events)
        m_events->navigationCommitted();
}

void VoicePageHost::loadEnded(const QWebEngineLoadingInfo &info)
{
    // Only the load of an allowed navigation counts: a refused one ends its
    // load too, and the document it left alone goes on.
    if (!m_navigation
        || !(sameDocument(info.url(), m_navigation->url) || sameDocument(info.url(), m_navigation->firstUrl)))
        return;
    const Navigation navigation = *m_navigation;
    m_navigation.reset();
    if (!m_events)
        return;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        if (!navigation.committed)
            m_events->navigationFailed(true);
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        break;
    }
    // An error page, or an error status from the server, is no call page
    // even though a document came.
    if (!navigation.committed || info.isErrorPage()
        || info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        m_events->navigationFailed(info.errorCode() == errAborted);
}

void VoicePageHost::detach()
{
    m_events = nullptr;
    m_page->detach();
}

QUrl VoicePageHost::url() const { return m_page->url(); }

void VoicePageHost::load(const QUrl &url)
{
    if (m_renewal)
        m_renewal->renewIfRendererGone();
    m_page->load(url);
}

void VoicePageHost::stopLoading() { m_page->triggerAction(QWebEnginePage::Stop); }

void VoicePageHost::runScript(const QString &script)
{
    // A frozen page runs nothing: the push waits for the next call, once.
    if (m_page->lifecycleState() != QWebEnginePage::LifecycleState::Active) {
        m_held.removeAll(script);
        m_held.append(script);
        return;
    }
    m_page->runJavaScript(script);
}

void VoicePageHost::setKeepRunningHidden(bool keepRunning)
{
    // The page has no view: counted as visible it runs at full speed, as the
    // call needs; between calls it is hidden and then frozen.
    m_keepRunning = keepRunning;
    if (keepRunning) {
        m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
        m_page->setVisible(true);
        for (const QString &script : std::exchange(m_held, {}))
            m_page->runJavaScript(script);
    } else {
        m_page->setVisible(false);
        m_page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
    }
}

void VoicePageHost::setMediaActive(bool active)
{
    m_page->setAudioMuted(!active);
    // Straight to the page, never held: a capture must not outlast the pause.
    m_page->runJavaScript(active ? QStringLiteral("window.__zelmVoiceCapture && window.__zelmVoiceCapture.resume()")
                                 : QStringLiteral("window.__zelmVoiceCapture && window.__zelmVoiceCapture.pause()"));
}

} // namespace zelm::voice

#include "moc_VoicePageHost.cpp"
