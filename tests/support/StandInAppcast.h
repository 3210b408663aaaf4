#pragma once

// The update host of the stand-in service: the channel feeds and the files
// they point at, signed with an ed25519 key of its own (the app is given
// its public key). Each release is newer, the same as or older than the
// build under test, or signed with another key, or not signed at all.

#include "StandInBackend.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <vector>

namespace zelm::standin {

class StandInAppcast {
public:
    enum class Signing { good, otherKey, none, corruptedFile };

    struct Release {
        QString buildVersion;
        QString displayVersion;
        QByteArray file;
        Signing signing = Signing::good;
        QString fileName = QStringLiteral("zelm-assistant.deb");
        // When set, the file is served from here in pieces instead of
        // `file` (a large release); signed by reading it in pieces.
        QString diskFile = {};
    };

    // Serves on `backend`'s origin under "/desktop/...".
    explicit StandInAppcast(StandInBackend &backend);
    ~StandInAppcast();
    StandInAppcast(const StandInAppcast &) = delete;
    StandInAppcast &operator=(const StandInAppcast &) = delete;

    // The address of a release's file.
    QUrl fileUrl(const Release &release) const;
    // The host the app reads its feeds from.
    QUrl updateHost() const;
    // Raw 32 bytes, and base64 (as a build setting takes it).
    QByteArray publicKey() const { return m_publicKey; }
    QString publicKeyBase64() const { return QString::fromLatin1(m_publicKey.toBase64()); }

    // Replaces the releases of a channel feed ("/desktop/appcast.xml",
    // "/desktop/nightly/appcast.xml", ...).
    void setReleases(const QByteArray &feedPath, const std::vector<Release> &releases);
    // Serves this body as the feed instead.
    void setRawFeed(const QByteArray &feedPath, const QByteArray &body, int status = 200);

    // How often a feed or a file was asked for.
    int feedRequests(const QByteArray &feedPath) const;
    int fileRequests() const;

    // Signs with the stand-in's key, as a release is signed: ed25519 over
    // the SHA-512 of the file.
    QByteArray sign(const QByteArray &data) const;

private:
    struct Key;
    StandInBackend &m_backend;
    Key *m_key;
    QByteArray m_publicKey;
    std::vector<QByteArray> m_files;
};

} // namespace zelm::standin
