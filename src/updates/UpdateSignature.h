#pragma once

#include <QByteArray>
#include <QString>

namespace zelm::updates {

// A release is signed as minisign's pre-hashed mode does it: an ed25519
// signature of the file's SHA-512 digest, so a file of any size is checked
// while it is read in pieces, never held whole.
class UpdateSignature {
public:
    static constexpr int publicKeyBytes = 32;
    static constexpr int signatureBytes = 64;

    // True only when `signature` is a valid ed25519 signature of the SHA-512
    // of `data` by `publicKey` (32 raw bytes). A key or signature of the
    // wrong size is false.
    static bool verify(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey);
    // The same for a file, read in pieces; false when it cannot be read.
    // Blocks: call it on a worker.
    static bool verifyFile(const QString &path, const QByteArray &signature, const QByteArray &publicKey);
    // The SHA-512 of a file, read in pieces; empty when it cannot be read.
    static QByteArray fileDigest(const QString &path);
    // A base64 key of the right size, decoded; empty otherwise.
    static QByteArray decodePublicKey(const QString &base64);

private:
    static bool verifyDigest(const QByteArray &digest, const QByteArray &signature, const QByteArray &publicKey);
};

} // namespace zelm::updates
