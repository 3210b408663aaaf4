#pragma once

#include <QByteArray>
#include <QString>

namespace zelm::updates {

// A release's signature is a plain Ed25519 signature (RFC 8032's pure
// Ed25519, not its Ed25519ph variant, and not minisign's format, which
// pre-hashes with BLAKE2b) whose message is the 64 raw bytes of the file's
// SHA-512 digest. So a file of any size is checked while it is read in
// pieces, never held whole. Made with Debian's openssl:
//   openssl dgst -sha512 -binary FILE > FILE.sha512
//   openssl pkeyutl -sign -rawin -inkey KEY.pem -in FILE.sha512 | base64 -w0
class UpdateSignature {
public:
    static constexpr int publicKeyBytes = 32;
    static constexpr int signatureBytes = 64;

    // True only when `signature` is a valid Ed25519 signature, by
    // `publicKey` (32 raw bytes), of the 64-byte SHA-512 digest of `data`.
    // A key or signature of the wrong size is false.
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
