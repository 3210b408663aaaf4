#include "core/UserDefaults.h"

#include "core/json/JsonWriter.h"
#include "core/Logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <simdjson.h>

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

std::optional<DefaultsValue> readValue(simdjson::dom::element e)
{
    using T = simdjson::dom::element_type;
    switch (e.type()) {
    case T::BOOL: return DefaultsValue(bool(e.get_bool().value_unsafe()));
    case T::INT64: return DefaultsValue(std::int64_t(e.get_int64().value_unsafe()));
    case T::UINT64: return DefaultsValue(double(e.get_uint64().value_unsafe()));
    case T::DOUBLE: return DefaultsValue(e.get_double().value_unsafe());
    case T::STRING: return DefaultsValue(toQString(e.get_string().value_unsafe()));
    case T::NULL_VALUE: return std::nullopt;
    case T::ARRAY: {
        DefaultsValue::Array out;
        simdjson::dom::array items = e.get_array().value_unsafe();
        for (auto child : items) {
            if (auto v = readValue(child))
                out.push_back(*v);
        }
        return DefaultsValue(out);
    }
    case T::OBJECT: {
        simdjson::dom::object obj = e.get_object().value_unsafe();
        if (obj.size() == 1) {
            auto [key, value] = *obj.begin();
            if (key == "$data" && value.is_string())
                return DefaultsValue(QByteArray::fromBase64(QByteArray(value.get_c_str().value_unsafe())));
            if (key == "$double" && value.is_string()) {
                std::string_view s = value.get_string().value_unsafe();
                return DefaultsValue(s == "nan" ? std::nan("") : (s == "inf" ? HUGE_VAL : -HUGE_VAL));
            }
            if (key == "$dict" && value.is_object())
                return readValue(value);
        }
        DefaultsValue::Dictionary out;
        for (auto [key, value] : obj) {
            if (auto v = readValue(value))
                out.insert(toQString(key), *v);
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
    static UserDefaults *instance = new UserDefaults(standardPath(), QCoreApplication::instance());
    return *instance;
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
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(bytes.constData(), size_t(bytes.size()), true).get(root) || !root.is_object()) {
        m_lastError = QStringLiteral("%1 is not a defaults file; starting empty").arg(m_path);
        logger.error(m_lastError);
        m_setAsideOnWrite = true;
        return;
    }
    simdjson::dom::object members = root.get_object().value_unsafe();
    for (auto [key, value] : members) {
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
