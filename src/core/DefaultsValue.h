/*
 * Holds one defaults value in a variant whose active alternative is its kind. The constructor
 * picks the kind, and each typed accessor gives a pointer into the value, or null when the kind
 * differs, so nothing is converted on reading. Arrays and dictionaries nest further values.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <variant>

namespace zelm {

// A value of the user-defaults store. The kinds stay apart: a stored bool is
// never read back as a number, an integer never as a double.
class DefaultsValue {
public:
    // Must keep the order of m_value's alternatives, since type() casts the index: a QString is
    // index 3, String.
    enum class Type { Bool, Integer, Double, String, Data, Array, Dictionary };
    using Array = QList<DefaultsValue>;
    using Dictionary = QMap<QString, DefaultsValue>;

    // There is no empty state; a default value is the bool false.
    DefaultsValue() : m_value(false) {}
    DefaultsValue(bool v) : m_value(v) {}
    DefaultsValue(std::int64_t v) : m_value(v) {}
    // Without this overload an int would be ambiguous between bool, int64 and double.
    DefaultsValue(int v) : m_value(std::int64_t(v)) {}
    DefaultsValue(double v) : m_value(v) {}
    DefaultsValue(const QString &v) : m_value(v) {}
    // Without this overload a string literal would convert to bool and be stored as true.
    DefaultsValue(const char *v) : m_value(QString::fromUtf8(v)) {}
    DefaultsValue(const QByteArray &v) : m_value(v) {}
    DefaultsValue(const Array &v) : m_value(v) {}
    DefaultsValue(const Dictionary &v) : m_value(v) {}

    Type type() const { return static_cast<Type>(m_value.index()); }

    const bool *toBool() const { return std::get_if<bool>(&m_value); }
    const std::int64_t *toInteger() const { return std::get_if<std::int64_t>(&m_value); }
    const double *toDouble() const { return std::get_if<double>(&m_value); }
    const QString *toString() const { return std::get_if<QString>(&m_value); }
    const QByteArray *toData() const { return std::get_if<QByteArray>(&m_value); }
    const Array *toArray() const { return std::get_if<Array>(&m_value); }
    const Dictionary *toDictionary() const { return std::get_if<Dictionary>(&m_value); }

    // The kind counts too: integer 1 differs from double 1.0.
    bool operator==(const DefaultsValue &other) const { return m_value == other.m_value; }

private:
    std::variant<bool, std::int64_t, double, QString, QByteArray, Array, Dictionary> m_value;
};

} // namespace zelm
