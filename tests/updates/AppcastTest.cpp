// Our reader of the update feed and the signature check of a download.
#include "StandInAppcast.h"
#include "updates/Appcast.h"
#include "updates/UpdateSignature.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelm::updates {
namespace {

// Four items, of which two are usable. The first carries its version as an element and the second
// as an attribute of the enclosure; the third has no enclosure and the fourth points to a local
// file, so both are dropped despite having the highest versions.
const QByteArray feedXml = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>Zelm</title>
<item><title>Zelm 1.9</title><sparkle:version>1.9</sparkle:version>
  <enclosure url="https://updates.example/z-1.9.deb" length="12" sparkle:edSignature="AAAA"/></item>
<item><title>Zelm 1.10 &amp; more</title><sparkle:shortVersionString>1.10.0</sparkle:shortVersionString>
  <enclosure url="https://updates.example/z-1.10.deb" length="40" sparkle:version="1.10"/></item>
<item><title>No file</title><sparkle:version>9.0</sparkle:version></item>
<item><title>Local file</title><sparkle:version>9.1</sparkle:version><enclosure url="file:///etc/passwd"/></item>
</channel></rss>)";

TEST(AppcastRead, ItemsWithAFetchableFileAndAVersion)
{
    QString error;
    const std::vector<AppcastItem> items = Appcast::parse(feedXml, &error);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].buildVersion, QStringLiteral("1.9"));
    // Without a short version string the build version is shown instead; the second item has both,
    // 1.10 and 1.10.0.
    EXPECT_EQ(items[0].displayVersion, QStringLiteral("1.9"));
    EXPECT_EQ(items[0].length, 12);
    EXPECT_EQ(items[0].signature, QByteArray::fromBase64("AAAA"));
    EXPECT_EQ(items[1].title, QStringLiteral("Zelm 1.10 & more"));
    EXPECT_EQ(items[1].buildVersion, QStringLiteral("1.10"));
    EXPECT_EQ(items[1].displayVersion, QStringLiteral("1.10.0"));
    EXPECT_TRUE(items[1].signature.isEmpty());
    // 1.10 beats 1.9 because the parts are compared as numbers, not as text.
    EXPECT_EQ(Appcast::newestUpdate(items, QStringLiteral("1.2"))->buildVersion, QStringLiteral("1.10"));
    EXPECT_EQ(Appcast::newestUpdate(items, QStringLiteral("1.9.5"))->buildVersion, QStringLiteral("1.10"));
    // An equal version is no update, and neither is an older one: for an installed 2 the feed has
    // nothing to offer.
    EXPECT_FALSE(Appcast::newestUpdate(items, QStringLiteral("1.10")));
    EXPECT_FALSE(Appcast::newestUpdate(items, QStringLiteral("2")));
}

TEST(AppcastRead, BrokenXmlIsAnErrorNotAnEmptyFeed)
{
    QString error;
    // The returned list is empty for broken XML just as for a feed without usable items, so a
    // caller has to look at the error text to tell them apart.
    EXPECT_TRUE(Appcast::parse("<rss><channel><item>", &error).empty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(Appcast::parse("not xml at all <", &error).empty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(AppcastRead, VersionOrder)
{
    // Covers numeric parts (10 over 9), a missing part that counts as zero (1.0 equals 1), letters
    // after a number, and dates written as one number.
    const std::vector<std::tuple<const char *, const char *, int>> cases{
        {"1.10", "1.9", 1}, {"1.0", "1", 0}, {"2", "10", -1}, {"1.2.3", "1.2.3", 0}, {"1.2b", "1.2a", 1},
        {"20251201", "20251130", 1}};
    for (const auto &[a, b, expected] : cases) {
        EXPECT_EQ(Appcast::compareVersions(QString::fromLatin1(a), QString::fromLatin1(b)), expected) << a << " " << b;
        // Swapping the arguments must negate the result, or the newest item could depend on the
        // order of the feed.
        EXPECT_EQ(Appcast::compareVersions(QString::fromLatin1(b), QString::fromLatin1(a)), -expected) << a << " " << b;
    }
}

TEST(UpdateSignatureCheck, OnlyTheKeysOwnSignatureOfTheseBytesHolds)
{
    standin::StandInBackend backend;
    standin::StandInAppcast appcast(backend);
    const QByteArray data = "the release's bytes";
    const QByteArray signature = appcast.sign(data);
    const QByteArray key = appcast.publicKey();
    EXPECT_TRUE(UpdateSignature::verify(data, signature, key));
    EXPECT_FALSE(UpdateSignature::verify(data + "!", signature, key));
    QByteArray flipped = signature;
    // Flips a single bit and keeps the length, so the refusal comes from the signature check
    // itself and not from a size check.
    flipped[5] = char(flipped[5] ^ 1);
    EXPECT_FALSE(UpdateSignature::verify(data, flipped, key));
    EXPECT_FALSE(UpdateSignature::verify(data, {}, key));
    EXPECT_FALSE(UpdateSignature::verify(data, signature, {}));
    // One byte short of the 64 of an Ed25519 signature.
    EXPECT_FALSE(UpdateSignature::verify(data, signature.left(63), key));
    EXPECT_EQ(UpdateSignature::decodePublicKey(appcast.publicKeyBase64()), key);
    // Valid base64, but eight characters with one pad yield only 5 bytes where a key needs 32.
    // Wrong length and wrong alphabet both give an empty key.
    EXPECT_TRUE(UpdateSignature::decodePublicKey(QStringLiteral("c2hvcnQ=")).isEmpty());
    EXPECT_TRUE(UpdateSignature::decodePublicKey(QStringLiteral("not base64!")).isEmpty());
}

// What a release manager runs (the README's commands, with Debian's
// openssl): the key, the file's SHA-512, a plain Ed25519 signature of those
// 64 bytes and the public key in base64. The app's check accepts exactly
// that; an Ed25519 signature of the file's own bytes is not it.
TEST(UpdateSignatureCheck, TheReleaseSigningCommandsMakeASignatureTheAppAccepts)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        // The block closes the file, and so flushes it, before openssl reads it. 3072 writes of
        // 1024 bytes make 3 MiB.
        QFile release(dir.filePath(QStringLiteral("zelm.deb")));
        ASSERT_TRUE(release.open(QIODevice::WriteOnly));
        // Larger than one piece of the streamed check.
        for (int i = 0; i < 3 * 1024; ++i)
            release.write(QByteArray(1024, char('a' + i % 26)));
    }
    // Runs a script in the temporary directory and returns its trimmed output. It uses EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value. In a
    // pipeline the shell reports only the last command's status, so a failing openssl before
    // base64 is caught by the size checks further down.
    const auto run = [&](const QString &script) {
        QProcess shell;
        shell.setWorkingDirectory(dir.path());
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-ec"), script});
        EXPECT_TRUE(shell.waitForFinished(30000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
        return shell.readAllStandardOutput().trimmed();
    };
    run(QStringLiteral("openssl genpkey -algorithm ed25519 -out update-key.pem"));
    run(QStringLiteral("openssl dgst -sha512 -binary zelm.deb > zelm.deb.sha512"));
    const QByteArray edSignature =
        run(QStringLiteral("openssl pkeyutl -sign -rawin -inkey update-key.pem -in zelm.deb.sha512 | base64 -w0"));
    // The DER form puts a header before the key, and the last 32 bytes are the raw key. Its base64
    // has 44 characters, too few for a line break, so -w0 is not needed here.
    const QByteArray publicKey =
        run(QStringLiteral("openssl pkey -in update-key.pem -pubout -outform DER | tail -c 32 | base64"));

    const QByteArray key = UpdateSignature::decodePublicKey(QString::fromLatin1(publicKey));
    ASSERT_EQ(key.size(), UpdateSignature::publicKeyBytes);
    const QByteArray signature = QByteArray::fromBase64(edSignature);
    ASSERT_EQ(signature.size(), UpdateSignature::signatureBytes);
    const QString file = dir.filePath(QStringLiteral("zelm.deb"));
    EXPECT_TRUE(UpdateSignature::verifyFile(file, signature, key));

    // Signed as Sparkle signs (the file's own bytes): refused.
    const QByteArray wholeFile = QByteArray::fromBase64(
        run(QStringLiteral("openssl pkeyutl -sign -rawin -inkey update-key.pem -in zelm.deb | base64 -w0")));
    // Makes sure the signature is well formed, so the refusal below is due to what was signed.
    ASSERT_EQ(wholeFile.size(), UpdateSignature::signatureBytes);
    EXPECT_FALSE(UpdateSignature::verifyFile(file, wholeFile, key));
}

} // namespace
} // namespace zelm::updates
