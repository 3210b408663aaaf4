#pragma once

#include "core/TaskGuard.h"
#include "searchpanel/DesktopSearchWindow.h"
#include "searchpanel/SearchBridge.h"
#include "searchpanel/SearchFileQueue.h"
#include "searchpanel/SearchFileTransfer.h"
#include "searchpanel/SearchPageOrigin.h"
#include "searchpanel/SearchPageReadiness.h"
#include "searchpanel/SearchPanelBridgeHandler.h"
#include "searchpanel/SearchPanelEnvironment.h"
#include "searchpanel/SearchPanelRecorder.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class QWebEnginePage;
class QWebEngineView;

namespace zelm::webview {
class CallNativeChannel;
class RecordingStateBridgeDriver;
struct CallNativeMessage;
} // namespace zelm::webview

namespace zelm::searchpanel {


// The web search panel of the desktop-shell interface: a floating window
// with the web application's "/desktop-search" page, signed in through a
// one-time hand-over, with its own "callNative" bridge. It relays context
// and choices between that page and the main window's document, moves files
// and captures into the page one at a time, and mirrors the theme, the
// voice call and the recording into it. What the page asks through its
// bridge goes to the panel's bridge handler, files and captures to its file
// transfer. Main thread.
class DesktopSearchPanel : public QObject, private SearchFileTransfer::Host {
    Q_OBJECT
public:
    // Event names pushed into the pages (fixed: nothing the page sends
    // becomes an event name).
    enum class PageEvent { context, result, shortcut, deliveryFailed, focus, recordingState };
    static QString eventName(PageEvent event);

    static inline const QString openingText = QStringLiteral("Opening search…");
    static inline const QString failureText = QStringLiteral("Search couldn’t connect. Try again or open Zelm.");

    static constexpr Duration prewarmDelay = std::chrono::milliseconds(350);
    static constexpr Duration contextRetryDelay = std::chrono::milliseconds(250);
    static constexpr int contextAttempts = 40;
    static constexpr Duration intentRetryDelay = std::chrono::milliseconds(100);
    static constexpr int intentAttempts = 50;
    // How long a lost activation must last before the panel hides.
    static constexpr Duration focusSettleDelay = std::chrono::milliseconds(100);

    // `recorder` outlives the panel.
    DesktopSearchPanel(SearchPanelEnvironment environment, SearchPanelRecorder &recorder, QObject *parent = nullptr);
    ~DesktopSearchPanel() override;

    // Showing and hiding.
    void show() override;
    void hide() override;
    void toggle();
    void startRecording();
    bool isVisible() const;
    // The main document reported that it is revealed: build the panel soon.
    void prewarmAfterMainReveal();
    void prewarm() override;
    void tearDown();
    // True while the main document must not be replaced (panel visible, a
    // choice or a transfer under way).
    bool blocksDocumentReplacement() const;
    bool isCurrentSession() const override;

    // Relay.
    void requestContext();
    void updateContext(const QString &json);
    void forwardIntent(const QString &json);
    void navigate(const QString &path);
    void deliverResult(const QString &json);
    void sendShortcut(const QString &action);
    // The active tab changed or its document was replaced: a choice handed
    // to the old document will not be answered.
    void mainDocumentChanged();

    // Files and captures.
    void openFiles(const QStringList &paths);
    void openFiles(const std::vector<QImage> &images, const std::vector<SearchFileQueue::File> &files);
    void performCapture(platform::CaptureMode mode);

    // Page state.
    void applyTheme(const QString &theme);
    void updateVoiceState(const QString &json);

    // For the app's wiring and tests.
    DesktopSearchWindow *window() const;
    QWebEngineView *webView() const;
    bool isReady() const { return m_readiness.ready(); }
    bool filesReady() const { return m_readiness.filesReady(); }
    qint64 documentGeneration() const { return m_readiness.document(); }
    const SearchFileQueue &pendingFiles() const { return m_transfer.queue(); }
    std::optional<QString> pendingSelectionID() const { return m_pendingSelectionID; }
    std::optional<QString> latestContext() const { return m_latestContext; }
    bool hasFileInFlight() const { return m_transfer.hasFileInFlight(); }
    const SearchPageOrigin &origin() const { return m_origin; }
    // The page is frozen while the panel is hidden with nothing for it to do.
    bool isPageFrozen() const;
    std::size_t heldScriptCount() const { return m_heldScripts.size(); }
    // A message as the channel hands it over (public for tests).
    void receive(const webview::CallNativeMessage &message);

    // What the page reports through its bridge.
    void pageReady();
    void pageFilesReady();
    void fileConsumed(const QString &document, const QString &id);
    void setHeight(double height);
    void repushRecordingState();

Q_SIGNALS:
    void visibilityChanged(bool visible);
    void readyChanged(bool ready);
    // A page event was dispatched into the panel page (for diagnostics and tests).
    void pageEventSent(const QString &name);

private:
    struct Page;

    bool webViewExists() const;

    // SearchFileTransfer::Host.
    std::optional<quint64> builtForGeneration() const override { return m_generation; }
    const SearchPageReadiness &readiness() const override { return m_readiness; }
    void fileRefused() override;
    QWebEnginePage *searchPage() const override;
    QWidget *alertParent() const override;
    void dismantle(bool now);
    void createPanel();
    void loadAuthenticatedDocument();
    QCoro::Task<void> runLoad(quint64 generation, std::uint64_t loadId);
    QCoro::Task<void> runPrewarm(quint64 generation, QPointer<QWebEnginePage> tab, qint64 document);
    void position();
    void publishVisibility();
    void focusInput();
    void dispatch(PageEvent event, const QString &json);
    // `kind` names a state push: a held one replaces the held push of its kind.
    void runInPanel(const QString &script, const QString &kind = QString());
    bool pageMayFreeze() const;
    void freezeWhenIdle() override;
    void wakePage() override;
    void resetDocumentReadiness();
    void showFailure();
    void onDeactivated();
    void hideIfStillInactive();
    bool isSearchPageShown() const override;

    // Relay tasks.
    QCoro::Task<void> runContextRequest(QUuid id, quint64 generation);
    QCoro::Task<void> runIntentDelivery(QUuid id, quint64 generation, QString intentJson);
    QCoro::Task<bool> evaluateInMainDocument(QString script);
    bool relayMayContinue(const QUuid &id, const std::optional<QUuid> &current, quint64 generation) const;
    void armSelectionTimeout();

    // Page state.
    void setupRecordingStateBridge();
    void publishRecordingState();

    SearchPanelEnvironment m_env;
    SearchPanelRecorder &m_recorder;
    Scheduler &m_scheduler;
    SearchPageOrigin m_origin;
    SearchPanelBridgeHandler m_bridge;
    QPointer<DesktopSearchWindow> m_window;
    std::unique_ptr<Page> m_page;
    SearchPageReadiness m_readiness;
    std::optional<quint64> m_generation;
    std::optional<QUrl> m_refusedNavigation;

    SearchFileTransfer m_transfer;

    // What was pushed into the page while it was frozen, in order.
    struct HeldScript {
        QString kind;
        QString script;
    };
    std::vector<HeldScript> m_heldScripts;

    std::unique_ptr<webview::RecordingStateBridgeDriver> m_recordingDriver;
    std::optional<QString> m_lastRecordingStateJSON;

    std::optional<QString> m_latestContext;
    std::optional<QUuid> m_contextID;
    std::optional<QUuid> m_intentID;
    std::optional<QString> m_pendingSelectionID;
    ScopedTimer m_selectionTimeout;
    ScopedTimer m_deactivationCheck;
    std::uint64_t m_loadId = 0;
    std::uint64_t m_prewarmId = 0;

    TaskGuard m_tasks;
    // Cancelled by teardown: the tasks of one built panel.
    TaskGuard m_panelTasks;
};

} // namespace zelm::searchpanel
