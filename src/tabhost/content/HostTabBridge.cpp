/*
 * Answers a web view tab's questions by comparing it with the tabs wrapped by the host's adapters,
 * and checks the guarded host pointer before every call to the host.
 */
#include "tabhost/content/HostTabBridge.h"

#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/host/WebViewTabHost.h"

#include <algorithm>

namespace zelm::tabhost {

namespace {

const webview::WebViewTab *webViewTabOfHosted(const std::shared_ptr<HostedTab> &tab)
{
    auto *adapter = WebViewTabAdapter::of(tab.get());
    return adapter ? &adapter->tab() : nullptr;
}

} // namespace

HostTabBridge::HostTabBridge(WebViewTabHost &host) : m_host(&host) {}

bool HostTabBridge::isActive(const webview::WebViewTab *tab) const
{
    // A null tab is ruled out first: a host with no active web view tab yields null too, and the
    // two would compare equal.
    return m_host && tab && webViewTabOfHosted(m_host->activeTab()) == tab;
}

bool HostTabBridge::holds(const webview::WebViewTab *tab) const
{
    if (!m_host || !tab)
        return false;
    const auto &tabs = m_host->tabs();
    return std::any_of(tabs.begin(), tabs.end(), [tab](const auto &hosted) { return webViewTabOfHosted(hosted) == tab; });
}

bool HostTabBridge::canReuseAuthenticatedTabs() const
{
    return m_host && m_host->canReuseAuthenticatedTabs();
}

void HostTabBridge::syncDocumentVisibility()
{
    if (m_host)
        m_host->syncDocumentVisibility();
}

void HostTabBridge::recordDesktopPresentation(qint64 expectedSessionGeneration)
{
    // The sign is checked before the conversion, so a negative value never becomes a Generation.
    if (m_host && expectedSessionGeneration >= 0)
        m_host->recordDesktopPresentation(WebViewTabHost::Generation(expectedSessionGeneration));
}

} // namespace zelm::tabhost
