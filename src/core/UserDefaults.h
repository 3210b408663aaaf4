#pragma once

#include "core/DefaultsValue.h"

#include <QObject>
#include <QString>

#include <optional>

namespace zelm {

// Persisted preferences: one JSON file, rewritten atomically on every change.
// Confined to the thread that created it.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    // Opens (or starts) the store at `filePath`. An unreadable file is set
    // aside as "<file>.corrupt" on the first write, never overwritten.
    explicit UserDefaults(QString filePath, QObject *parent = nullptr);

    // $XDG_CONFIG_HOME/ZelmAssistant/defaults.json
    static UserDefaults &standard();
    static QString standardPath();

    QString filePath() const { return m_path; }
    bool contains(const QString &key) const { return m_values.contains(key); }
    std::optional<DefaultsValue> value(const QString &key) const;

    // Each returns a value only when one of exactly that kind is stored.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<std::int64_t> integerValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const;
    std::optional<DefaultsValue::Array> arrayValue(const QString &key) const;
    std::optional<DefaultsValue::Dictionary> dictionaryValue(const QString &key) const;

    // Reads with a built-in default.
    bool boolValue(const QString &key, bool fallback) const { return boolValue(key).value_or(fallback); }
    QString stringValue(const QString &key, const QString &fallback) const
    {
        return stringValue(key).value_or(fallback);
    }

    // Returns false when the value could not be persisted (the store keeps
    // its previous state then).
    bool set(const QString &key, const DefaultsValue &value);
    bool remove(const QString &key);

    // The last write or load problem, for diagnostics.
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    void changed(const QString &key);

private:
    void load();
    bool save(const QMap<QString, DefaultsValue> &values);

    QString m_path;
    QMap<QString, DefaultsValue> m_values;
    bool m_setAsideOnWrite = false;
    QString m_lastError;
};

} // namespace zelm
