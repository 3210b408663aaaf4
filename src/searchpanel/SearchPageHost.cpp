#include "searchpanel/SearchPageHost.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "searchpanel/SearchPanelPage.h"
#include "searchpanel/SearchPanelWindow.h"
#include "webview/bridge/CallNativeChannel.h"
#include "webview/watchdog/PageContentsRenewal.h"

#include <QJsonObject>
#include <QVariant>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <stdexcept>
#include <utility>

namespace zelm::searchpanel {

namespace {

const Logger logger("desktop-search");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

SearchPageHost::SearchPageHost(Owner &owner, const SearchPanelEnvironment &env, const SearchPageOrigin &origin,
                               SearchPanelWindow &window)
    : m_owner(owner), m_env(env), m_origin(origin), m_window(window)
{
}

SearchPageHost::~SearchPageHost() = default;

QWebEnginePage *SearchPageHost::page() const { return m_page.data(); }

QWebEngineView *SearchPageHost::view() const { return m_view.data(); }

bool SearchPageHost::isSearchPageShown() const { return m_page && m_origin.isSearchPage(m_page->url()); }

// --- Building and loading -------------------------------------------------

void SearchPageHost::build(const QString &theme)
{
    DesktopSearchWindow *window = m_window.widget();
    const QJsonObject seed{
        {QStringLiteral("origin"), m_origin.text()},
        {QStringLiteral("token"), (m_env.sessionToken ? m_env.sessionToken() : std::nullopt).value_or(QString())},
        {QStringLiteral("theme"), theme},
    };
    const QString seedJson = compactJson(seed);
    QWebEngineProfile *profile = m_env.profile ? m_env.profile() : nullptr;
    auto *page = new SearchPanelPage(profile ? profile : QWebEngineProfile::defaultProfile(), window);
    page->setBackgroundColor(Qt::transparent);
    // After its renderer ends the page comes back in fresh contents.
    webview::PageContentsRenewal *renewal = &webview::PageContentsRenewal::watch(*page);
    page->decide = [this, renewal](const QUrl &url, bool isMainFrame) {
        // The engine reloading the contents it renews: the host loads.
        if (renewal->refusesNavigation(isMainFrame))
            return false;
        if (m_owner.isCurrentSession() && m_origin.isSearchPage(url))
            return true;
        if (m_owner.isCurrentSession() && isMainFrame) {
            // The engine reports the refused load as started: that start
            // must not end the document that stays.
            m_refusedNavigation = url;
            showFailure();
        }
        return false;
    };
    page->scripts().insert(SearchPanelPage::script(QStringLiteral("zelm-search-continuity"),
                                                   SearchPanelPage::continuityScript()));
    page->scripts().insert(SearchPanelPage::script(QStringLiteral("zelm-search-seed"),
                                                   SearchPanelPage::seedScript(seedJson)));
    m_page = page;
    m_channel = std::make_unique<webview::CallNativeChannel>(
        page, [this] { return m_readiness.document(); },
        [this](const webview::CallNativeMessage &message) { m_owner.receive(message); });

    auto *view = new QWebEngineView();
    view->setPage(page);
    view->setObjectName(QStringLiteral("desktop-search-web-view"));
    m_view = view;
    window->setContent(view);
    window->showLoading(openingText);

    connectGuarded(page, &QWebEnginePage::loadingChanged, this, logger, "SearchPageHost::loading",
                   [this, page](const QWebEngineLoadingInfo &info) { loadingChanged(page, info); });
    // Queued: the load renews the page's contents, which must not happen
    // inside the engine's own notification of the renderer's end.
    connectGuarded(
        page, &QWebEnginePage::renderProcessTerminated, this, logger, "SearchPageHost::crashed",
        [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
            if (m_owner.isCurrentSession())
                load();
        },
        Qt::QueuedConnection);
}

void SearchPageHost::loadingChanged(SearchPanelPage *page, const QWebEngineLoadingInfo &info)
{
    if (!m_page || m_page != page)
        return;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        if (m_refusedNavigation && *m_refusedNavigation == info.url()) {
            m_refusedNavigation.reset();
            return;
        }
        if (!m_owner.isCurrentSession())
            return;
        if (m_env.cancelOptionalReload)
            m_env.cancelOptionalReload(m_view);
        documentStarted();
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // -3: a load replaced or stopped, not a failure.
        if (m_owner.isCurrentSession() && info.errorCode() != -3)
            showFailure();
        return;
    default:
        return;
    }
}

void SearchPageHost::load()
{
    const std::uint64_t id = ++m_loadId;
    if (!m_owner.isCurrentSession() || !m_view)
        return;
    m_readiness.reset();
    m_window.widget()->showLoading(openingText);
    const quint64 generation = m_env.webSessionGeneration();
    detach(runLoad(generation, id), logger, "SearchPageHost::load");
}

QCoro::Task<void> SearchPageHost::runLoad(quint64 generation, std::uint64_t loadId)
{
    const TaskLife life = m_tasks.life();
    QPointer<QWebEngineView> view = m_view;
    const auto stillWanted = [&] {
        return life && loadId == m_loadId && m_owner.isCurrentSession() && m_env.webSessionGeneration() == generation;
    };
    std::optional<QUrl> url;
    bool failed = false;
    try {
        if (!m_env.authenticatedURL)
            throw std::runtime_error("no hand-over");
        QCoro::Task<QUrl> pending = m_env.authenticatedURL(QString::fromLatin1(SearchPageOrigin::searchPath));
        url = co_await pending;
    } catch (...) {
        failed = true;
    }
    if (!stillWanted())
        co_return;
    if (failed || !url) {
        showFailure();
        co_return;
    }
    if (!view || view != m_view)
        co_return;
    // A hand-over that leads anywhere but the search page is a failure the
    // person can retry, not a load that never ends.
    if (!m_origin.isSearchPage(*url)) {
        logger.notice(QStringLiteral("hand-over answered with another page"));
        showFailure();
        co_return;
    }
    if (auto *renewal = webview::PageContentsRenewal::of(m_page))
        renewal->renewIfRendererGone();
    m_page->load(*url);
}

void SearchPageHost::showFailure()
{
    if (DesktopSearchWindow *window = m_window.widget())
        window->setLoadingText(failureText);
}

void SearchPageHost::documentStarted()
{
    m_readiness.apply(SearchPageReadiness::Event::mainFrameLoadStarted);
    // The panel shows its loading screen over the old document from here:
    // its messages are dropped.
    if (m_channel)
        m_channel->documentReplaced();
    // Pushes held for the old document mean nothing to the new one.
    m_heldScripts.clear();
    if (DesktopSearchWindow *window = m_window.widget())
        window->showLoading(openingText);
    m_owner.documentStarted();
}

void SearchPageHost::clear()
{
    m_readiness.reset();
    m_heldScripts.clear();
    ++m_loadId;
    // The load under way ends at its next check.
    m_tasks.cancelAll();
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
    m_channel.reset();
    m_page = nullptr;
    m_view = nullptr;
}

// --- Pushing into the page --------------------------------------------------

void SearchPageHost::run(const QString &script, const QString &kind)
{
    if (!m_page)
        return;
    if (!isFrozen()) {
        m_page->runJavaScript(script);
        return;
    }
    // A frozen page runs nothing: the push waits for the page to wake, and
    // only the latest of a state survives.
    if (!kind.isEmpty())
        std::erase_if(m_heldScripts, [&](const HeldScript &held) { return held.kind == kind; });
    m_heldScripts.push_back({kind, script});
}

bool SearchPageHost::dispatch(SearchPageEvent event, const QString &json)
{
    if (!m_owner.isCurrentSession() || !m_readiness.ready() || !isSearchPageShown())
        return false;
    const QString name = eventName(event);
    run(QStringLiteral("document.dispatchEvent(new CustomEvent('%1', {detail: %2, bubbles: true}))").arg(name, json),
        isStateEvent(event) ? name : QString());
    return true;
}

void SearchPageHost::pushVisibility(bool visible)
{
    if (!m_readiness.ready() || !m_view)
        return;
    run(QStringLiteral("window.__zelmDesktopSearchVisible = %1;\n"
                       "window.__zelmDocumentHidden = %2;\n"
                       "document.dispatchEvent(new CustomEvent('zelm:desktop-search-visibility', "
                       "{detail: {visible: %1}, bubbles: true}));\n"
                       "document.dispatchEvent(new CustomEvent('zelm:visibility', {detail: {hidden: "
                       "%2}}));")
            .arg(boolText(visible), boolText(!visible)),
        QStringLiteral("visibility"));
}

// --- Freezing ----------------------------------------------------------------

bool SearchPageHost::isFrozen() const
{
    return m_page && m_page->lifecycleState() != QWebEnginePage::LifecycleState::Active;
}

bool SearchPageHost::mayFreeze() const
{
    // A hidden page still loading, or taking files, keeps running.
    const DesktopSearchWindow *window = m_window.widget();
    return m_page && window && !window->isVisible() && m_readiness.ready() && m_owner.mayFreezePage();
}

void SearchPageHost::freezeWhenIdle()
{
    if (!mayFreeze() || isFrozen())
        return;
    // Frozen once what was sent before has run: the page sees itself hidden.
    // The page answers pending scripts while it is destroyed too, so the
    // answer names its page by load, never by a pointer to it.
    QPointer<SearchPageHost> self(this);
    const std::uint64_t load = m_loadId;
    m_page->runJavaScript(QStringLiteral("0"), guarded(logger, "SearchPageHost::freeze", [self, load](const QVariant &) {
                              if (!self || self->m_loadId != load || !self->m_page || !self->mayFreeze() ||
                                  self->isFrozen())
                                  return;
                              self->m_page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
                          }));
}

void SearchPageHost::wake()
{
    if (!m_page)
        return;
    if (isFrozen())
        m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    for (const HeldScript &held : std::exchange(m_heldScripts, {}))
        m_page->runJavaScript(held.script);
}

} // namespace zelm::searchpanel

#include "moc_SearchPageHost.cpp"
