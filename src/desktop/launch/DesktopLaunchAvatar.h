#pragma once

#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"
#include "design/ColorScheme.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zelm {
class UserDefaults;
}
namespace zelm::platform {
class HttpClient;
}

namespace zelm::desktop {

// The signed-in user's avatar and accent colour kept in the user defaults,
// so the next launch greets the user before the page or the backend answer.
// Every entry belongs to the cached user's e-mail address and is never read
// back for anyone else. At most one download at a time. Main thread.
class DesktopLaunchAvatarCache final : public QObject {
    Q_OBJECT
public:
    static constexpr const char *ownerKey = "desktopLaunchAvatar.owner";
    static constexpr const char *imageKey = "desktopLaunchAvatar.image";
    static constexpr const char *accentKey = "desktopLaunchAvatar.accent";
    static constexpr const char *urlKey = "desktopLaunchAvatar.url";
    static constexpr const char *formatKey = "desktopLaunchAvatar.format";
    // The PNG thumbnail encoding.
    static constexpr int storedFormat = 2;

    // Bodies above this many bytes are refused; the download stops as soon
    // as more than this has arrived (or been announced).
    static constexpr qint64 maxBodyBytes = 5'000'000;
    static constexpr int maxThumbnailSide = 512;
    // Decoding refuses any image whose pixels would take more than this
    // (a small file can declare an enormous picture).
    static constexpr int decodeAllocationLimitMB = 64;
    static constexpr Duration requestTimeout = std::chrono::seconds(15);

    // How a download ended; reported for observers and tests only.
    enum class Outcome { stored, transportFailed, cancelled, stale, badStatus, tooLarge, notAnImage };
    Q_ENUM(Outcome)

    struct Dependencies {
        UserDefaults *defaults = nullptr;
        Scheduler *scheduler = nullptr;
        // Downloads go through this.
        platform::HttpClient *http = nullptr;
        std::function<bool()> isSignedIn;
        std::function<quint64()> webSessionGeneration;
        // Whether the desktop-shell interface is in use.
        std::function<bool()> isMessaging;
        // Which reported addresses may be downloaded; `rawScheme` is the
        // text before the first ":" exactly as the page sent it.
        std::function<bool(QStringView rawScheme, const QUrl &url)> mayDownload;
        std::function<void(const std::optional<QImage> &)> setTaskbarAvatar;
        std::function<std::optional<QImage>(const QImage &avatar, const QColor &accent, bool tintFill)> renderTaskbarTile;
        std::function<ColorScheme()> colorScheme;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("DesktopLaunchAvatarCache"))
                .require("defaults", defaults)
                .require("scheduler", scheduler)
                .require("http", http)
                .require("isSignedIn", isSignedIn)
                .require("webSessionGeneration", webSessionGeneration)
                .require("isMessaging", isMessaging)
                .require("mayDownload", mayDownload)
                .require("setTaskbarAvatar", setTaskbarAvatar)
                .require("renderTaskbarTile", renderTaskbarTile)
                .require("colorScheme", colorScheme)
                .names();
        }
    };

    explicit DesktopLaunchAvatarCache(Dependencies dependencies, QObject *parent = nullptr);
    ~DesktopLaunchAvatarCache() override;

    // Live services; the interface probe answers false until set.
    static DesktopLaunchAvatarCache &shared();
    void setMessagingProbe(std::function<bool()> isMessaging);

    // The shipped rule: only the lower-case "https" scheme.
    static bool httpsOnly(QStringView rawScheme, const QUrl &url);

    // The page's report of the avatar address and accent colour.
    void update(const QString &urlString, const QString &accent);
    std::optional<QImage> cachedImage() const;
    // The usable stored accent of the current user, or none.
    std::optional<QColor> cachedAccentColor() const;
    // The accent, or the secondary foreground colour for `scheme`.
    QColor cachedAccent(ColorScheme scheme) const;
    void applyTaskbarIcon();
    // Forgets the entry and removes the Dock avatar (sign-out).
    void clear();

    bool isDownloading() const { return m_downloading; }

    // "#rrggbb" or "#rgb"; anything else is none.
    static std::optional<QColor> parseAccent(QStringView text);
    // The body as a PNG thumbnail of at most 512 pixels on its longer side,
    // the image's orientation applied; none when it is no decodable image
    // within the allocation limit.
    static std::optional<QByteArray> thumbnailPng(const QByteArray &body);
    // Decodes image bytes under the allocation limit.
    static std::optional<QImage> decode(const QByteArray &bytes, bool applyOrientation);

Q_SIGNALS:
    void downloadEnded(zelm::desktop::DesktopLaunchAvatarCache::Outcome outcome);

private:
    struct Body;
    std::optional<QString> currentOwner() const;
    void discardCache();
    QCoro::Task<void> download(QUrl url, QString urlString, QString accent, QString owner, quint64 generation,
                               CancellationToken cancel);
    QCoro::Task<std::shared_ptr<Body>> fetch(QUrl url, CancellationToken cancel);
    void finish(Outcome outcome);

    Dependencies m_deps;
    CancellationToken m_refresh;
    bool m_downloading = false;
    TaskGuard m_guard;
};

// The cache's operations on the shared instance.
namespace DesktopLaunchAvatar {
void update(const QString &urlString, const QString &accent);
std::optional<QImage> cachedImage();
QColor cachedAccent(ColorScheme scheme);
void applyTaskbarIcon();
void clear();
} // namespace DesktopLaunchAvatar

} // namespace zelm::desktop
