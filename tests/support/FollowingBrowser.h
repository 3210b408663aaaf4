#pragma once

#include "platform/BrowserOpener.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace zelm::test {

// A browser for sign-in tests: open() fetches the page over HTTP, without
// following redirects, and hands the redirect's Location (the app's callback
// address) to `deliver`, as the desktop would hand an opened
// "zelm-assistant:" address to the app. Asynchronous, like a real browser:
// open() returns before the page is fetched. Main thread.
class FollowingBrowser : public QObject, public platform::BrowserOpener {
    Q_OBJECT
public:
    using Delivery = std::function<void(const QUrl &)>;

    explicit FollowingBrowser(Delivery deliver, QObject *parent = nullptr);
    ~FollowingBrowser() override;

    // False (and nothing fetched) while refusing, or for an address that is
    // not http or https. The address is recorded either way.
    bool open(const QUrl &url) override;

    // Every open() fails, as when no browser can be started.
    void setRefusing(bool refusing) { m_refusing = refusing; }
    // Pages are opened but never fetched: the user never finishes.
    void setFollowing(bool following) { m_following = following; }

    QList<QUrl> openedUrls() const { return m_opened; }
    // Locations handed to `deliver`, in order.
    QList<QUrl> deliveredUrls() const { return m_delivered; }
    // Why a fetched page gave nothing to deliver (no redirect, no Location,
    // a transport error), one entry per page.
    QStringList failures() const { return m_failures; }
    // Pages being fetched now.
    int inFlight() const { return m_inFlight; }

Q_SIGNALS:
    void delivered(const QUrl &url);
    void followFailed(const QString &why);

private:
    Delivery m_deliver;
    QNetworkAccessManager *m_network;
    bool m_refusing = false;
    bool m_following = true;
    int m_inFlight = 0;
    QList<QUrl> m_opened;
    QList<QUrl> m_delivered;
    QStringList m_failures;
};

} // namespace zelm::test
