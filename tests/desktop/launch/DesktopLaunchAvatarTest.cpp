/*
 * Drives the launch avatar cache end to end against a local scripted HTTP server. An address and
 * an accent go in through update, the picture is downloaded, shrunk to a thumbnail and written to
 * the user defaults beside its owner, and it can be read back only while that owner is the cached
 * user. The fixture hands the cache callbacks that read plain members, so a test changes session,
 * mode or account by assigning a field, and it collects the taskbar calls in vectors. Timeouts run
 * on virtual time while sockets need the real Qt event loop, so tests may have to move both.
 */
#include "desktop/launch/DesktopLaunchAvatar.h"

#include "ScriptedHttpServer.h"
#include "auth/CachedAuthInfo.h"
#include "core/UserDefaults.h"
#include "VirtualScheduler.h"
#include "platform/HttpClient.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

namespace zelm::desktop {
namespace {

using Outcome = DesktopLaunchAvatarCache::Outcome;
using AvatarServer = zelm::test::ScriptedHttpServer;

// One flat colour compresses well, so tests can ask for large dimensions and still get a body far
// below the download limit.
QByteArray pngOf(QSize size, QColor color = QColor(200, 80, 40))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The checksum PNG uses, worked out bit by bit: it starts from all ones, folds in the reflected
// polynomial and is inverted at the end. A patched header needs a new one, or a decoder may refuse
// the file for its checksum before it looks at the claimed size.
quint32 crc32(const char *data, qsizetype size)
{
    quint32 crc = 0xffffffffu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A tiny PNG whose header claims `side` × `side` pixels.
QByteArray pngClaiming(quint32 side)
{
    // A real 1 × 1 image keeps the pixel data tiny, so that only the header's claim is large.
    QByteArray png = pngOf(QSize(1, 1));
    // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4) ... CRC after 13 data bytes.
    qToBigEndian(side, png.data() + 16);
    qToBigEndian(side, png.data() + 20);
    // The checksum covers the chunk type and its 13 data bytes: it runs over 17 bytes from offset
    // 12 and lands at 12 + 17 = 29. It has to come after both writes above, since it depends on
    // them.
    qToBigEndian(crc32(png.constData() + 12, 4 + 13), png.data() + 29);
    return png;
}

// The fixture's download rule: the shipped one, widened to plain http on a loopback address so
// that the local server can be reached. The scheme comes in separately as raw text because QUrl
// lower-cases it, which would hide the difference between https and HTTPS. The host must be a
// literal address; a name such as localhost does not parse as a QHostAddress and is refused.
bool httpsOrLoopbackHttp(QStringView rawScheme, const QUrl &url)
{
    if (DesktopLaunchAvatarCache::httpsOnly(rawScheme, url))
        return true;
    return rawScheme == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

class DesktopLaunchAvatarTest : public ::testing::Test {
public:
    // Starts each test with empty records, Ada as the cached user and a cache of its own. The
    // cache is made last because makeCache takes the pointer to the defaults.
    void SetUp() override
    {
        // Static, so the number keeps rising from test to test within the process: the first gets
        // avatar-defaults-1.json, the next avatar-defaults-2.json, and stored entries do not leak
        // between them.
        static int next = 0;
        defaults = std::make_unique<UserDefaults>(QDir::homePath()
                                                  + QStringLiteral("/avatar-defaults-%1.json").arg(++next));
        auth::CachedAuthInfo::save(*defaults, QStringLiteral("ada@example.com"), QStringLiteral("Ada"));
        cache = makeCache(&httpsOrLoopbackHttp);
    }

    void TearDown() override
    {
        // The cache goes first, while the scheduler, the client and the defaults it points to are
        // still alive.
        cache.reset();
        // Work run by the scheduler may post Qt events and the other way round, so a few
        // alternating rounds let both queues drain.
        for (int i = 0; i < 5; ++i) {
            scheduler.runDue();
            QCoreApplication::processEvents();
        }
    }

    // Builds a cache around the fixture's members. The lambdas read signedIn, generation and
    // messaging when they are called, so a later assignment changes what an existing cache sees.
    // The rule is a parameter so that a test can put the shipped one in place of the wider one.
    std::unique_ptr<DesktopLaunchAvatarCache> makeCache(
        std::function<bool(QStringView, const QUrl &)> rule)
    {
        DesktopLaunchAvatarCache::Dependencies deps;
        deps.defaults = defaults.get();
        deps.scheduler = &scheduler;
        deps.http = &http;
        deps.isSignedIn = [this] { return signedIn; };
        deps.webSessionGeneration = [this] { return generation; };
        deps.isMessaging = [this] { return messaging; };
        deps.mayDownload = std::move(rule);
        // Keeps each call in order, the empty ones too, so tests can tell a call without an image
        // from no call at all.
        deps.setTaskbarAvatar = [this](const std::optional<QImage> &image) { dock.push_back(image); };
        // Notes what was asked for and returns a tile of the right kind with unset pixels; tests
        // check the request and whether a tile reached the taskbar, not the drawing.
        deps.renderTaskbarTile = [this](const QImage &avatar, const QColor &accent, bool tintFill) {
            rendered.push_back({avatar.size(), accent, tintFill});
            return std::optional<QImage>(QImage(512, 512, QImage::Format_ARGB32));
        };
        deps.colorScheme = [] { return ColorScheme::light; };
        return std::make_unique<DesktopLaunchAvatarCache>(std::move(deps));
    }

    // Reports the address and waits for the download's end.
    Outcome report(const QString &url, const QString &accent = QStringLiteral("#336699"))
    {
        // The spy must exist before update is called, or an end signalled early would be missed.
        QSignalSpy ended(cache.get(), &DesktopLaunchAvatarCache::downloadEnded);
        cache->update(url, accent);
        // Holds only for an address that needs a download. For one that the cache reuses or
        // ignores, call update directly.
        EXPECT_TRUE(cache->isDownloading());
        // A wait that runs out comes back as cancelled. No caller expects that from here, so it
        // fails the caller's comparison instead of passing for a result.
        if (!ended.wait(20000))
            return Outcome::cancelled;
        return ended.takeFirst().at(0).value<Outcome>();
    }

    // One leftover key is enough for true, so false means that no part of an entry remains.
    bool hasAnyKey() const
    {
        for (const char *key : {DesktopLaunchAvatarCache::ownerKey, DesktopLaunchAvatarCache::imageKey,
                                DesktopLaunchAvatarCache::accentKey, DesktopLaunchAvatarCache::urlKey,
                                DesktopLaunchAvatarCache::formatKey})
            if (defaults->contains(QString::fromLatin1(key)))
                return true;
        return false;
    }

    // The arguments of one renderTaskbarTile call, with the avatar reduced to its size.
    struct Rendered {
        QSize avatar;
        QColor accent;
        bool tintFill;
    };

    // The order of these members counts: http is built from the scheduler, and since members are
    // destroyed in reverse, the cache goes before the defaults, the client and the scheduler it
    // points to.
    VirtualScheduler scheduler;
    platform::HttpClient http{scheduler};
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DesktopLaunchAvatarCache> cache;
    AvatarServer server;
    bool signedIn = true;
    bool messaging = true;
    // The number itself means nothing to the tests; raising it plays the part of a web session
    // reset.
    quint64 generation = 7;
    std::vector<std::optional<QImage>> dock;
    std::vector<Rendered> rendered;
};

TEST_F(DesktopLaunchAvatarTest, StoresAThumbnailWithItsOwnerAndShowsTheTaskbarTile)
{
    server.setHandler([](const QByteArray &) { return AvatarServer::Answer::with(200, pngOf(QSize(1024, 600))); });
    QStringList writes;
    // Records each changed key, whoever writes it, which is why the check below looks only at the
    // last five.
    QObject::connect(defaults.get(), &UserDefaults::changed, [&](const QString &key) { writes << key; });
    const QString url = server.url(QStringLiteral("/a.png")).toString();

    EXPECT_EQ(report(url), Outcome::stored);

    // The format comes last. As an entry without a current format is downloaded again, a fresh
    // entry cut short before this write would not be reused.
    EXPECT_EQ(writes.mid(writes.size() - 5),
              (QStringList{"desktopLaunchAvatar.image", "desktopLaunchAvatar.url", "desktopLaunchAvatar.owner",
                           "desktopLaunchAvatar.accent", "desktopLaunchAvatar.format"}));
    EXPECT_EQ(defaults->stringValue("desktopLaunchAvatar.owner"), QStringLiteral("ada@example.com"));
    EXPECT_EQ(defaults->stringValue("desktopLaunchAvatar.url"), url);
    EXPECT_EQ(defaults->integerValue("desktopLaunchAvatar.format"), 2);
    const auto data = defaults->dataValue("desktopLaunchAvatar.image");
    ASSERT_TRUE(data);
    // The hex escape ends before P, which is no hex digit, so this is the byte 0x89 followed by
    // PNG, the start of a PNG signature.
    EXPECT_TRUE(data->startsWith("\x89PNG"));
    const auto image = cache->cachedImage();
    ASSERT_TRUE(image);
    // The longer side is brought down to 512 and the shape kept: 1024 × 600 halves to 512 × 300.
    EXPECT_EQ(image->size(), QSize(512, 300));
    EXPECT_EQ(cache->cachedAccentColor(), QColor(0x33, 0x66, 0x99));
    ASSERT_EQ(rendered.size(), 1u);
    EXPECT_EQ(rendered[0].avatar, QSize(512, 300));
    EXPECT_EQ(rendered[0].accent, QColor(0x33, 0x66, 0x99));
    // The tint setting was not written in this test, so this also fixes its default as on.
    EXPECT_TRUE(rendered[0].tintFill);
    ASSERT_FALSE(dock.empty());
    EXPECT_TRUE(dock.back().has_value());
    EXPECT_FALSE(cache->isDownloading());
}

TEST_F(DesktopLaunchAvatarTest, SameAddressReusesTheEntryUnlessItsFormatIsOld)
{
    server.setHandler([](const QByteArray &) { return AvatarServer::Answer::with(200, pngOf(QSize(64, 64))); });
    const QString url = server.url(QStringLiteral("/a.png")).toString();
    ASSERT_EQ(report(url), Outcome::stored);
    ASSERT_EQ(server.requests(), 1);

    // Same address, new accent: only the accent and the Dock icon change.
    cache->update(url, QStringLiteral("#0A0"));
    EXPECT_FALSE(cache->isDownloading());
    EXPECT_EQ(server.requests(), 1);
    // Three digits are doubled one by one, so #0A0 becomes 00AA00, and AA is 170.
    EXPECT_EQ(cache->cachedAccentColor(), QColor::fromRgbF(0, 170.f / 255.f, 0));
    // One tile came from the download and one from the change of accent.
    EXPECT_EQ(rendered.size(), 2u);

    // The empty accent is stored as it came too.
    cache->update(url, QString());
    EXPECT_EQ(defaults->stringValue("desktopLaunchAvatar.accent"), QString());
    EXPECT_FALSE(cache->cachedAccentColor());

    // An older format number and a missing one must both force a new download of an address
    // already held, after which the entry is back at format 2.
    for (const auto &format : {std::optional<int>(1), std::optional<int>()}) {
        if (format)
            defaults->set("desktopLaunchAvatar.format", *format);
        else
            defaults->remove("desktopLaunchAvatar.format");
        const int before = server.requests();
        EXPECT_EQ(report(url), Outcome::stored);
        EXPECT_EQ(server.requests(), before + 1);
        EXPECT_EQ(defaults->integerValue("desktopLaunchAvatar.format"), 2);
    }
}

// Stores an entry under the wider rule, then changes to the shipped one, so that an ignored
// address can be seen to leave the whole entry, accent included, as it was.
TEST_F(DesktopLaunchAvatarTest, ShippedRuleIgnoresEverythingButLowerCaseHttps)
{
    server.setHandler([](const QByteArray &) { return AvatarServer::Answer::with(200, pngOf(QSize(32, 32))); });
    const QString stored = server.url(QStringLiteral("/stored.png")).toString();
    ASSERT_EQ(report(stored), Outcome::stored);
    // The entry outlives the change because it lives in the defaults and not in the cache object.
    cache = makeCache(&DesktopLaunchAvatarCache::httpsOnly);
    const int before = server.requests();

    // The first is the test server's own http address, which the fixture's rule would accept. The
    // others vary the letter case of the scheme, use another scheme or do not form a usable
    // address.
    for (const QString &url : {server.url(QStringLiteral("/other.png")).toString(),
                               QStringLiteral("HTTPS://example.com/a.png"), QStringLiteral("Https://example.com/a.png"),
                               QStringLiteral("ftp://example.com/a.png"), QStringLiteral("file:///etc/passwd"),
                               QStringLiteral("https://exa mple.com/%zz"), QStringLiteral("https://"),
                               QStringLiteral("not an address")}) {
        SCOPED_TRACE(url.toStdString());
        cache->update(url, QStringLiteral("#ffffff"));
        EXPECT_FALSE(cache->isDownloading());
        EXPECT_EQ(defaults->stringValue("desktopLaunchAvatar.url"), stored);
        EXPECT_EQ(defaults->stringValue("desktopLaunchAvatar.accent"), QStringLiteral("#336699"));
        EXPECT_TRUE(cache->cachedImage());
    }
    EXPECT_EQ(server.requests(), before);
}

// An empty address removes the entry, but only while there is a cached user. Without one the
// report is ignored: the keys stay and the taskbar is not called.
TEST_F(DesktopLaunchAvatarTest, EmptyAddressClearsOnlyWithACachedUser)
{
    server.setHandler([](const QByteArray &) { return AvatarServer::Answer::with(200, pngOf(QSize(32, 32))); });
    ASSERT_EQ(report(server.url(QStringLiteral("/a.png")).toString()), Outcome::stored);

    auth::CachedAuthInfo::clear(*defaults);
    dock.clear();
    cache->update(QString(), QString());
    EXPECT_TRUE(hasAnyKey());
    EXPECT_TRUE(dock.empty());

    // Saved without a name, which shows that the e-mail alone counts as a cached user.
    auth::CachedAuthInfo::save(*defaults, QStringLiteral("ada@example.com"), std::nullopt);
    cache->update(QString(), QString());
    EXPECT_FALSE(hasAnyKey());
    // Clearing makes exactly one taskbar call, and it carries no image.
    ASSERT_EQ(dock.size(), 1u);
    EXPECT_FALSE(dock[0].has_value());
}

TEST_F(DesktopLaunchAvatarTest, ANewerReportCancelsTheDownloadInFlight)
{
    server.setHandler([](const QByteArray &path) {
        if (path == "/slow.png")
            return AvatarServer::Answer::hanging();
        return AvatarServer::Answer::with(200, pngOf(QSize(48, 48)));
    });
    QSignalSpy ended(cache.get(), &DesktopLaunchAvatarCache::downloadEnded);
    cache->update(server.url(QStringLiteral("/slow.png")).toString(), QStringLiteral("#111111"));
    // Waits for the first request to reach the server, so that the second report cancels a
    // transfer in flight and not one still to be sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests() == 1; }, 5000));

    const QString second = server.url(QStringLiteral("/fast.png")).toString();
    cache->update(second, QStringLiteral("#222222"));
    EXPECT_FALSE(hasAnyKey()); // nothing shows until the new image is stored
    // Each of the two reports must end once. The order of the ends is left open, so the outcomes
    // are looked up in a list and not compared by position.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() == 2; }, 10000));
    QList<Outcome> outcomes{ended[0][0].value<Outcome>(), ended[1][0].value<Outcome>()};
    EXPECT_TRUE(outcomes.contains(Outcome::cancelled));
    EXPECT_TRUE(outcomes.contains(Outcome::stored));
    EXPECT_EQ(defaults->stringValue("desktopLaunchAvatar.url"), second);
    EXPECT_EQ(defaults->stringValue("desktopLaunchAvatar.accent"), QStringLiteral("#222222"));
}

// The answer itself is good in each round, and only the session changes between request and
// answer. The result must therefore be refused when the download ends, not when it starts.
TEST_F(DesktopLaunchAvatarTest, ADownloadFromAnEndedSessionStoresNothing)
{
    server.setHandler([](const QByteArray &) { return AvatarServer::Answer::with(200, pngOf(QSize(32, 32))); });
    const std::vector<std::pair<const char *, std::function<void(DesktopLaunchAvatarTest &)>>> changes{
        {"signed out", [](DesktopLaunchAvatarTest &t) { t.signedIn = false; }},
        {"web session reset", [](DesktopLaunchAvatarTest &t) { ++t.generation; }},
        {"other account", [](DesktopLaunchAvatarTest &t) {
             auth::CachedAuthInfo::save(*t.defaults, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
         }},
        {"no cached user", [](DesktopLaunchAvatarTest &t) { auth::CachedAuthInfo::clear(*t.defaults); }},
    };
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        // Puts back what an earlier round may have changed, so that each round begins signed in as
        // Ada.
        signedIn = true;
        auth::CachedAuthInfo::save(*defaults, QStringLiteral("ada@example.com"), QStringLiteral("Ada"));
        QSignalSpy ended(cache.get(), &DesktopLaunchAvatarCache::downloadEnded);
        cache->update(server.url(QStringLiteral("/a.png")).toString(), QStringLiteral("#123456"));
        change(*this); // before the answer can arrive
        ASSERT_TRUE(ended.wait(10000));
        EXPECT_EQ(ended[0][0].value<Outcome>(), Outcome::stale);
        EXPECT_FALSE(hasAnyKey());
    }
}

TEST_F(DesktopLaunchAvatarTest, UnusableAnswersStoreNothing)
{
    const QByteArray image = pngOf(QSize(16, 16));
    // The decoder stops at the PNG's end chunk, so zeros after it fill the body up to exactly
    // 5,000,000 bytes without spoiling the image. One byte more goes over the limit.
    QByteArray exact = image + QByteArray(DesktopLaunchAvatarCache::maxBodyBytes - image.size(), '\0');
    QByteArray over = exact + QByteArray(1, '\0');
    struct Case {
        const char *name;
        AvatarServer::Answer answer;
        Outcome outcome;
    };
    // The 404 and 500 answers carry a valid image, so it is the status that must refuse them. A
    // chunked body announces no length, so its size can be found only by counting what arrives.
    // The claimed 40000 × 40000 pixels would take 6.4 GB at four bytes each.
    const std::vector<Case> cases{
        {"not found", AvatarServer::Answer::with(404, image), Outcome::badStatus},
        {"server error", AvatarServer::Answer::with(500, image), Outcome::badStatus},
        {"not an image", AvatarServer::Answer::with(200, "<html>nope</html>"), Outcome::notAnImage},
        {"empty body", AvatarServer::Answer::with(200, {}), Outcome::notAnImage},
        {"exactly 5,000,000 bytes", AvatarServer::Answer::with(200, exact), Outcome::stored},
        {"5,000,001 bytes", AvatarServer::Answer::with(200, over), Outcome::tooLarge},
        {"5,000,001 bytes chunked", AvatarServer::Answer::with(200, over, true), Outcome::tooLarge},
        {"a huge picture in a small file", AvatarServer::Answer::with(200, pngClaiming(40000)), Outcome::notAnImage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Begins each case without an entry, so that the key check below speaks of this answer
        // alone.
        cache->clear();
        server.setHandler([&](const QByteArray &) { return c.answer; });
        // The request count gives each case a new address, beginning with /0.png, so no entry can
        // be reused and report sees a download start.
        EXPECT_EQ(report(server.url(QStringLiteral("/%1.png").arg(server.requests())).toString()), c.outcome);
        EXPECT_EQ(hasAnyKey(), c.outcome == Outcome::stored);
    }
}

TEST_F(DesktopLaunchAvatarTest, AnOversizedStreamIsAbortedWhileItArrives)
{
    // Endless chunked body, and one announcing 50 MB: the client must hang
    // up long before either is sent.
    for (const qint64 declared : {qint64(0), qint64(50'000'000)}) {
        SCOPED_TRACE(declared);
        server.setHandler([declared](const QByteArray &) {
            AvatarServer::Answer answer;
            // Pieces of 65,536 bytes: the 77th takes the body past the limit of 5,000,000.
            answer.streamChunk = QByteArray(64 * 1024, 'x');
            answer.declaredLength = declared;
            return answer;
        });
        EXPECT_EQ(report(server.url(QStringLiteral("/endless-%1").arg(declared)).toString()), Outcome::tooLarge);
        // The server may notice the closed connection later than the client reports its outcome,
        // so this needs a wait of its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.streamEndedByClient(); }, 10000));
        EXPECT_FALSE(server.streamDone());
        if (declared > 0) {
            EXPECT_LT(server.bytesStreamed(), 4'000'000); // refused on the announced length
        } else {
            // The client took the limit's worth before hanging up.
            EXPECT_GT(server.bytesStreamed(), DesktopLaunchAvatarCache::maxBodyBytes);
            EXPECT_LT(server.bytesStreamed(), 12'000'000); // limit plus what sat in socket buffers
        }
        EXPECT_FALSE(hasAnyKey());
        // Puts the measured amounts into the test report. The keys differ because a second value
        // under the same key would replace the first.
        RecordProperty(declared ? "streamedWithLength" : "streamedChunked", int(server.bytesStreamed()));
    }
}

TEST_F(DesktopLaunchAvatarTest, ASilentServerTimesOutAfterFifteenSeconds)
{
    server.setHandler([](const QByteArray &) { return AvatarServer::Answer::hanging(); });
    QSignalSpy ended(cache.get(), &DesktopLaunchAvatarCache::downloadEnded);
    cache->update(server.url(QStringLiteral("/hang.png")).toString(), QString());
    // Virtual time may move only once the request is out, so that it is the missing answer that is
    // timed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests() == 1; }, 5000));
    // Goes second by second and handles events in between, so that a timeout that came too early
    // would show up in the spy. After 14 seconds nothing may have ended; the fifteenth ends it.
    for (int second = 0; second < 14; ++second) {
        scheduler.advance(std::chrono::seconds(1));
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(ended.isEmpty());
    scheduler.advance(std::chrono::seconds(1));
    // QSignalSpy::wait counts only signals that arrive during the wait. The end must therefore
    // come through the event loop after advance returns; one emitted inside advance would fail
    // here.
    ASSERT_TRUE(ended.wait(5000));
    EXPECT_EQ(ended[0][0].value<Outcome>(), Outcome::transportFailed);
    EXPECT_FALSE(hasAnyKey());
}

TEST_F(DesktopLaunchAvatarTest, EntriesAreReadOnlyForTheirOwner)
{
    server.setHandler([](const QByteArray &) { return AvatarServer::Answer::with(200, pngOf(QSize(32, 32))); });
    ASSERT_EQ(report(server.url(QStringLiteral("/a.png")).toString(), QStringLiteral("#0A0")), Outcome::stored);
    EXPECT_TRUE(cache->cachedImage());

    // Ada's entry is still stored. Reading compares its owner with the cached user, so Bob gets
    // neither her picture nor her accent.
    auth::CachedAuthInfo::save(*defaults, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
    EXPECT_FALSE(cache->cachedImage());
    EXPECT_FALSE(cache->cachedAccentColor());
    // Without an accent to use, cachedAccent falls back to a grey chosen by the scheme: dark grey
    // on light, light grey on dark.
    EXPECT_EQ(cache->cachedAccent(ColorScheme::light), QColor(0x40, 0x40, 0x40));
    EXPECT_EQ(cache->cachedAccent(ColorScheme::dark), QColor(0xE5, 0xE5, 0xE5));

    // A corrupt stored image reads as none.
    auth::CachedAuthInfo::save(*defaults, QStringLiteral("ada@example.com"), QStringLiteral("Ada"));
    // The owner matches again, so it is the undecodable data that makes the read come back empty.
    defaults->set("desktopLaunchAvatar.image", QByteArray("garbage"));
    EXPECT_FALSE(cache->cachedImage());
}

// A JPEG of `size` whose EXIF says to turn it a quarter clockwise.
QByteArray jpegTurnedClockwise(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    // Little-endian TIFF with one entry: Orientation (0x0112), SHORT, 1, value 6.
    const QByteArray tiff = QByteArray::fromHex("49492a0008000000" "0100" "120103000100000006000000" "00000000");
    // The length 6 is given so that both zero bytes are kept; without it the text would end at the
    // first.
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1 = QByteArray::fromHex("ffe1");
    // The segment length is big-endian and counts its own two bytes but not the marker: 6 + 26
    // bytes of payload give 34, written as 00 22.
    app1.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xff)).append(payload);
    // A JPEG opens with a two-byte start marker, and the EXIF segment goes directly behind it.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

TEST(DesktopLaunchAvatarThumbnail, AppliesTheOrientationAndKeepsSmallImagesAsTheyAre)
{
    const auto turned = DesktopLaunchAvatarCache::thumbnailPng(jpegTurnedClockwise(QSize(1200, 600)));
    ASSERT_TRUE(turned);
    // Turning makes 1200 × 600 into 600 × 1200, and bringing the longer side to 512 gives 256 ×
    // 512. With the orientation ignored it would be 512 × 256.
    EXPECT_EQ(QImage::fromData(*turned).size(), QSize(256, 512));

    const auto small = DesktopLaunchAvatarCache::thumbnailPng(pngOf(QSize(40, 30)));
    ASSERT_TRUE(small);
    EXPECT_EQ(QImage::fromData(*small).size(), QSize(40, 30)); // never enlarged
}

// Having the right number of characters is not enough: #0x1234 and #+1234F both have six after the
// hash, and a plain hex conversion could take the prefix or the sign. Space before the hash is not
// trimmed either.
TEST(DesktopLaunchAvatarAccent, ReadsOnlyHashAndThreeOrSixHexDigits)
{
    const std::vector<std::pair<QString, std::optional<QColor>>> cases{
        {"#0A0", QColor(0, 170, 0)},     {"#0a0", QColor(0, 170, 0)},   {"#336699", QColor(0x33, 0x66, 0x99)},
        {"#FFFFFF", QColor(255, 255, 255)}, {"0A0", std::nullopt},     {"#0A00", std::nullopt},
        {"#0G0", std::nullopt},           {"#", std::nullopt},           {"", std::nullopt},
        {"#12345", std::nullopt},         {"##0A0", std::nullopt},       {"#0x1234", std::nullopt},
        {" #0A0", std::nullopt},          {"#+1234F", std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        const auto parsed = DesktopLaunchAvatarCache::parseAccent(text);
        ASSERT_EQ(parsed.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(parsed->rgb(), expected->rgb());
        }
    }
}

// A tile needs messaging mode and a style other than standard. A missing or unknown style counts
// as the avatar style.
TEST_F(DesktopLaunchAvatarTest, TaskbarIconShowsTheTileOnlyForTheAvatarStyleInTheDesktopShell)
{
    server.setHandler([](const QByteArray &) { return AvatarServer::Answer::with(200, pngOf(QSize(32, 32))); });
    ASSERT_EQ(report(server.url(QStringLiteral("/a.png")).toString()), Outcome::stored);
    struct Case {
        bool messaging;
        const char *style;
        bool tile;
    };
    for (const Case &c : {Case{true, "nimbet", true}, Case{true, nullptr, true}, Case{true, "weird", true},
                          Case{true, "standard", false}, Case{false, "nimbet", false}}) {
        SCOPED_TRACE(c.style ? c.style : "(missing)");
        messaging = c.messaging;
        if (c.style)
            defaults->set("dockIconStyle", c.style);
        else
            defaults->remove("dockIconStyle");
        dock.clear();
        cache->applyTaskbarIcon();
        // One call is made even when no tile is due, so that a tile set earlier is replaced.
        ASSERT_EQ(dock.size(), 1u);
        EXPECT_EQ(dock[0].has_value(), c.tile);
    }
    defaults->set("dockIconStyle", "nimbet");
    defaults->set("dockIconTintFill", false);
    messaging = true;
    rendered.clear();
    // The tint setting is read when the icon is applied, so a change takes effect without a new
    // download.
    cache->applyTaskbarIcon();
    ASSERT_EQ(rendered.size(), 1u);
    EXPECT_FALSE(rendered[0].tintFill);
}

} // namespace
} // namespace zelm::desktop
