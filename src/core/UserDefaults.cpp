/*
 * Holds settings in memory and mirrors them to one JSON file. Bytes are parsed into an AnyCodable
 * tree and from there into DefaultsValue entries; writing walks those entries through JsonWriter.
 * A change first takes in outside edits, then saves a modified copy of the map, and only after the
 * file is committed does that copy become the live state and get announced. What was last seen on
 * disk, and whether it could be read, is remembered between calls and decides if a write may go
 * ahead.
 */
#include "core/UserDefaults.h"

#include "core/json/AnyCodable.h"
#include "core/json/JsonWriter.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>

namespace zelm {

namespace {

const Logger logger("UserDefaults");

// Non-JSON kinds are tagged as one-member objects; a dictionary that could be
// mistaken for a tag is wrapped.
void writeValue(JsonWriter &w, const DefaultsValue &v)
{
    switch (v.type()) {
    case DefaultsValue::Type::Bool: w.boolean(*v.toBool()); break;
    case DefaultsValue::Type::Integer: w.integer(*v.toInteger()); break;
    case DefaultsValue::Type::Double: {
        const double d = *v.toDouble();
        // number() refuses values JSON cannot spell, so these go out as a tagged string: negative
        // infinity becomes {"$double":"-inf"}, which readValue() turns back into a double.
        if (!w.number(d)) {
            w.beginObject();
            w.key("$double");
            w.string(std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf"));
            w.endObject();
        }
        break;
    }
    case DefaultsValue::Type::String: w.string(v.toString()->toStdString()); break;
    case DefaultsValue::Type::Data:
        w.beginObject();
        w.key("$data");
        w.string(v.toData()->toBase64().toStdString());
        w.endObject();
        break;
    case DefaultsValue::Type::Array:
        w.beginArray();
        for (const auto &e : *v.toArray())
            writeValue(w, e);
        w.endArray();
        break;
    case DefaultsValue::Type::Dictionary: {
        const auto &dict = *v.toDictionary();
        const bool wrap = dict.size() == 1 && dict.firstKey().startsWith(u'$');
        if (wrap) {
            w.beginObject();
            w.key("$dict");
        }
        w.beginObject();
        for (auto it = dict.begin(); it != dict.end(); ++it) {
            w.key(it.key().toStdString());
            writeValue(w, it.value());
        }
        w.endObject();
        if (wrap)
            w.endObject();
        break;
    }
    }
}

QString toQString(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Gives nullopt for null and unsupported values, and the callers leave such entries out instead of
// failing the whole file.
std::optional<DefaultsValue> readValue(const AnyCodable &v)
{
    switch (v.kind()) {
    case AnyCodable::Kind::Bool: return DefaultsValue(*v.boolean());
    case AnyCodable::Kind::Integer: return DefaultsValue(std::int64_t(*v.integer()));
    case AnyCodable::Kind::Double: return DefaultsValue(*v.doubleValue());
    case AnyCodable::Kind::String: return DefaultsValue(toQString(*v.string()));
    case AnyCodable::Kind::Null:
    case AnyCodable::Kind::Unsupported: return std::nullopt;
    case AnyCodable::Kind::Array: {
        DefaultsValue::Array out;
        for (const auto &child : *v.array()) {
            // Skipped elements close up the array: [1, null, 2] reads as two elements, so later
            // indexes shift.
            if (auto e = readValue(child))
                out.push_back(*e);
        }
        return DefaultsValue(out);
    }
    case AnyCodable::Kind::Object: {
        const auto &obj = *v.object();
        // Tags are looked for only in one-member objects and only with a value of the expected
        // type. {"$data": 5} falls through and reads as an ordinary dictionary.
        if (obj.size() == 1) {
            const auto &[key, value] = *obj.begin();
            if (key == "$data" && value.string())
                return DefaultsValue(QByteArray::fromBase64(QByteArray::fromStdString(*value.string())));
            if (key == "$double" && value.string()) {
                const std::string &s = *value.string();
                return DefaultsValue(s == "nan" ? std::nan("") : (s == "inf" ? HUGE_VAL : -HUGE_VAL));
            }
            if (key == "$dict" && value.object())
                return readValue(value);
        }
        DefaultsValue::Dictionary out;
        for (const auto &[key, value] : obj) {
            if (auto e = readValue(value))
                out.insert(toQString(key), *e);
        }
        return DefaultsValue(out);
    }
    }
    return std::nullopt;
}

} // namespace

// A failed load does not throw: the store starts empty and the reason is in lastError().
UserDefaults::UserDefaults(QString filePath, QObject *parent) : QObject(parent), m_path(std::move(filePath))
{
    load();
}

QString UserDefaults::standardPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/ZelmAssistant/defaults.json");
}

UserDefaults &UserDefaults::standard()
{
    // Only this shared store starts watching by itself. One constructed directly takes in outside
    // edits when it writes, unless its owner calls watchFile().
    return ServiceRoot::current().instance<UserDefaults>([] {
        auto defaults = std::make_unique<UserDefaults>(standardPath());
        // The person may edit it while the app runs (the contacts tool says how).
        defaults->watchFile();
        return defaults;
    });
}

namespace {

// The values of a defaults file; none when it is not one.
std::optional<QMap<QString, DefaultsValue>> parseDefaults(const QByteArray &bytes)
{
    AnyCodable root;
    // A parse error leaves `root` null, so broken JSON and valid JSON with another top level, such
    // as [1], both end in nullopt. An empty file counts as broken too, not as a store without
    // settings.
    try {
        // AsWritten keeps 3.0 a double. Platform would make it the integer 3, and doubleValue()
        // would then find nothing under that key.
        root = AnyCodable::fromJson(std::string_view(bytes.constData(), size_t(bytes.size())), AnyCodable::Numbers::AsWritten);
    } catch (const coding::DecodingError &) {
    }
    if (!root.object())
        return std::nullopt;
    QMap<QString, DefaultsValue> values;
    for (const auto &[key, value] : *root.object()) {
        if (auto v = readValue(value))
            values.insert(toQString(key), *v);
    }
    return values;
}

} // namespace

void UserDefaults::load()
{
    QFile file(m_path);
    // A missing file is the normal first start: no error, and nothing to set aside later.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = QStringLiteral("cannot read %1: %2").arg(m_path, file.errorString());
        logger.error(m_lastError);
        m_setAsideOnWrite = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    // Remembered before parsing, even if the parse fails. When the same bad bytes are met at the
    // first write, takeInOutsideEdits() sees no new edit and returns true, and save() then moves
    // the file aside.
    m_known = bytes;
    auto values = parseDefaults(bytes);
    if (!values) {
        m_lastError = QStringLiteral("%1 is not a defaults file; starting empty").arg(m_path);
        logger.error(m_lastError);
        m_setAsideOnWrite = true;
        return;
    }
    m_values = std::move(*values);
}

// The result tells set() and remove() whether they may write. The watcher's handler ignores it and
// calls this only for the reading.
bool UserDefaults::takeInOutsideEdits()
{
    QFile file(m_path);
    if (!file.exists()) {
        // Removed: nothing of the person's to keep; the values in use are
        // written again with the next change.
        m_known.reset();
        m_editUnreadable = false;
        m_setAsideOnWrite = false;
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable since the start: set aside at the first write.
        if (m_setAsideOnWrite)
            return true;
        // Logged once per unreadable spell, since every watcher event and every attempted change
        // comes through here again.
        if (!m_editUnreadable)
            logger.warning(QStringLiteral("%1 changed and cannot be read (%2): the settings in use stay, and changes "
                                          "are not saved until it reads again")
                               .arg(m_path, file.errorString()));
        m_editUnreadable = true;
        // Forgetting the bytes forces a full parse once the file opens again. If it came back
        // unchanged and still matched m_known, the shortcut below would keep returning false
        // because m_editUnreadable is set.
        m_known.reset();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Bytes already judged get the same verdict without another parse or log line. This is also
    // where the watcher's echo of the store's own write ends, as save() records what it wrote.
    if (m_known == bytes)
        return !m_editUnreadable;
    m_known = bytes;
    auto values = parseDefaults(bytes);
    if (!values) {
        // The person's own file, maybe half edited: left as it is.
        m_editUnreadable = true;
        m_lastError = QStringLiteral("%1 was changed and is not a defaults file (JSON object) now: the settings in use "
                                     "stay, and changes are not saved until it reads again")
                          .arg(m_path);
        logger.warning(m_lastError);
        return false;
    }
    if (m_editUnreadable || m_setAsideOnWrite)
        logger.notice(QStringLiteral("%1 reads again").arg(m_path));
    m_editUnreadable = false;
    m_setAsideOnWrite = false;
    // The first loop collects new and differing keys, the second the vanished ones, so no key is
    // listed twice. Going from {a:1, b:2} to {a:3, c:4} gives a, c, b.
    QStringList changedKeys;
    for (auto it = values->cbegin(); it != values->cend(); ++it) {
        const auto before = m_values.constFind(it.key());
        if (before == m_values.cend() || *before != it.value())
            changedKeys << it.key();
    }
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        if (!values->contains(it.key()))
            changedKeys << it.key();
    }
    // Swapped in before any signal, so a slot that reads other keys already sees the whole new
    // state.
    m_values = std::move(*values);
    if (!changedKeys.isEmpty())
        logger.info(QStringLiteral("%1 was changed outside the app: %2 setting(s) read again").arg(m_path).arg(changedKeys.size()));
    // The loop walks a local list, so a slot may call set() and replace m_values without
    // disturbing it.
    for (const QString &key : std::as_const(changedKeys))
        Q_EMIT changed(key);
    return true;
}

void UserDefaults::watchFile()
{
    if (m_watcher)
        return;
    const QString folder = QFileInfo(m_path).absolutePath();
    // QFileSystemWatcher cannot watch a path that does not exist, so the folder is created even
    // before the first save.
    QDir().mkpath(folder);
    m_watcher = new QFileSystemWatcher(this);
    // The watch is renewed before the file is read. In the other order, an edit landing between
    // the read and the renewal would go unnoticed.
    const auto edited = [this] {
        watchAgain();
        takeInOutsideEdits();
    };
    // One replacement of the file may raise both signals; the second run then finds the bytes it
    // already knows and stops.
    connectGuarded(m_watcher, &QFileSystemWatcher::directoryChanged, this, logger, "UserDefaults::folderChanged", edited);
    connectGuarded(m_watcher, &QFileSystemWatcher::fileChanged, this, logger, "UserDefaults::fileChanged", edited);
    watchAgain();
    // What landed before the watch began.
    takeInOutsideEdits();
}

void UserDefaults::watchAgain()
{
    // save() calls this for every store, also for those that do not watch.
    if (!m_watcher)
        return;
    const QString folder = QFileInfo(m_path).absolutePath();
    // A file replaced by a rename is a new file: watch it anew.
    if (!m_watcher->directories().contains(folder))
        m_watcher->addPath(folder);
    // While the file is missing only the folder is watched; its signal brings us back here once
    // the file appears.
    if (QFile::exists(m_path) && !m_watcher->files().contains(m_path))
        m_watcher->addPath(m_path);
}

// Writes `values` without touching m_values; the caller adopts them only when this returns true.
// Call it right after takeInOutsideEdits() has returned true, or an unseen outside edit would be
// overwritten.
bool UserDefaults::save(const QMap<QString, DefaultsValue> &values)
{
    if (m_setAsideOnWrite) {
        const QString aside = m_path + QStringLiteral(".corrupt");
        // QFile::rename() does not replace an existing file, so an older copy has to go first.
        // Only the latest unreadable file is kept.
        QFile::remove(aside);
        // A failed rename stops the write only if the file is still there; if it has vanished
        // meanwhile, there is nothing left to protect.
        if (!QFile::rename(m_path, aside) && QFile::exists(m_path)) {
            m_lastError = QStringLiteral("cannot set aside unreadable %1").arg(m_path);
            logger.error(m_lastError);
            return false;
        }
        logger.warning(QStringLiteral("%1 did not read at the start: kept as %2, and a new file is written").arg(m_path, aside));
        // Cleared before the new file is written: should that write fail, the old file has already
        // moved, and the next attempt must not look for it again.
        m_setAsideOnWrite = false;
        m_known.reset();
    }
    // The reader tells integers from doubles by their spelling, so a stored 3.0 has to reach the
    // file looking like a double to keep its kind over a restart.
    JsonWriter w({.escapeSlashes = false, .markWholeDoubles = true});
    w.beginObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        w.key(it.key().toStdString());
        writeValue(w, it.value());
    }
    w.endObject();

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile writes to a temporary file that commit() renames into place, so a failure at any
    // of these steps leaves the previous file as it was.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(w.text().data(), qint64(w.text().size())) < 0 ||
        !file.commit()) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
        logger.error(m_lastError);
        return false;
    }
    m_known = QByteArray(w.text().data(), qsizetype(w.text().size()));
    // The rename in commit() puts a new file at the path, which can end the watch on the old one.
    watchAgain();
    return true;
}

std::optional<DefaultsValue> UserDefaults::value(const QString &key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

// `get` is a DefaultsValue accessor that yields a null pointer for another kind. A missing key and
// a value of the wrong kind therefore look alike to the caller, and both lead to the fallback.
template <class T, class Get>
static std::optional<T> typed(const QMap<QString, DefaultsValue> &values, const QString &key, Get get)
{
    auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    if (const T *v = ((*it).*get)())
        return *v;
    return std::nullopt;
}

// This and the getters below look at memory only; an outside edit shows up here after
// takeInOutsideEdits() has run.
std::optional<bool> UserDefaults::boolValue(const QString &key) const
{
    return typed<bool>(m_values, key, &DefaultsValue::toBool);
}
std::optional<std::int64_t> UserDefaults::integerValue(const QString &key) const
{
    return typed<std::int64_t>(m_values, key, &DefaultsValue::toInteger);
}
std::optional<double> UserDefaults::doubleValue(const QString &key) const
{
    return typed<double>(m_values, key, &DefaultsValue::toDouble);
}
std::optional<QString> UserDefaults::stringValue(const QString &key) const
{
    return typed<QString>(m_values, key, &DefaultsValue::toString);
}
std::optional<QByteArray> UserDefaults::dataValue(const QString &key) const
{
    return typed<QByteArray>(m_values, key, &DefaultsValue::toData);
}
std::optional<DefaultsValue::Array> UserDefaults::arrayValue(const QString &key) const
{
    return typed<DefaultsValue::Array>(m_values, key, &DefaultsValue::toArray);
}
std::optional<DefaultsValue::Dictionary> UserDefaults::dictionaryValue(const QString &key) const
{
    return typed<DefaultsValue::Dictionary>(m_values, key, &DefaultsValue::toDictionary);
}

bool UserDefaults::set(const QString &key, const DefaultsValue &value)
{
    if (!takeInOutsideEdits()) {
        logger.warning(QStringLiteral("%1 not saved: %2 does not read").arg(key, m_path));
        return false;
    }
    // Copied only now because taking in outside edits may have replaced m_values; an earlier copy
    // would write the old settings back.
    auto next = m_values;
    next.insert(key, value);
    if (!save(next))
        return false;
    // Has to be worked out before m_values is replaced. The contains() test covers a new key set
    // to false: the default given to value() is false as well, so the comparison alone would see
    // no change.
    const bool differs = m_values.value(key, DefaultsValue(false)) != value || !m_values.contains(key);
    m_values = std::move(next);
    // Setting an equal value still writes the file; only the signal is left out.
    if (differs)
        Q_EMIT changed(key);
    return true;
}

bool UserDefaults::remove(const QString &key)
{
    if (!takeInOutsideEdits()) {
        logger.warning(QStringLiteral("%1 not removed: %2 does not read").arg(key, m_path));
        return false;
    }
    // Removing an absent key succeeds without a write, so an unreadable file waiting to be set
    // aside stays where it is.
    if (!m_values.contains(key))
        return true;
    auto next = m_values;
    next.remove(key);
    if (!save(next))
        return false;
    m_values = std::move(next);
    Q_EMIT changed(key);
    return true;
}

} // namespace zelm

#include "moc_UserDefaults.cpp"
