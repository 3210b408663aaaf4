#pragma once

#include "core/Clock.h"
#include "design/ColorScheme.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QLabel;
class QStackedLayout;

namespace zelm {
class ZelmIcon;
class ZelmSpinner;
} // namespace zelm

namespace zelm::desktop {

// A platform button in the colours of `scheme` (the desktop style is light).
void styleButton(QAbstractButton *button, ColorScheme scheme);

// What the main content view shows, from the load handshake's fields.
struct MainContentState {
    bool isLoading = true;
    bool isOffline = false;
    // The error's description when the handshake failed.
    std::optional<QString> error;
    bool hasBaseURL = false;
    bool isMessaging = false;
    friend bool operator==(const MainContentState &, const MainContentState &) = default;
};

enum class MainContentScreen { backgroundFill, loading, offline, error, empty, webContent };

// Loading wins, then offline, then the error, then content once a base
// address is set.
MainContentScreen mainContentScreen(const MainContentState &state);
// True exactly while the offline or the error screen shows.
bool mainContentBootstrapFailed(const MainContentState &state);

// Spinner and "Loading..." (classic interface).
class MainContentLoadingView final : public QWidget {
    Q_OBJECT
public:
    explicit MainContentLoadingView(Scheduler &scheduler, QWidget *parent = nullptr);
    void setColorScheme(ColorScheme scheme);
    void setReduceMotion(bool reduce);
    ZelmSpinner *spinner() const { return m_spinner; }
    QLabel *text() const { return m_text; }

private:
    ZelmSpinner *m_spinner;
    QLabel *m_text;
};

// Shared by the offline and the error screen: an icon over a title and a
// description, and optionally a button.
class MainContentMessageView final : public QWidget {
    Q_OBJECT
public:
    enum class Kind { offline, error };
    MainContentMessageView(Kind kind, std::function<void()> onRetry, QWidget *parent = nullptr);
    void setDescription(const QString &description);
    void setColorScheme(ColorScheme scheme);
    Kind kind() const { return m_kind; }
    QLabel *title() const { return m_title; }
    QLabel *description() const { return m_description; }
    // Only on the error screen.
    QAbstractButton *retryButton() const { return m_retry; }
    ZelmIcon *icon() const { return m_icon; }

private:
    Kind m_kind;
    std::function<void()> m_onRetry;
    ZelmIcon *m_icon;
    QLabel *m_title;
    QLabel *m_description;
    QAbstractButton *m_retry = nullptr;
};

// "You're offline" in a small rounded pill.
class OfflineBanner final : public QWidget {
    Q_OBJECT
public:
    explicit OfflineBanner(QWidget *parent = nullptr);
    void setColorScheme(ColorScheme scheme);
    QLabel *text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColorScheme m_scheme = ColorScheme::light;
    ZelmIcon *m_icon;
    QLabel *m_text;
};

// The main content view's screens, switched by a MainContentState, with the
// web content and its offline banner. The owner runs the handshake and the
// network watch and passes the results in. Main thread.
class MainContentScreens final : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration bannerAnimation = std::chrono::milliseconds(300);
    static constexpr int bannerTop = 8;
    static constexpr Duration loadingOverlayAnimation = std::chrono::milliseconds(150);

    MainContentScreens(std::function<void()> onRetry, Scheduler &scheduler = Scheduler::system(),
                       QWidget *parent = nullptr);
    ~MainContentScreens() override;

    void setState(const MainContentState &state);
    const MainContentState &state() const { return m_state; }
    MainContentScreen currentScreen() const { return mainContentScreen(m_state); }
    QWidget *currentWidget() const;
    // Shown as the web content (the tab container); the view takes it.
    void setWebContent(QWidget *content);
    // Slides the banner in from the top and fades it, or back out.
    void setShowOfflineBanner(bool show);
    bool showsOfflineBanner() const { return m_bannerShown; }
    // 0 hidden … 1 in place.
    double bannerProgress() const { return m_bannerProgress; }
    // Desktop shell: the picture of the workspace kept during a reload,
    // stretched over the web content; it takes no clicks. None hides it.
    void setRecoverySnapshot(std::optional<QImage> snapshot);
    QWidget *recoverySnapshotView() const { return m_snapshot; }
    // Classic interface: the page's background with a spinner over the web
    // content while the active tab loads its document; fades in and out.
    void setDocumentLoading(bool loading);
    double documentLoadingOpacity() const { return m_loadingOpacity; }
    QWidget *documentLoadingOverlay() const { return m_loadingOverlay; }
    void setColorScheme(ColorScheme scheme);
    void setReduceMotion(bool reduce);

    MainContentLoadingView *loadingView() const { return m_loading; }
    MainContentMessageView *offlineView() const { return m_offline; }
    MainContentMessageView *errorView() const { return m_error; }
    OfflineBanner *offlineBanner() const { return m_banner; }

Q_SIGNALS:
    // When the offline-or-error condition changes.
    void bootstrapFailureChanged(bool failed);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void onBannerFrame();
    void placeBanner();
    void onLoadingFrame();
    void placeOverlays();

    Scheduler &m_scheduler;
    MainContentState m_state;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_reduceMotion = false;
    QStackedLayout *m_stack;
    QWidget *m_fill;
    MainContentLoadingView *m_loading;
    MainContentMessageView *m_offline;
    MainContentMessageView *m_error;
    QWidget *m_empty;
    QWidget *m_web;
    QWidget *m_webContent = nullptr;
    OfflineBanner *m_banner;
    QGraphicsOpacityEffect *m_bannerOpacity;
    bool m_bannerShown = false;
    double m_bannerProgress = 0;
    double m_bannerFrom = 0;
    MonotonicTime m_bannerStart{};
    ScopedTimer m_bannerFrame;
    QWidget *m_snapshot;
    QWidget *m_loadingOverlay;
    QGraphicsOpacityEffect *m_loadingEffect;
    bool m_documentLoading = false;
    double m_loadingOpacity = 0;
    double m_loadingFrom = 0;
    MonotonicTime m_loadingStart{};
    ScopedTimer m_loadingFrame;
};

} // namespace zelm::desktop
