/*
 * Keeps items in a map and lets tests script failures for the interface's operations. The keyed
 * operations take the lock, pass through record(), which logs the call and may throw, and only
 * then touch the items. The test-side accessors take the same lock but skip record(), so they
 * neither appear in the call list nor hit a scripted failure. Failures stay in force until
 * clearFailures().
 */
#include "MemoryKeychain.h"

namespace zelm::test {

using platform::KeychainError;

// Logs the call before looking for a failure, so calls() also shows the ones that threw. The key's
// own failure wins over the one under anyKey. A throw here leaves the caller before it reaches
// m_items, so a failed write or remove changes nothing.
void MemoryKeychain::record(Op op, const QString &key, const Failures &failures)
{
    // Called with m_lock held.
    m_calls.push_back({op, key});
    if (auto it = failures.find(key); it != failures.end())
        throw it->second;
    if (auto it = failures.find(anyKey); it != failures.end())
        throw it->second;
}

QByteArray MemoryKeychain::readData(const QString &key)
{
    std::lock_guard lock(m_lock);
    record(Op::ReadData, key, m_readFailures);
    auto it = m_items.find(key);
    if (it == m_items.end())
        throw KeychainError::itemNotFound();
    return *it;
}

QString MemoryKeychain::readText(const QString &key)
{
    std::lock_guard lock(m_lock);
    record(Op::ReadText, key, m_readFailures);
    auto it = m_items.find(key);
    if (it == m_items.end())
        throw KeychainError::itemNotFound();
    return QString::fromUtf8(*it);
}

void MemoryKeychain::writeData(const QString &key, const QByteArray &data)
{
    std::lock_guard lock(m_lock);
    record(Op::WriteData, key, m_writeFailures);
    m_items.insert(key, data);
}

void MemoryKeychain::writeText(const QString &key, const QString &text)
{
    std::lock_guard lock(m_lock);
    record(Op::WriteText, key, m_writeFailures);
    // Text and data share one map: what writeText stores, readData returns as UTF-8 bytes.
    m_items.insert(key, text.toUtf8());
}

void MemoryKeychain::remove(const QString &key)
{
    std::lock_guard lock(m_lock);
    record(Op::Remove, key, m_removeFailures);
    // QMap::remove returns how many entries went, so 0 means the key was absent. removeItem()
    // ignores that case.
    if (m_items.remove(key) == 0)
        throw KeychainError::itemNotFound();
}

bool MemoryKeychain::contains(const QString &key)
{
    std::lock_guard lock(m_lock);
    record(Op::Contains, key, m_containsFailures);
    return m_items.contains(key);
}

int MemoryKeychain::itemCount()
{
    std::lock_guard lock(m_lock);
    // There is no key to look up, so this does by hand what record() does for the others: log
    // first, then fail.
    m_calls.push_back({Op::ItemCount, QString()});
    if (m_itemCountFailure)
        throw *m_itemCountFailure;
    return int(m_items.size());
}

void MemoryKeychain::checkWritable()
{
    std::lock_guard lock(m_lock);
    // Only the anyKey entry counts: after failWrites("a", error) this still passes. Errors of
    // other kinds than the two below pass as well, although the writes themselves would throw. The
    // check is not added to the calls.
    const auto it = m_writeFailures.find(anyKey);
    if (it == m_writeFailures.end())
        return;
    const KeychainError::Kind kind = it->second.kind();
    if (kind == KeychainError::Kind::Unavailable || kind == KeychainError::Kind::Refused)
        throw it->second;
}

void MemoryKeychain::failReads(const QString &key, const KeychainError &error)
{
    std::lock_guard lock(m_lock);
    // A second failure for the same key replaces the first.
    m_readFailures.insert_or_assign(key, error);
}

void MemoryKeychain::failWrites(const QString &key, const KeychainError &error)
{
    std::lock_guard lock(m_lock);
    m_writeFailures.insert_or_assign(key, error);
}

void MemoryKeychain::failRemoves(const QString &key, const KeychainError &error)
{
    std::lock_guard lock(m_lock);
    m_removeFailures.insert_or_assign(key, error);
}

void MemoryKeychain::failContains(const QString &key, const KeychainError &error)
{
    std::lock_guard lock(m_lock);
    m_containsFailures.insert_or_assign(key, error);
}

void MemoryKeychain::failItemCount(const KeychainError &error)
{
    std::lock_guard lock(m_lock);
    m_itemCountFailure = error;
}

void MemoryKeychain::failEverything(const KeychainError &error)
{
    std::lock_guard lock(m_lock);
    // Adds only the anyKey entry to each map, so a failure set earlier for a single key still
    // takes precedence there.
    for (Failures *failures : {&m_readFailures, &m_writeFailures, &m_removeFailures, &m_containsFailures})
        failures->insert_or_assign(anyKey, error);
    m_itemCountFailure = error;
}

void MemoryKeychain::clearFailures()
{
    std::lock_guard lock(m_lock);
    m_readFailures.clear();
    m_writeFailures.clear();
    m_removeFailures.clear();
    m_containsFailures.clear();
    m_itemCountFailure.reset();
}

std::optional<QByteArray> MemoryKeychain::item(const QString &key) const
{
    std::lock_guard lock(m_lock);
    auto it = m_items.find(key);
    if (it == m_items.end())
        return std::nullopt;
    return *it;
}

void MemoryKeychain::setItem(const QString &key, const QByteArray &data)
{
    std::lock_guard lock(m_lock);
    m_items.insert(key, data);
}

void MemoryKeychain::removeItem(const QString &key)
{
    std::lock_guard lock(m_lock);
    m_items.remove(key);
}

QStringList MemoryKeychain::keys() const
{
    std::lock_guard lock(m_lock);
    // QMap returns its keys in ascending order, not in the order they were stored.
    return m_items.keys();
}

std::vector<MemoryKeychain::Call> MemoryKeychain::calls() const
{
    std::lock_guard lock(m_lock);
    return m_calls;
}

QStringList MemoryKeychain::callKeys(Op op) const
{
    std::lock_guard lock(m_lock);
    QStringList keys;
    for (const Call &call : m_calls) {
        if (call.op == op)
            keys << call.key;
    }
    return keys;
}

void MemoryKeychain::clearCalls()
{
    std::lock_guard lock(m_lock);
    m_calls.clear();
}

} // namespace zelm::test
