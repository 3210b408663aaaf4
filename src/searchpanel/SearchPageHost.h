#pragma once

#include "core/TaskGuard.h"
#include "searchpanel/SearchPageEvent.h"
#include "searchpanel/SearchPageOrigin.h"
#include "searchpanel/SearchPageReadiness.h"
#include "searchpanel/SearchPanelEnvironment.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineView;

namespace zelm::webview {
class CallNativeChannel;
struct CallNativeMessage;
} // namespace zelm::webview

namespace zelm::searchpanel {

class SearchPanelPage;
class SearchPanelWindow;

// The search page in the panel's window: made with its seed and bridge,
// loaded through a one-time hand-over, loaded again after its renderer
// died or when the person retries, its document's readiness, and frozen
// while the panel is hidden with nothing for it to do; what is pushed into
// a frozen page waits until it wakes. Main thread.
class SearchPageHost : public QObject {
    Q_OBJECT
public:
    static inline const QString openingText = QStringLiteral("Opening search…");
    static inline const QString failureText = QStringLiteral("Search couldn’t connect. Try again or open Zelm.");

    // What the page needs of the panel it serves.
    class Owner {
    public:
        virtual ~Owner() = default;
        virtual bool isCurrentSession() const = 0;
        // Nothing besides the page's own state keeps it running while the
        // panel is hidden (no file on its way into it, no choice awaiting
        // its answer).
        virtual bool mayFreezePage() const = 0;
        // A new main-frame document started: what was handed to the old one
        // is not waited for.
        virtual void documentStarted() = 0;
        // A message from the page's bridge, as the channel hands it over.
        virtual void receive(const webview::CallNativeMessage &message) = 0;
    };

    // `owner`, `env`, `origin` and `window` outlive the page host.
    SearchPageHost(Owner &owner, const SearchPanelEnvironment &env, const SearchPageOrigin &origin,
                   SearchPanelWindow &window);
    ~SearchPageHost() override;

    // Makes the page and its view in the panel's window (which exists),
    // seeded with the session token and `theme`.
    void build(const QString &theme);
    // A fresh hand-over, then the search page.
    void load();
    // Stops and drops the page and what was held for it; its load ends.
    void clear();

    QWebEnginePage *page() const;
    QWebEngineView *view() const;
    // The page is at the search page of the web origin.
    bool isSearchPageShown() const;
    const SearchPageReadiness &readiness() const { return m_readiness; }
    void apply(SearchPageReadiness::Event event) { m_readiness.apply(event); }

    // Runs `script` in the page, or holds it while the page is frozen.
    // `kind` names a state push: a held one replaces the held push of its kind.
    void run(const QString &script, const QString &kind = QString());
    // An event into the ready search page; false when it could not go.
    bool dispatch(SearchPageEvent event, const QString &json);
    // Whether the panel shows, as the page sees it.
    void pushVisibility(bool visible);

    bool isFrozen() const;
    // Freezes the hidden page once what was sent before has run.
    void freezeWhenIdle();
    // Runs the page again, with what was held for it, in order.
    void wake();
    std::size_t heldScriptCount() const { return m_heldScripts.size(); }

private:
    QCoro::Task<void> runLoad(quint64 generation, std::uint64_t loadId);
    void loadingChanged(SearchPanelPage *page, const QWebEngineLoadingInfo &info);
    void documentStarted();
    void showFailure();
    bool mayFreeze() const;

    Owner &m_owner;
    const SearchPanelEnvironment &m_env;
    const SearchPageOrigin &m_origin;
    SearchPanelWindow &m_window;
    QPointer<SearchPanelPage> m_page;
    QPointer<QWebEngineView> m_view;
    std::unique_ptr<webview::CallNativeChannel> m_channel;
    SearchPageReadiness m_readiness;
    std::optional<QUrl> m_refusedNavigation;
    std::uint64_t m_loadId = 0;

    // What was pushed into the page while it was frozen, in order.
    struct HeldScript {
        QString kind;
        QString script;
    };
    std::vector<HeldScript> m_heldScripts;

    // Last, so running tasks end first; cancelled by clear().
    TaskGuard m_tasks;
};

} // namespace zelm::searchpanel
