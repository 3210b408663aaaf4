/*
 * Sets the tab's user agent on each intercepted request and adds queued headers to the first one
 * whose address matches exactly. addHeadersOnce must therefore run before the request it is meant
 * for is intercepted.
 */
#include "webview/engine/TabRequestInterceptor.h"

#include <QWebEngineUrlRequestInfo>

namespace zelm::webview {

TabRequestInterceptor::TabRequestInterceptor(QByteArray userAgent, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent), m_userAgent(std::move(userAgent))
{
}

void TabRequestInterceptor::addHeadersOnce(const QUrl &url, QList<QPair<QByteArray, QByteArray>> headers)
{
    // A few at most: each goes with its request, and the oldest go first.
    constexpr std::size_t kept = 16;
    if (m_once.size() >= kept)
        m_once.erase(m_once.begin());
    m_once.push_back({url, std::move(headers)});
}

void TabRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    info.setHttpHeader(QByteArrayLiteral("User-Agent"), m_userAgent);
    for (auto it = m_once.begin(); it != m_once.end(); ++it) {
        if (it->url != info.requestUrl())
            continue;
        for (const auto &[name, value] : it->headers)
            info.setHttpHeader(name, value);
        // One entry is used up per request, oldest first, so two entries for the same address
        // serve two requests. Erasing invalidates the iterator, hence the immediate return.
        m_once.erase(it);
        return;
    }
}

} // namespace zelm::webview

#include "moc_TabRequestInterceptor.cpp"
