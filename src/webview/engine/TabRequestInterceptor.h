#pragma once

#include <QByteArray>
#include <QWebEngineUrlRequestInterceptor>

namespace zelm::webview {

// Installed on one tab's page: every request of the page carries the tab's
// user agent. A desktop-shell tab and a plain tab differ, so the profile's
// single agent cannot serve. (The engine applies changes made here to a
// request's first hop only, not to its redirects.)
class TabRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit TabRequestInterceptor(QByteArray userAgent, QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    QByteArray userAgent() const { return m_userAgent; }

private:
    QByteArray m_userAgent;
};

} // namespace zelm::webview
