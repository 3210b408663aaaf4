/*
 * Converts between AnyCodable trees and the wire's JSON, recursively in both directions. Writing
 * walks the tree with a coding path, so that an error can name the spot; reading starts from
 * ordinary parsed JSON and rebuilds the tree, replacing single-member tagged objects with the
 * values they carry. Both directions share the little-endian base64 helpers and needsFloatTag, so
 * the doubles the writer tags are the ones the reader accepts under $float. Timestamps use the
 * same 8-byte form without a tag.
 */
#include "backend/realtime/WireValue.h"

#include "core/json/JsonWriter.h"

#include <QByteArray>

#include <bit>
#include <cmath>
#include <cstring>

namespace zelm::realtime {

namespace {

std::string base64Of(const void *data, std::size_t size)
{
    return QByteArray(static_cast<const char *>(data), qsizetype(size)).toBase64().toStdString();
}

QByteArray bytesOf(std::string_view b64, const char *what)
{
    // The standard alphabet, or the URL-safe one, as the reference client accepts.
    QByteArray in(b64.data(), qsizetype(b64.size()));
    // Without the abort flag Qt skips characters outside the alphabet, and damaged input would
    // decode to wrong bytes instead of failing.
    auto result = QByteArray::fromBase64Encoding(in, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        result = QByteArray::fromBase64Encoding(in, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            throw WireFormatError(std::string("malformed base64 in ") + what);
    }
    return *result;
}

// Needs at least 8 bytes, which the callers check first. It starts at the last byte, the most
// significant: 01 02 followed by six zero bytes gives 0x0201, or 513.
std::uint64_t readLittleEndian64(const QByteArray &bytes)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

// The number 1 becomes the bytes 01 00 00 00 00 00 00 00 and then "AQAAAAAAAAA=". Shifting, rather
// than copying memory, makes the result independent of the machine's byte order.
std::string littleEndian64(std::uint64_t v)
{
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
    return base64Of(bytes, 8);
}

// -0.0 compares equal to 0.0, so only the sign bit tells them apart.
bool needsFloatTag(double d) { return !std::isfinite(d) || (d == 0.0 && std::signbit(d)); }

void write(JsonWriter &w, const AnyCodable &value, coding::Path &path)
{
    switch (value.kind()) {
    case AnyCodable::Kind::Double: {
        const double d = *value.doubleValue();
        if (needsFloatTag(d)) {
            w.beginObject();
            w.key("$float");
            w.string(littleEndian64(std::bit_cast<std::uint64_t>(d)));
            w.endObject();
        } else {
            (void)w.number(d);
        }
        return;
    }
    case AnyCodable::Kind::Array: {
        w.beginArray();
        std::int64_t i = 0;
        for (const auto &e : *value.array()) {
            // An array step has an empty name and its index; an object step below has its name and
            // -1.
            path.push_back({{}, i++});
            write(w, e, path);
            path.pop_back();
        }
        w.endArray();
        return;
    }
    case AnyCodable::Kind::Object: {
        w.beginObject();
        for (const auto &[k, v] : *value.object()) {
            // The member is pushed before its name is checked, so the error's path includes the
            // offending name.
            path.push_back({k, -1});
            if (!k.empty() && k.front() == '$')
                coding::throwEncoding(path, "Field name " + k + " starts with a '$', which is reserved.");
            w.key(k);
            write(w, v, path);
            path.pop_back();
        }
        w.endObject();
        return;
    }
    default:
        value.encode(w, path);
        return;
    }
}

} // namespace

void writeWireValue(JsonWriter &writer, const AnyCodable &value)
{
    coding::Path path;
    write(writer, value, path);
}

std::string toWireJson(const AnyCodable &value)
{
    JsonWriter w({.escapeSlashes = false});
    writeWireValue(w, value);
    return w.take();
}

AnyCodable fromWireValue(const AnyCodable &wire)
{
    if (const auto *arr = wire.array()) {
        AnyCodable::Array out;
        out.reserve(arr->size());
        for (const auto &e : *arr)
            out.push_back(fromWireValue(e));
        return AnyCodable(std::move(out));
    }
    const auto *obj = wire.object();
    if (!obj)
        return wire;
    // Only a lone member can be a tag. With a second member beside it, "$integer" falls through to
    // the loop below and is rejected as a reserved name.
    if (obj->size() == 1) {
        const auto &[key, v] = *obj->begin();
        if (key == "$integer" || key == "$float" || key == "$bytes") {
            const std::string *s = v.string();
            if (!s)
                throw WireFormatError(key + " must hold a base64 string");
            const QByteArray bytes = bytesOf(*s, key.c_str());
            // Encoding again turns URL-safe input into the standard alphabet: "-_8=" comes out as
            // "+/8=". The result is a plain string, so writing it back does not restore the $bytes
            // tag.
            if (key == "$bytes")
                return AnyCodable(bytes.toBase64().toStdString());
            if (bytes.size() != 8)
                throw WireFormatError(key + " must hold exactly 8 bytes");
            const std::uint64_t bits = readLittleEndian64(bytes);
            // The bits are taken as two's complement: eight FF bytes give -1.
            if (key == "$integer")
                return AnyCodable(static_cast<std::int64_t>(bits));
            const double d = std::bit_cast<double>(bits);
            if (!needsFloatTag(d))
                throw WireFormatError("$float holds a finite number, which must be sent as a plain number");
            return AnyCodable(d);
        }
    }
    AnyCodable::Object out;
    for (const auto &[k, v] : *obj) {
        // Reserved for the special types above; anything else is invalid, so
        // every accepted value can be encoded again.
        if (!k.empty() && k.front() == '$')
            throw WireFormatError("field name starting with '$' is reserved");
        out.emplace_hint(out.end(), k, fromWireValue(v));
    }
    return AnyCodable(std::move(out));
}

AnyCodable parseWireJson(std::string_view json) { return fromWireValue(AnyCodable::fromJson(json)); }

std::string encodeU64(std::uint64_t value) { return littleEndian64(value); }

std::uint64_t decodeU64(std::string_view base64)
{
    const QByteArray bytes = bytesOf(base64, "timestamp");
    // readLittleEndian64 reads indices 7 to 0 without looking at the size, so this check must come
    // first.
    if (bytes.size() != 8)
        throw WireFormatError("timestamp must hold exactly 8 bytes");
    return readLittleEndian64(bytes);
}

} // namespace zelm::realtime
