/*
 * Keeps a small copy of the signed-in user's avatar and accent in the user defaults and feeds it
 * to the taskbar icon. update() either accepts the stored entry or drops it and starts download(),
 * which awaits fetch(), checks that session and owner are unchanged, shrinks the picture and
 * writes the entry. Readers go back to the defaults and compare the stored owner with the cached
 * user on each call, so a change of user hides the old entry even before it is removed. m_refresh
 * is the token of the newest download, and m_downloading speaks for that one alone.
 */
#include "desktop/launch/DesktopLaunchAvatar.h"

#include "auth/CachedAuthInfo.h"
#include "auth/recovery/AuthModel.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/WiringAudit.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "design/Appearance.h"
#include "design/DesktopNimbetAvatarTile.h"
#include "design/SemanticColors.h"
#include "core/HttpTransportError.h"
#include "platform/HttpClient.h"
#include "platform/shell/TaskbarIcon.h"
#include "platform/shell/TaskbarIconStyle.h"

#include <QBuffer>
#include <QImageReader>

namespace zelm::desktop {

namespace {
const Logger logger("desktop-launch");
} // namespace

// What fetch() hands to download(): failures travel as flags instead of exceptions, so download()
// can choose one Outcome in a fixed order.
struct DesktopLaunchAvatarCache::Body {
    QByteArray bytes;
    bool tooLarge = false;
    bool transportFailed = false;
    // Stays 0 until an answer or an error supplies a status.
    int status = 0;
};

DesktopLaunchAvatarCache::DesktopLaunchAvatarCache(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
}

DesktopLaunchAvatarCache::~DesktopLaunchAvatarCache()
{
    if (m_refresh)
        m_refresh.cancel();
}

DesktopLaunchAvatarCache &DesktopLaunchAvatarCache::shared()
{
    return ServiceRoot::current().instance<DesktopLaunchAvatarCache>([] {
        Dependencies deps;
        deps.defaults = &UserDefaults::standard();
        deps.scheduler = &Scheduler::system();
        // No cookies: none of the web session's go with an avatar.
        deps.http = &platform::HttpClient::shared();
        deps.isSignedIn = [] { return auth::AuthModel::shared().sessionPhase() == auth::SessionPhase::SignedIn; };
        deps.webSessionGeneration = [] { return auth::WebSessionGeneration::shared().current(); };
        deps.isMessaging = [] { return false; };
        deps.mayDownload = &DesktopLaunchAvatarCache::httpsOnly;
        deps.setTaskbarAvatar = [](const std::optional<QImage> &image) { TaskbarIcon::shared().setAvatar(image); };
        deps.renderTaskbarTile = [](const QImage &avatar, const QColor &accent, bool tintFill) {
            return DesktopNimbetAvatarTile::taskbarImage(avatar, accent, tintFill);
        };
        deps.colorScheme = [] { return Appearance::shared().colorScheme(); };
        // The check has to run before the move below, which empties the functions in deps.
        WiringAudit::shared().note(deps.missing());
        return std::make_unique<DesktopLaunchAvatarCache>(std::move(deps));
    });
}

void DesktopLaunchAvatarCache::setMessagingProbe(std::function<bool()> isMessaging)
{
    // Only swaps the probe. The icon follows at the next applyTaskbarIcon().
    m_deps.isMessaging = std::move(isMessaging);
}

bool DesktopLaunchAvatarCache::httpsOnly(QStringView rawScheme, const QUrl &)
{
    return rawScheme == QLatin1String("https");
}

std::optional<QString> DesktopLaunchAvatarCache::currentOwner() const
{
    // Loaded anew on each call, so a sign-in or sign-out takes effect at the next read.
    const auto user = auth::CachedAuthInfo::load(*m_deps.defaults);
    if (!user)
        return std::nullopt;
    return user->email;
}

void DesktopLaunchAvatarCache::update(const QString &urlString, const QString &accent)
{
    const auto owner = currentOwner();
    if (!owner)
        return;
    // An empty address means the user has no avatar, so the entry and the taskbar picture both go.
    // Without a cached user the method has already returned and the entry is left alone.
    if (urlString.isEmpty()) {
        clear();
        return;
    }
    const QUrl url(urlString, QUrl::StrictMode);
    const qsizetype colon = urlString.indexOf(QLatin1Char(':'));
    // A colon position of -1 (none) or 0 (nothing before it) leaves no scheme to judge.
    if (!url.isValid() || url.host().isEmpty() || colon <= 0)
        return;
    if (!m_deps.http || !m_deps.mayDownload || !m_deps.mayDownload(QStringView(urlString).left(colon), url))
        return;

    UserDefaults &defaults = *m_deps.defaults;
    // The entry counts as current only if owner, address and format match and the bytes still
    // decode. A damaged picture therefore leads to a new download.
    if (defaults.stringValue(QString::fromLatin1(ownerKey)) == *owner
        && defaults.stringValue(QString::fromLatin1(urlKey)) == urlString
        && defaults.integerValue(QString::fromLatin1(formatKey)) == storedFormat && cachedImage()) {
        // The picture is kept, but the accent can change while the address stays the same, so it
        // is written before the icon is drawn from the defaults.
        defaults.set(QString::fromLatin1(accentKey), accent);
        applyTaskbarIcon();
        return;
    }

    discardCache();
    // Captured before the transfer so download() can notice a session change in the meantime. The
    // 0 is a filler, since download() skips the comparison when there is no generation source.
    const quint64 generation = m_deps.webSessionGeneration ? m_deps.webSessionGeneration() : 0;
    // The token and the flag are set first because a QCoro task runs at once up to its first
    // suspension.
    m_refresh = CancellationToken::create();
    m_downloading = true;
    detach(download(url, urlString, accent, *owner, generation, m_refresh), logger, "DesktopLaunchAvatar.download");
}

QCoro::Task<std::shared_ptr<DesktopLaunchAvatarCache::Body>> DesktopLaunchAvatarCache::fetch(QUrl url,
                                                                                             CancellationToken cancel)
{
    // Taken before the first suspension, so the code after the await can tell whether this object
    // is still alive.
    const TaskLife life = m_guard.life();
    auto body = std::make_shared<Body>();
    platform::HttpRequest request;
    request.url = url;
    request.timeout = requestTimeout;
    // The body is taken as it arrives and the transfer ends as soon as it is
    // known to be too large, so a huge or endless answer never fills memory;
    // without a bound the network thread would keep reading ahead of us.
    request.maxBodyBytes = maxBodyBytes;
    request.readBufferBytes = 256 * 1024;
    // Redirects are followed, never from https to plain http.
    request.redirects = platform::RedirectRule::noDowngrade();
    auto sent = m_deps.http->send(std::move(request), cancel);
    try {
        const platform::HttpResponse response = co_await sent;
        body->status = response.status;
        body->bytes = response.body;
    } catch (const HttpTransportError &e) {
        // A refused body ends the transfer early; anything else that stops
        // it is a failed load.
        body->tooLarge = e.isBodyTooLarge();
        // download() judges the status before the size, so an oversized body that came with a 404
        // ends as badStatus, not tooLarge.
        body->status = e.status();
        body->transportFailed = !body->tooLarge;
    } catch (const Cancelled &) {
        // Marked as failed, yet download() tests its token first and reports cancelled when the
        // token was the cause.
        body->transportFailed = true;
    }
    life.check();
    co_return body;
}

QCoro::Task<void> DesktopLaunchAvatarCache::download(QUrl url, QString urlString, QString accent, QString owner,
                                                     quint64 generation, CancellationToken cancel)
{
    const TaskLife life = m_guard.life();
    auto loading = fetch(url, cancel);
    const std::shared_ptr<Body> body = co_await loading;
    if (!life)
        co_return;
    // Tested before anything else is read from the result, so a superseded download can neither
    // write an entry nor reset m_downloading.
    if (cancel.isCancelled()) {
        // A newer report (or a clear) took over; the flag is theirs.
        emit downloadEnded(Outcome::cancelled);
        co_return;
    }
    if (body->transportFailed)
        co_return finish(Outcome::transportFailed);
    // The user may have signed out or switched while the bytes were on their way. The generation
    // catches a new session even for the same address, and the owner check also fails when no user
    // is cached any more.
    const bool sameSession = !m_deps.webSessionGeneration || m_deps.webSessionGeneration() == generation;
    const bool signedIn = m_deps.isSignedIn && m_deps.isSignedIn();
    if (!sameSession || !signedIn || currentOwner() != owner)
        co_return finish(Outcome::stale);
    if (body->status < 200 || body->status > 299)
        co_return finish(Outcome::badStatus);
    if (body->tooLarge)
        co_return finish(Outcome::tooLarge);
    const auto png = thumbnailPng(body->bytes);
    if (!png)
        co_return finish(Outcome::notAnImage);

    UserDefaults &defaults = *m_deps.defaults;
    // There is no suspension between these writes, so other main-thread code can't see half an
    // entry. applyTaskbarIcon() reads the picture back from the defaults and must come after them.
    defaults.set(QString::fromLatin1(imageKey), *png);
    defaults.set(QString::fromLatin1(urlKey), urlString);
    defaults.set(QString::fromLatin1(ownerKey), owner);
    defaults.set(QString::fromLatin1(accentKey), accent);
    defaults.set(QString::fromLatin1(formatKey), storedFormat);
    applyTaskbarIcon();
    finish(Outcome::stored);
}

void DesktopLaunchAvatarCache::finish(Outcome outcome)
{
    // Cleared before the signal, so a directly connected slot already sees isDownloading() as
    // false and may start another update().
    m_downloading = false;
    emit downloadEnded(outcome);
}

std::optional<QImage> DesktopLaunchAvatarCache::decode(const QByteArray &bytes, bool applyOrientation)
{
    // QBuffer wants a non-const array. The copy shares its data with the original, so no bytes are
    // duplicated for reading.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setAutoTransform(applyOrientation);
    reader.setAllocationLimit(decodeAllocationLimitMB);
    // Refuse before decoding when the header already declares too many
    // pixels (not every decoder asks the limit itself).
    const QSize declared = reader.size();
    // Counts 4 bytes a pixel in 64 bits, because the product can exceed an int. 4096 x 4096 needs
    // exactly 64 MB and passes, 4097 x 4096 is refused. A format that declares no size relies on
    // the reader's own limit.
    if (declared.isValid() && qint64(declared.width()) * declared.height() * 4
                                  > qint64(decodeAllocationLimitMB) * 1024 * 1024)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QByteArray> DesktopLaunchAvatarCache::thumbnailPng(const QByteArray &body)
{
    // Orientation is applied here and so ends up in the PNG's pixels. That is why cachedImage()
    // decodes without it.
    auto image = decode(body, true);
    if (!image)
        return std::nullopt;
    // Shrinks only: 2000 x 1000 becomes 512 x 256, while 100 x 80 stays as it is.
    if (image->width() > maxThumbnailSide || image->height() > maxThumbnailSide)
        *image = image->scaled(maxThumbnailSide, maxThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer out(&png);
    if (!out.open(QIODevice::WriteOnly) || !image->save(&out, "PNG"))
        return std::nullopt;
    return png;
}

std::optional<QImage> DesktopLaunchAvatarCache::cachedImage() const
{
    const auto owner = currentOwner();
    if (!owner)
        return std::nullopt;
    // A missing owner entry also compares unequal, so it reads as no picture.
    if (m_deps.defaults->stringValue(QString::fromLatin1(ownerKey)) != *owner)
        return std::nullopt;
    const auto data = m_deps.defaults->dataValue(QString::fromLatin1(imageKey));
    if (!data)
        return std::nullopt;
    // The format entry is not consulted here, only in update(), so an entry in another format can
    // still be shown until the next report replaces it.
    return decode(*data, false);
}

std::optional<QColor> DesktopLaunchAvatarCache::parseAccent(QStringView text)
{
    if (!text.startsWith(QLatin1Char('#')))
        return std::nullopt;
    QString digits = text.mid(1).toString();
    if (digits.size() != 6 && digits.size() != 3)
        return std::nullopt;
    // Checked by hand so that signs, spaces and non-ASCII digits are refused. After this the
    // conversion below can't fail.
    for (const QChar c : digits) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                         || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return std::nullopt;
    }
    // Doubles each digit: "#1af" becomes "11aaff", which gives red 17, green 170 and blue 255.
    if (digits.size() == 3) {
        QString wide;
        for (const QChar c : digits)
            wide += QString(2, c);
        digits = wide;
    }
    const uint v = digits.toUInt(nullptr, 16);
    return QColor::fromRgbF(float((v >> 16) & 255) / 255.f, float((v >> 8) & 255) / 255.f, float(v & 255) / 255.f, 1.f);
}

std::optional<QColor> DesktopLaunchAvatarCache::cachedAccentColor() const
{
    // Has its own owner check because the accent can be asked for without the picture.
    const auto owner = currentOwner();
    if (!owner || m_deps.defaults->stringValue(QString::fromLatin1(ownerKey)) != *owner)
        return std::nullopt;
    const auto accent = m_deps.defaults->stringValue(QString::fromLatin1(accentKey));
    if (!accent)
        return std::nullopt;
    return parseAccent(*accent);
}

QColor DesktopLaunchAvatarCache::cachedAccent(ColorScheme scheme) const
{
    // The fallback covers a missing accent, another user's entry and text that parseAccent()
    // refuses.
    return cachedAccentColor().value_or(SemanticColors::secondaryForeground().resolve(scheme));
}

void DesktopLaunchAvatarCache::applyTaskbarIcon()
{
    const bool messaging = m_deps.isMessaging && m_deps.isMessaging();
    // The avatar is shown only in the messaging interface with the nimbet style. Otherwise any
    // earlier picture is taken off, so this must be called again after either of them changes.
    if (!messaging || TaskbarIconStyle::current(*m_deps.defaults) != TaskbarIconStyle::nimbet) {
        if (m_deps.setTaskbarAvatar)
            m_deps.setTaskbarAvatar(std::nullopt);
        return;
    }
    // Stays empty without a usable picture or a renderer, and passing it on then removes the
    // avatar.
    std::optional<QImage> tile;
    if (const auto image = cachedImage(); image && m_deps.renderTaskbarTile) {
        const ColorScheme scheme = m_deps.colorScheme ? m_deps.colorScheme() : ColorScheme::light;
        tile = m_deps.renderTaskbarTile(*image, cachedAccent(scheme), TaskbarIconStyle::usesTintFill(*m_deps.defaults));
    }
    if (m_deps.setTaskbarAvatar)
        m_deps.setTaskbarAvatar(tile);
}

void DesktopLaunchAvatarCache::clear()
{
    // discardCache() leaves the taskbar untouched, since update() also uses it just before
    // fetching a replacement. Here the picture has to go as well.
    discardCache();
    if (m_deps.setTaskbarAvatar)
        m_deps.setTaskbarAvatar(std::nullopt);
}

void DesktopLaunchAvatarCache::discardCache()
{
    // The running download holds its own copy of the token, so it still sees the cancellation
    // after m_refresh is reset.
    if (m_refresh)
        m_refresh.cancel();
    m_refresh = {};
    m_downloading = false;
    UserDefaults &defaults = *m_deps.defaults;
    for (const char *key : {imageKey, urlKey, ownerKey, accentKey, formatKey})
        defaults.remove(QString::fromLatin1(key));
}

namespace DesktopLaunchAvatar {
void update(const QString &urlString, const QString &accent)
{
    DesktopLaunchAvatarCache::shared().update(urlString, accent);
}
std::optional<QImage> cachedImage() { return DesktopLaunchAvatarCache::shared().cachedImage(); }
QColor cachedAccent(ColorScheme scheme) { return DesktopLaunchAvatarCache::shared().cachedAccent(scheme); }
void applyTaskbarIcon() { DesktopLaunchAvatarCache::shared().applyTaskbarIcon(); }
void clear() { DesktopLaunchAvatarCache::shared().clear(); }
} // namespace DesktopLaunchAvatar

} // namespace zelm::desktop

#include "moc_DesktopLaunchAvatar.cpp"
