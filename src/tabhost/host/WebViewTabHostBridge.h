#pragma once

#include "core/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace zelm::tabhost {

class WebViewTabHost;

// Turns application-wide notifications into calls on the tab host, so the
// menus, panels and the recording upload never hold the host. Owned by the
// host; removing it removes its observers. Main thread.
class WebViewTabHostBridge : public QObject {
    Q_OBJECT

public:
    // Names of notifications the main window does not declare.
    static inline const QString recordingChannelReady = QStringLiteral("recordingChannelReady");
    static inline const QString channelIdKey = QStringLiteral("channelId");

    WebViewTabHostBridge(WebViewTabHost &host, NotificationCenter &center);
    ~WebViewTabHostBridge() override;

    // "/messages?channel=" with the channel identifier percent-encoded, so
    // it cannot add query items or a fragment of its own.
    static QString channelPath(const QString &channelId);

private:
    static std::optional<QString> stringValue(const QVariantMap &userInfo, const QString &key);
    static std::optional<quint64> generationValue(const QVariantMap &userInfo, const QString &key);
    void later(std::function<void(WebViewTabHost &)> work);
    void onComposerOverlay(const QVariantMap &userInfo);

    QPointer<WebViewTabHost> m_host;
    QPointer<NotificationCenter> m_center;
    std::vector<NotificationCenter::ObserverId> m_observers;
};

} // namespace zelm::tabhost
