#include "voice/VoicePageHost.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "webview/bridge/CallNativeChannel.h"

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

} // namespace

// The page's navigation decisions go to the controller.
class VoicePage final : public QWebEnginePage {
public:
    VoicePage(QWebEngineProfile *profile, VoiceDocumentEvents &events, QObject *parent)
        : QWebEnginePage(profile, parent), m_events(&events)
    {
    }
    void detach() { m_events = nullptr; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        bool allowed = false;
        callSafely(logger, "VoicePage::acceptNavigationRequest",
                   [&] { allowed = m_events && m_events->decideNavigation(url, isMainFrame); });
        return allowed;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }

private:
    VoiceDocumentEvents *m_events;
};

QString VoicePageHost::continuityScript()
{
    return QStringLiteral("window.__zelmDesktopContinuity = true;\n"
                          "window.__zelmDesktopContinuityDocumentID = crypto.randomUUID();");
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
    m_page = new VoicePage(profile, events, this);
    QWebEngineSettings *settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    m_page->setBackgroundColor(Qt::transparent);

    const auto add = [this](const QString &name, const QString &source) {
        QWebEngineScript script;
        script.setName(name);
        script.setSourceCode(source);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        m_page->scripts().insert(script);
    };
    add(QStringLiteral("zelm-voice-continuity"), continuityScript());
    add(QStringLiteral("zelm-voice-seed"), seedScript(seed));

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

    connectGuarded(m_page, &QWebEnginePage::loadStarted, this, logger, "VoicePageHost::loadStarted", [this] {
        ++m_documentGeneration;
        // What was held for the old document means nothing to the new one.
        m_held.clear();
        if (!m_events)
            return;
        m_events->navigationStarted();
        if (m_events)
            m_events->navigationCommitted();
    });
    connectGuarded(m_page, &QWebEnginePage::loadingChanged, this, logger, "VoicePageHost::loadingChanged",
                   [this](const QWebEngineLoadingInfo &info) {
                       // A new document starts hidden until told otherwise.
                       if (m_keepRunning && !m_page->isVisible())
                           m_page->setVisible(true);
                       if (m_events && info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
                           m_events->navigationFailed(false);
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

void VoicePageHost::detach()
{
    m_events = nullptr;
    m_page->detach();
}

QUrl VoicePageHost::url() const { return m_page->url(); }

void VoicePageHost::load(const QUrl &url) { m_page->load(url); }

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
    if (!active)
        m_page->runJavaScript(QStringLiteral(
            "document.querySelectorAll('audio,video').forEach(function (m) { try { m.pause(); } catch (_) {} });"));
}

} // namespace zelm::voice

#include "moc_VoicePageHost.cpp"
