#pragma once

#include "core/Clock.h"
#include "webview/policy/WebAppOrigin.h"

#include <QString>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::webview {

// What the native-to-page events need of their tab and its web view. The tab
// implements it; every call comes on the main thread.
class NativePageEventsHost {
public:
    virtual ~NativePageEventsHost() = default;

    // The result of a script; none when the evaluation failed.
    using ScriptResult = std::function<void(std::optional<QVariant>)>;

    virtual bool hasWebView() const = 0;
    // The web view's current URL; none when it has none.
    virtual std::optional<QUrl> pageUrl() const = 0;
    // Fire and forget.
    virtual void evaluate(const QString &script) = 0;
    // `done` may be dropped uncalled when the page goes away.
    virtual void evaluate(const QString &script, ScriptResult done) = 0;

    // Tab state.
    virtual QString tabPath() const = 0;
    virtual bool usesDesktopShell() const = 0;
    virtual bool desktopDocumentCommitted() const = 0;
    virtual std::optional<QUrl> desktopNavigationTarget() const = 0;
    virtual void cancelDesktopNavigation() = 0;

    // Session: signed in, and the web session's generation.
    virtual bool signedIn() const = 0;
    virtual std::uint64_t webSessionGeneration() const = 0;

    // Window state: history flags of the web view; full screen is none when
    // the view has no window.
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual std::optional<bool> windowFullScreen() const = 0;

    // Appearance: the application's effective one and the web view's own.
    virtual bool applicationAppearanceDark() const = 0;
    virtual void setWebViewAppearanceDark(bool dark) = 0;
};

// Native requests to the hosted page as DOM events. Requests that must
// survive the page's start-up are acknowledged: retried every 100 ms until a
// listener calls preventDefault(), for at most 30 s. At most one such
// delivery runs; starting one cancels the previous one. Main thread.
class NativePageEvents {
public:
    static constexpr Duration retryInterval = std::chrono::milliseconds(100);
    static constexpr Duration deliveryDeadline = std::chrono::seconds(30);

    NativePageEvents(NativePageEventsHost &host, const WebAppOrigin &origin, Scheduler &scheduler);
    ~NativePageEvents();
    NativePageEvents(const NativePageEvents &) = delete;
    NativePageEvents &operator=(const NativePageEvents &) = delete;

    void newDesktopMessage();
    void openComposerOverlay(const std::optional<QString> &view, const std::optional<QString> &initialInput);
    void openCommandPalette(const std::optional<QString> &query);
    void setUiPref(const QString &key, bool value);
    // "system", "light" or "dark"; any other value resolves like "system".
    void applyTheme(const QString &theme);
    void openCreateTeam();
    void toggleDesktopSidebar();

    void setDocumentHidden(bool hidden);
    void invalidatePushedDocumentVisibility() { m_lastPushedDocumentHidden.reset(); }
    std::optional<bool> lastPushedDocumentHidden() const { return m_lastPushedDocumentHidden; }

    void publishDesktopWindowState(bool force);
    void syncDesktopWindowState() { publishDesktopWindowState(true); }
    // A newly committed document has seen no window state yet.
    void clearDesktopWindowState() { m_lastDesktopWindowState.reset(); }
    std::optional<QString> lastDesktopWindowState() const { return m_lastDesktopWindowState; }

    // Navigation, back, forward, reload and removal end a running delivery.
    void cancelDesktopComposerDelivery();
    bool hasDesktopComposerDelivery() const { return bool(m_delivery); }

private:
    struct Delivery;

    void deliverDesktopComposer(const QString &detailJSON, const QString &eventName,
                                const std::optional<QUrl> &destinationURL);
    void attempt(const std::weak_ptr<Delivery> &weak);
    void retryLater(const std::shared_ptr<Delivery> &delivery);

    NativePageEventsHost &m_host;
    const WebAppOrigin &m_origin;
    Scheduler &m_scheduler;
    std::shared_ptr<Delivery> m_delivery;
    std::optional<bool> m_lastPushedDocumentHidden;
    std::optional<QString> m_lastDesktopWindowState;
};

} // namespace zelm::webview
