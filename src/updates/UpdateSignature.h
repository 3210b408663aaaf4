#pragma once

#include <QByteArray>

namespace zelm::updates {

// Ed25519 over a downloaded file, with the public key the build carries.
class UpdateSignature {
public:
    static constexpr int publicKeyBytes = 32;
    static constexpr int signatureBytes = 64;

    // True only when `signature` is a valid ed25519 signature of `data` by
    // `publicKey` (32 raw bytes). A key or signature of the wrong size is false.
    static bool verify(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey);
    // A base64 key of the right size, decoded; empty otherwise.
    static QByteArray decodePublicKey(const QString &base64);
};

} // namespace zelm::updates
