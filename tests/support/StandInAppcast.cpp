#include "StandInAppcast.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace zelm::standin {

namespace {

// The caller owns the returned key and frees it with EVP_PKEY_free(). Failure throws, so a
// returned key is usable.
EVP_PKEY *newKey()
{
    EVP_PKEY *key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        &EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1)
        throw std::runtime_error("ed25519 key generation failed");
    return key;
}

QByteArray signWith(EVP_PKEY *key, const QByteArray &data)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t length = 64;
    QByteArray signature(64, '\0');
    // Ed25519 does its own hashing, so no digest is named and the data is signed in a single call.
    // `length` goes in as the room available and comes back as the size written.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(data.constData()), std::size_t(data.size())) != 1)
        throw std::runtime_error("ed25519 signing failed");
    signature.resize(qsizetype(length));
    return signature;
}

// The hash reads from the open file itself, so a large release is not loaded into memory whole.
QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha512);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw std::runtime_error("release file unreadable");
    return hash.result();
}

// Quotes are escaped along with "&", "<" and ">", so the result fits both element text and the
// double-quoted attributes of the feed.
QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

// Owns both keys and keeps the OpenSSL types out of the header. EVP_PKEY_free() accepts null, so a
// key that was not set needs no check.
struct StandInAppcast::Key {
    EVP_PKEY *own = nullptr;
    EVP_PKEY *other = nullptr;
    ~Key()
    {
        EVP_PKEY_free(own);
        EVP_PKEY_free(other);
    }
};

StandInAppcast::StandInAppcast(StandInBackend &backend) : m_backend(backend), m_key(new Key)
{
    m_key->own = newKey();
    m_key->other = newKey();
    std::size_t length = 32;
    m_publicKey.resize(32);
    EVP_PKEY_get_raw_public_key(m_key->own, reinterpret_cast<unsigned char *>(m_publicKey.data()), &length);
}

StandInAppcast::~StandInAppcast()
{
    delete m_key;
}

QUrl StandInAppcast::updateHost() const
{
    return m_backend.deploymentUrl();
}

QByteArray StandInAppcast::sign(const QByteArray &data) const
{
    // Takes the same steps as a release with Signing::good, so the same bytes give the same
    // signature here and in the feed.
    return signWith(m_key->own, QCryptographicHash::hash(data, QCryptographicHash::Sha512));
}

QUrl StandInAppcast::fileUrl(const Release &release) const
{
    // Build "42" with the default name is served at "/desktop/files/42/zelm-assistant.deb".
    // Releases that share both build version and file name share one address, and the later route
    // replaces the earlier.
    return updateHost().resolved(QUrl(QStringLiteral("/desktop/files/%1/%2").arg(release.buildVersion, release.fileName)));
}

void StandInAppcast::setReleases(const QByteArray &feedPath, const std::vector<Release> &releases)
{
    QByteArray items;
    for (const Release &release : releases) {
        const QUrl fileUrl = this->fileUrl(release);
        const QByteArray filePath = fileUrl.path().toUtf8();
        const QByteArray digest = release.diskFile.isEmpty()
                                      ? QCryptographicHash::hash(release.file, QCryptographicHash::Sha512)
                                      : fileDigest(release.diskFile);
        const qint64 length = release.diskFile.isEmpty() ? release.file.size() : QFileInfo(release.diskFile).size();
        QByteArray signature;
        QByteArray served = release.file;
        switch (release.signing) {
        case Signing::good:
            signature = signWith(m_key->own, digest);
            break;
        case Signing::otherKey:
            signature = signWith(m_key->other, digest);
            break;
        case Signing::none:
            break;
        case Signing::corruptedFile:
            // Signed as published, altered on the way.
            signature = signWith(m_key->own, digest);
            // XOR with a non-zero value changes the first byte but not the length, so the size in
            // the feed still matches and the signature does not. Empty contents have no byte to
            // alter.
            if (!served.isEmpty())
                served[0] = char(served[0] ^ 0x5a);
            break;
        }
        const QString diskFile = release.diskFile;
        m_backend.addRoute("GET", filePath, [served, diskFile](const HttpRequest &) {
            return StandInHttpReply{200, {{"Content-Type", "application/octet-stream"}}, served, false, {}, diskFile};
        });
        // Each path is kept once, so publishing a release again does not make fileRequests() count
        // its requests twice. Paths from earlier feeds stay in the list.
        if (std::find(m_files.begin(), m_files.end(), filePath) == m_files.end())
            m_files.push_back(filePath);
        // With Signing::none the signature is empty and the sparkle:edSignature attribute is left
        // out altogether.
        items += "<item><title>Zelm " + escaped(release.displayVersion) + "</title>"
                 "<sparkle:version>" + escaped(release.buildVersion) + "</sparkle:version>"
                 "<sparkle:shortVersionString>" + escaped(release.displayVersion) + "</sparkle:shortVersionString>"
                 "<enclosure url=\"" + escaped(fileUrl.toString()) + "\" length=\"" +
                 QByteArray::number(length) + "\" type=\"application/octet-stream\"" +
                 (signature.isEmpty() ? QByteArray() : " sparkle:edSignature=\"" + signature.toBase64() + "\"") +
                 "/></item>";
    }
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                            "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                            "<channel><title>Zelm</title>" + items + "</channel></rss>";
    setRawFeed(feedPath, body);
}

void StandInAppcast::setRawFeed(const QByteArray &feedPath, const QByteArray &body, int status)
{
    // Adding a route again replaces it, so the last call for a feed path decides what is served
    // there.
    m_backend.addRoute("GET", feedPath, [body, status](const HttpRequest &) {
        return StandInHttpReply{status, {{"Content-Type", "application/rss+xml"}}, body, false, {}};
    });
}

int StandInAppcast::feedRequests(const QByteArray &feedPath) const
{
    return int(m_backend.routedRequests(feedPath).size());
}

int StandInAppcast::fileRequests() const
{
    int count = 0;
    for (const QByteArray &path : m_files)
        count += int(m_backend.routedRequests(path).size());
    return count;
}

} // namespace zelm::standin
