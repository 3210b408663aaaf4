#include "core/UserDefaults.h"

#include "core/json/AnyCodable.h"
#include "core/json/JsonWriter.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
            if (auto e = readValue(child))
                out.push_back(*e);
        }
        return DefaultsValue(out);
    }
    case AnyCodable::Kind::Object: {
        const auto &obj = *v.object();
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
    return ServiceRoot::current().instance<UserDefaults>(
        [] { return std::make_unique<UserDefaults>(standardPath()); });
}

void UserDefaults::load()
{
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = QStringLiteral("cannot read %1: %2").arg(m_path, file.errorString());
        logger.error(m_lastError);
        m_setAsideOnWrite = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    AnyCodable root;
    try {
        root = AnyCodable::fromJson(std::string_view(bytes.constData(), size_t(bytes.size())), AnyCodable::Numbers::AsWritten);
    } catch (const coding::DecodingError &) {
    }
    if (!root.object()) {
        m_lastError = QStringLiteral("%1 is not a defaults file; starting empty").arg(m_path);
        logger.error(m_lastError);
        m_setAsideOnWrite = true;
        return;
    }
    for (const auto &[key, value] : *root.object()) {
        if (auto v = readValue(value))
            m_values.insert(toQString(key), *v);
    }
}

bool UserDefaults::save(const QMap<QString, DefaultsValue> &values)
{
    if (m_setAsideOnWrite) {
        const QString aside = m_path + QStringLiteral(".corrupt");
        QFile::remove(aside);
        if (!QFile::rename(m_path, aside) && QFile::exists(m_path)) {
            m_lastError = QStringLiteral("cannot set aside unreadable %1").arg(m_path);
            logger.error(m_lastError);
            return false;
        }
        m_setAsideOnWrite = false;
    }
    JsonWriter w({.escapeSlashes = false, .markWholeDoubles = true});
    w.beginObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        w.key(it.key().toStdString());
        writeValue(w, it.value());
    }
    w.endObject();

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(w.text().data(), qint64(w.text().size())) < 0 ||
        !file.commit()) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
        logger.error(m_lastError);
        return false;
    }
    return true;
}

std::optional<DefaultsValue> UserDefaults::value(const QString &key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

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
    auto next = m_values;
    next.insert(key, value);
    if (!save(next))
        return false;
    const bool differs = m_values.value(key, DefaultsValue(false)) != value || !m_values.contains(key);
    m_values = std::move(next);
    if (differs)
        Q_EMIT changed(key);
    return true;
}

bool UserDefaults::remove(const QString &key)
{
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
