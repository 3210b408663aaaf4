#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace zelm::platform {

// A keychain failure with the status the keychain reported. A missing item
// is `itemNotFound`; a keychain that cannot be reached, is locked or refused
// the request carries another status.
class KeychainError : public std::runtime_error {
public:
    enum class Kind { ItemNotFound, Unavailable, Refused, Failed };

    // The status the rest of the app logs and classifies; a missing item
    // keeps the value support tooling already knows.
    static constexpr int itemNotFoundStatus = -25300;

    KeychainError(Kind kind, int status, const std::string &message)
        : std::runtime_error(message), m_kind(kind), m_status(status)
    {
    }
    static KeychainError itemNotFound()
    {
        return {Kind::ItemNotFound, itemNotFoundStatus, "The item could not be found in the keychain (errSecItemNotFound)."};
    }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    bool isItemNotFound() const { return m_kind == Kind::ItemNotFound; }

private:
    Kind m_kind;
    int m_status;
};

// Generic-password items of one application, named by an account key, in
// one location (service plus optional access group). Synchronous and safe
// to call from any thread; calls may block on the keychain daemon, so the
// main thread reaches them through a worker. Every operation throws
// KeychainError.
class Keychain {
public:
    virtual ~Keychain() = default;

    virtual QByteArray readData(const QString &key) = 0;
    virtual QString readText(const QString &key) = 0;
    // Adds the item or replaces its content.
    virtual void writeData(const QString &key, const QByteArray &data) = 0;
    virtual void writeText(const QString &key, const QString &text) = 0;
    // A missing item throws itemNotFound.
    virtual void remove(const QString &key) = 0;
    virtual bool contains(const QString &key) = 0;
    // The number of items in this location.
    virtual int itemCount() = 0;
    // Throws Unavailable or Refused when an item could not be stored now:
    // nothing to store it in, or a keyring that is locked and stays locked
    // (the user may be asked to unlock it). Reads and writes nothing.
    virtual void checkWritable() = 0;
};

} // namespace zelm::platform
