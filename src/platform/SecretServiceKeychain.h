#pragma once

#include "platform/Keychain.h"

#include <QString>

#include <memory>
#include <optional>

namespace zelm::platform {

// The keychain on the desktop's Secret Service (gnome-keyring, KWallet's
// bridge, KeePassXC) through libsecret. One location is a service plus an
// optional access group: items carry the attributes "service" and "account"
// (the key), and the schema name is the access group when there is one,
// else the service, so the two locations of one service never see each
// other's items. Without a Secret Service on the session bus every call
// throws Unavailable; nothing is ever written to a plain file instead.
class SecretServiceKeychain final : public Keychain {
public:
    static constexpr const char *appService = "com.zelm.ZelmAssistant";
    static constexpr const char *appAccessGroup = "com.zelm.ZelmAssistantMac";

    explicit SecretServiceKeychain(QString service, std::optional<QString> accessGroup = std::nullopt);
    ~SecretServiceKeychain() override;
    SecretServiceKeychain(const SecretServiceKeychain &) = delete;
    SecretServiceKeychain &operator=(const SecretServiceKeychain &) = delete;

    // The application's items: its service in its access group.
    static std::shared_ptr<Keychain> appLocation();
    // Where versions before the access group kept them: the service alone.
    static std::shared_ptr<Keychain> legacyLocation();

    const QString &service() const { return m_service; }
    const std::optional<QString> &accessGroup() const { return m_accessGroup; }

    QByteArray readData(const QString &key) override;
    QString readText(const QString &key) override;
    void writeData(const QString &key, const QByteArray &data) override;
    void writeText(const QString &key, const QString &text) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) override;
    int itemCount() override;
    void checkWritable() override;

    // Drops the process's connection to the Secret Service, and keeps the
    // bus connection from ending the process when its bus goes away. For
    // test processes that run a private bus and stop it before they exit.
    static void disconnect();

private:
    struct Schema;

    QString m_service;
    std::optional<QString> m_accessGroup;
    std::unique_ptr<Schema> m_schema;
};

} // namespace zelm::platform
