#include "webview/engine/TabRequestInterceptor.h"

#include <QWebEngineUrlRequestInfo>

namespace zelm::webview {

TabRequestInterceptor::TabRequestInterceptor(QByteArray userAgent, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent), m_userAgent(std::move(userAgent))
{
}

void TabRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    info.setHttpHeader(QByteArrayLiteral("User-Agent"), m_userAgent);
}

} // namespace zelm::webview

#include "moc_TabRequestInterceptor.cpp"
