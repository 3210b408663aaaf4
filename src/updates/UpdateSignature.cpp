/*
 * Checks Ed25519 signatures made over a SHA-512 digest, using Qt for the hash and OpenSSL for the
 * signature. verify() hashes bytes in memory and verifyFile() hashes a file through fileDigest();
 * both end in verifyDigest(), where a failure of any step counts as not verified.
 */
#include "updates/UpdateSignature.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace zelm::updates {

bool UpdateSignature::verify(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey)
{
    return verifyDigest(QCryptographicHash::hash(data, QCryptographicHash::Sha512), signature, publicKey);
}

bool UpdateSignature::verifyFile(const QString &path, const QByteArray &signature, const QByteArray &publicKey)
{
    const QByteArray digest = fileDigest(path);
    // Even an empty file has a 64-byte digest, so an empty one here can only mean that reading
    // failed.
    return !digest.isEmpty() && verifyDigest(digest, signature, publicKey);
}

QByteArray UpdateSignature::fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha512);
    // addData(QIODevice *) reads in small pieces until the end.
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return {};
    return hash.result();
}

bool UpdateSignature::verifyDigest(const QByteArray &digest, const QByteArray &signature, const QByteArray &publicKey)
{
    // OpenSSL is handed bare pointers with lengths, so the sizes are settled before any call.
    if (publicKey.size() != publicKeyBytes || signature.size() != signatureBytes || digest.isEmpty())
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                    std::size_t(publicKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest type is named because Ed25519 does its own hashing; the SHA-512 bytes are passed
    // to it as the message.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The result is compared with 1 because OpenSSL reports errors with other values, some of them
    // negative, which a plain truth test would accept.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            std::size_t(signature.size()), reinterpret_cast<const unsigned char *>(digest.constData()),
                            std::size_t(digest.size())) == 1;
}

QByteArray UpdateSignature::decodePublicKey(const QString &base64)
{
    // Strict decoding rejects a stray character instead of skipping it; only the white space
    // around the key is forgiven.
    const auto decoded = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != publicKeyBytes)
        return {};
    return decoded.decoded;
}

} // namespace zelm::updates
