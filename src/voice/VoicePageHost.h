#pragma once

#include "voice/VoicePanelEnvironment.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineProfile;

namespace zelm::webview {
class CallNativeChannel;
class PageContentsRenewal;
} // namespace zelm::webview

namespace zelm::voice {

class VoicePage;

// The call page: a view-less Qt WebEngine page on the signed-in profile,
// seeded before its scripts run, with the "callNative" bridge. It never
// shows; it stays active while a call runs and may be frozen between calls.
// Main thread.
class VoicePageHost final : public QObject, public VoiceCallDocument {
    Q_OBJECT
public:
    VoicePageHost(QWebEngineProfile *profile, const VoiceDocumentSeed &seed, VoiceDocumentEvents &events,
                  QObject *parent = nullptr);
    ~VoicePageHost() override;

    // The seed script for a seed: the values reach only a document of the
    // seed's origin at the voice path.
    static QString seedScript(const VoiceDocumentSeed &seed);
    static QString continuityScript();
    // Keeps the page's capture tracks so a pause can end them.
    static QString captureScript();

    QUrl url() const override;
    void load(const QUrl &url) override;
    void stopLoading() override;
    void runScript(const QString &script) override;
    void setKeepRunningHidden(bool keepRunning) override;
    void setMediaActive(bool active) override;
    void setRevealed(bool revealed) override { m_revealed = revealed; }
    void setControlRegions(const std::optional<QList<QRectF>> &regions) override { m_regions = regions; }
    void park(VoiceDocumentPlace place) override { m_place = place; }
    void detach() override;

    QWebEnginePage *page() const;
    bool revealed() const { return m_revealed; }
    VoiceDocumentPlace place() const { return m_place; }
    const std::optional<QList<QRectF>> &controlRegions() const { return m_regions; }
    // Scripts pushed while the page was frozen, run when it runs again.
    qsizetype heldScriptCount() const { return m_held.size(); }

private:
    friend class VoicePage;

    // The main-frame navigation the controller allowed, until its load ends.
    struct Navigation {
        QUrl firstUrl;
        QUrl url; // after redirects
        bool committed = false;
    };

    void mainFrameDecided(const QUrl &url, bool redirect, bool reload, bool allowed);
    void documentCreated();
    void loadEnded(const QWebEngineLoadingInfo &info);

    // None once detached.
    VoiceDocumentEvents *m_events = nullptr;
    VoicePage *m_page = nullptr;
    std::unique_ptr<webview::CallNativeChannel> m_channel;
    // A child of the page.
    QPointer<webview::PageContentsRenewal> m_renewal;
    qint64 m_documentGeneration = 0;
    std::optional<Navigation> m_navigation;
    bool m_keepRunning = false;
    QStringList m_held;
    bool m_revealed = false;
    std::optional<QList<QRectF>> m_regions;
    VoiceDocumentPlace m_place = VoiceDocumentPlace::none;
};

} // namespace zelm::voice
