#pragma once

#include "platform/Keychain.h"

#include <QString>

#include <stdexcept>

namespace zelm::auth {

// The sign-in cannot keep a session: there is no keyring to store it in
// (no Secret Service on the session bus) or the keyring is locked and stays
// locked. Its text tells the user what to do; no browser was opened.
class KeyringUnavailableError : public std::runtime_error {
public:
    enum class Reason { NoKeyring, Locked, Failed };

    explicit KeyringUnavailableError(Reason reason) : std::runtime_error(textFor(reason).toStdString()), m_reason(reason) {}

    static KeyringUnavailableError from(const platform::KeychainError &error)
    {
        switch (error.kind()) {
        case platform::KeychainError::Kind::Unavailable: return KeyringUnavailableError(Reason::NoKeyring);
        case platform::KeychainError::Kind::Refused: return KeyringUnavailableError(Reason::Locked);
        case platform::KeychainError::Kind::ItemNotFound:
        case platform::KeychainError::Kind::Failed: break;
        }
        return KeyringUnavailableError(Reason::Failed);
    }

    Reason reason() const { return m_reason; }
    QString text() const { return textFor(m_reason); }

    static QString textFor(Reason reason)
    {
        switch (reason) {
        case Reason::NoKeyring:
            return QStringLiteral("Zelm keeps your sign-in in the system keyring, and none is running on this computer. "
                                  "Install or start one (GNOME Keyring, or KeePassXC with Secret Service "
                                  "integration turned on), then try again.");
        case Reason::Locked:
            return QStringLiteral("Your keyring is locked, so Zelm can't keep your sign-in. Unlock it (in GNOME "
                                  "Keyring or KeePassXC, for example), then try again.");
        case Reason::Failed: break;
        }
        return QStringLiteral("Zelm couldn't use the system keyring to keep your sign-in. Check that your keyring "
                              "(GNOME Keyring or KeePassXC) works, then try again.");
    }

private:
    Reason m_reason;
};

} // namespace zelm::auth
