#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

#include <vector>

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

    // The next request of the page to exactly `url` also carries `headers`
    // (a download the engine starts without any of ours). Main thread.
    void addHeadersOnce(const QUrl &url, QList<QPair<QByteArray, QByteArray>> headers);

private:
    struct OneShot {
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    QByteArray m_userAgent;
    std::vector<OneShot> m_once;
};

} // namespace zelm::webview
