#pragma once

#include "core/DefaultsValue.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

class QFileSystemWatcher;

namespace zelm {

// Persisted preferences: one JSON file, rewritten atomically on every change.
// Edits made to the file from outside are taken in before each write, so a
// write never puts back what the file said before; a store that watches its
// file takes them in as they land. Confined to the thread that created it.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    // Opens (or starts) the store at `filePath`. A file unreadable at the
    // start is set aside as "<file>.corrupt" on the first write, never
    // overwritten.
    explicit UserDefaults(QString filePath, QObject *parent = nullptr);

    // $XDG_CONFIG_HOME/ZelmAssistant/defaults.json, watched.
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
    // its previous state then), also while the file, edited from outside,
    // does not read: it is the person's, and stays as they left it.
    bool set(const QString &key, const DefaultsValue &value);
    bool remove(const QString &key);

    // From now on, edits of the file made from outside (an editor, another
    // program) are read as they land: `changed` fires for every key whose
    // value differs. Watches the file's folder too, since a file replaced by
    // a rename is a new file.
    void watchFile();
    // Reads the file again when it is no longer what this store last read
    // or wrote. False while the edited file does not read (the store keeps
    // the values in use and says so in the log).
    bool takeInOutsideEdits();

    // The last write or load problem, for diagnostics.
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    void changed(const QString &key);

private:
    void load();
    bool save(const QMap<QString, DefaultsValue> &values);
    void watchAgain();

    QString m_path;
    QMap<QString, DefaultsValue> m_values;
    bool m_setAsideOnWrite = false;
    // The file's bytes as this store last read or wrote them; none while
    // there is no file.
    std::optional<QByteArray> m_known;
    // The file was edited from outside into something that does not read.
    bool m_editUnreadable = false;
    QFileSystemWatcher *m_watcher = nullptr;
    QString m_lastError;
};

} // namespace zelm
