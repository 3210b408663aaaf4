#pragma once

#include "core/TaskGuard.h"
#include "searchpanel/DesktopSearchWindow.h"
#include "searchpanel/SearchFileQueue.h"
#include "searchpanel/SearchFileTransfer.h"
#include "searchpanel/SearchPageEvent.h"
#include "searchpanel/SearchPageHost.h"
#include "searchpanel/SearchPageMirror.h"
#include "searchpanel/SearchPageOrigin.h"
#include "searchpanel/SearchPanelBridgeHandler.h"
#include "searchpanel/SearchPanelEnvironment.h"
#include "searchpanel/SearchPanelRecorder.h"
#include "searchpanel/SearchPanelRelay.h"
#include "searchpanel/SearchPanelWindow.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class QWebEnginePage;
class QWebEngineView;

namespace zelm::webview {
struct CallNativeMessage;
} // namespace zelm::webview

namespace zelm::searchpanel {

// The web search panel of the desktop-shell interface: a floating window
// with the web application's "/desktop-search" page, signed in through a
// one-time hand-over, with its own "callNative" bridge. It composes its
// parts: the window, the page, the relay with the main window's document,
// the mirror of the app's state in the page, the bridge handler and the
// file transfer; it decides when the panel is built, shown, hidden and torn
// down. Main thread.
class DesktopSearchPanel : public QObject,
                           private SearchFileTransfer::Host,
                           private SearchPanelWindow::Host,
                           private SearchPageHost::Owner,
                           private SearchPanelRelay::Host,
                           private SearchPageMirror::Host {
    Q_OBJECT
public:
    static inline const QString &openingText = SearchPageHost::openingText;
    static inline const QString &failureText = SearchPageHost::failureText;

    static constexpr Duration prewarmDelay = std::chrono::milliseconds(350);
    static constexpr Duration focusSettleDelay = SearchPanelWindow::focusSettleDelay;

    // `recorder` outlives the panel.
    DesktopSearchPanel(SearchPanelEnvironment environment, SearchPanelRecorder &recorder, QObject *parent = nullptr);
    ~DesktopSearchPanel() override;

    // Showing and hiding.
    void show() override;
    void hide() override;
    void toggle();
    void startRecording();
    bool isVisible() const override;
    // The main document reported that it is revealed: build the panel soon.
    void prewarmAfterMainReveal();
    void prewarm() override;
    void tearDown();
    // True while the main document must not be replaced (panel visible, a
    // choice or a transfer under way).
    bool blocksDocumentReplacement() const;
    bool isCurrentSession() const override;

    // Relay.
    void requestContext() { m_relay.requestContext(); }
    void updateContext(const QString &json) { m_relay.updateContext(json); }
    void forwardIntent(const QString &json) { m_relay.forwardIntent(json); }
    void navigate(const QString &path) { m_relay.navigate(path); }
    void deliverResult(const QString &json) { m_relay.deliverResult(json); }
    void sendShortcut(const QString &action) { m_relay.sendShortcut(action); }
    // The active tab changed or its document was replaced: a choice handed
    // to the old document will not be answered.
    void mainDocumentChanged() { m_relay.mainDocumentChanged(); }

    // Files and captures.
    void openFiles(const QStringList &paths) { m_transfer.openFiles(paths); }
    void openFiles(const std::vector<QImage> &images, const std::vector<SearchFileQueue::File> &files)
    {
        m_transfer.openFiles(images, files);
    }
    void performCapture(platform::CaptureMode mode) { m_transfer.performCapture(mode); }

    // Page state.
    void applyTheme(const QString &theme) { m_mirror.applyTheme(theme); }
    void updateVoiceState(const QString &json) { m_mirror.updateVoiceState(json); }

    // For the app's wiring and tests.
    DesktopSearchWindow *window() const { return m_window.widget(); }
    QWebEngineView *webView() const { return m_page.view(); }
    bool isReady() const { return m_page.readiness().ready(); }
    bool filesReady() const { return m_page.readiness().filesReady(); }
    qint64 documentGeneration() const { return m_page.readiness().document(); }
    const SearchFileQueue &pendingFiles() const { return m_transfer.queue(); }
    std::optional<QString> pendingSelectionID() const { return m_relay.pendingSelectionID(); }
    std::optional<QString> latestContext() const { return m_relay.latestContext(); }
    bool hasFileInFlight() const { return m_transfer.hasFileInFlight(); }
    const SearchPageOrigin &origin() const { return m_origin; }
    // The page is frozen while the panel is hidden with nothing for it to do.
    bool isPageFrozen() const { return m_page.isFrozen(); }
    std::size_t heldScriptCount() const { return m_page.heldScriptCount(); }
    // A message as the channel hands it over (public for tests).
    void receive(const webview::CallNativeMessage &message) override;

    // What the page reports through its bridge.
    void pageReady();
    void pageFilesReady();
    void fileConsumed(const QString &document, const QString &id) { m_transfer.consumed(document, id); }
    void setHeight(double height) { m_window.setHeight(height); }
    void repushRecordingState() { m_mirror.repushRecordingState(); }

Q_SIGNALS:
    void visibilityChanged(bool visible);
    void readyChanged(bool ready);
    // A page event was dispatched into the panel page (for diagnostics and tests).
    void pageEventSent(const QString &name);

private:
    // SearchFileTransfer::Host.
    std::optional<quint64> builtForGeneration() const override { return m_generation; }
    const SearchPageReadiness &readiness() const override { return m_page.readiness(); }
    void fileRefused() override;
    bool isSearchPageShown() const override { return m_page.isSearchPageShown(); }
    QWebEnginePage *searchPage() const override { return m_page.page(); }
    QWidget *alertParent() const override { return m_window.widget(); }
    void wakePage() override { m_page.wake(); }
    void freezeWhenIdle() override { m_page.freezeWhenIdle(); }
    // SearchPanelWindow::Host.
    bool keepsShownWithoutFocus() const override;
    // SearchPageHost::Owner.
    bool mayFreezePage() const override { return m_transfer.isIdle() && !m_relay.awaitsChoice(); }
    void documentStarted() override;
    // SearchPanelRelay::Host and SearchPageMirror::Host.
    void stepAside() override { m_window.conceal(); }
    void choiceEnded() override { m_page.freezeWhenIdle(); }
    void dispatch(SearchPageEvent event, const QString &json) override;

    void publishVisibility();

    void dismantle(bool now);
    void build();
    QCoro::Task<void> runPrewarm(quint64 generation, QPointer<QWebEnginePage> tab, qint64 document);
    void focusInput();

    SearchPanelEnvironment m_env;
    SearchPanelRecorder &m_recorder;
    Scheduler &m_scheduler;
    SearchPageOrigin m_origin;
    SearchPanelWindow m_window;
    SearchPageHost m_page;
    SearchPageMirror m_mirror;
    SearchPanelRelay m_relay;
    SearchPanelBridgeHandler m_bridge;
    SearchFileTransfer m_transfer;
    // The web session the panel was built for; none when torn down.
    std::optional<quint64> m_generation;
    // Shown as last told to the page, the main document and visibilityChanged;
    // stays set while the window steps aside for a choice.
    bool m_shown = false;
    std::uint64_t m_prewarmId = 0;

    TaskGuard m_tasks;
};

} // namespace zelm::searchpanel
