#pragma once

#include "platform/Keychain.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace zelm::test {

// A keychain in memory: a real implementation of the interface (items by
// key, not-found errors as the platform reports them), safe from any
// thread. Tests make single operations fail on one key, or on every key
// with anyKey, and read back the calls made.
class MemoryKeychain final : public platform::Keychain {
public:
    enum class Op { ReadData, ReadText, WriteData, WriteText, Remove, Contains, ItemCount };
    struct Call {
        Op op;
        QString key; // empty for ItemCount
        bool operator==(const Call &) const = default;
    };

    static inline const QString anyKey = QStringLiteral("*");

    QByteArray readData(const QString &key) override;
    QString readText(const QString &key) override;
    void writeData(const QString &key, const QByteArray &data) override;
    void writeText(const QString &key, const QString &text) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) override;
    int itemCount() override;
    // Fails as a write on every key would, when that is an unreachable or
    // refusing keychain (failWrites(anyKey, ...) or failEverything).
    void checkWritable() override;

    // Reads cover readData and readText, writes writeData and writeText.
    void failReads(const QString &key, const platform::KeychainError &error);
    void failWrites(const QString &key, const platform::KeychainError &error);
    void failRemoves(const QString &key, const platform::KeychainError &error);
    void failContains(const QString &key, const platform::KeychainError &error);
    void failItemCount(const platform::KeychainError &error);
    // Every operation on every key: a keychain that cannot be reached.
    void failEverything(const platform::KeychainError &error);
    void clearFailures();

    // The stored items, without going through (or logging) the interface.
    std::optional<QByteArray> item(const QString &key) const;
    void setItem(const QString &key, const QByteArray &data);
    void removeItem(const QString &key);
    QStringList keys() const;

    std::vector<Call> calls() const;
    // The keys of the calls of one kind, in order.
    QStringList callKeys(Op op) const;
    void clearCalls();

private:
    using Failures = std::map<QString, platform::KeychainError>;
    void record(Op op, const QString &key, const Failures &failures);

    mutable std::mutex m_lock;
    QMap<QString, QByteArray> m_items;
    Failures m_readFailures;
    Failures m_writeFailures;
    Failures m_removeFailures;
    Failures m_containsFailures;
    std::optional<platform::KeychainError> m_itemCountFailure;
    std::vector<Call> m_calls;
};

} // namespace zelm::test
