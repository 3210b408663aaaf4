/*
 * Turns the stored JSON array into recordings and back. decode() parses the whole value first,
 * then hands each element to decodeRecord(), whose helpers throw an ElementError at the first
 * problem; decode() catches it per element and keeps that element's JSON beside the good records.
 * encode() writes the records through writeRecord() and appends the kept elements. The key names
 * in decodeRecord() and writeRecord() have to agree, since nothing else ties the two directions
 * together.
 */
#include "recording/store/RecordingQueueCodec.h"

#include "core/json/AnyCodable.h"
#include "core/json/CodingError.h"
#include "core/json/JsonWriter.h"

#include <chrono>
#include <cmath>
#include <string>

namespace zelm::recording {

namespace {

using Status = LocalRecording::UploadStatus;

// Passing the size keeps a NUL character inside the text from ending it early.
QString toQString(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// One element's problem, as the decode-failure line describes it.
struct ElementError {
    QString text;
};

// The reference points into `obj`, so it is valid only as long as the parsed tree that holds the
// object.
const AnyCodable &required(const AnyCodable::Object &obj, const char *key)
{
    auto it = obj.find(key);
    if (it == obj.end())
        throw ElementError{QStringLiteral("missing key \"%1\"").arg(QLatin1String(key))};
    return it->second;
}

ElementError typeMismatch(const char *key, const char *expected, const AnyCodable &value)
{
    return ElementError{QStringLiteral("\"%1\" is %2, expected %3")
                            .arg(QLatin1String(key), QLatin1String(value.jsonTypeName()), QLatin1String(expected))};
}

QString requiredString(const AnyCodable::Object &obj, const char *key)
{
    const AnyCodable &v = required(obj, key);
    if (!v.string())
        throw typeMismatch(key, "a string", v);
    return toQString(*v.string());
}

double requiredNumber(const AnyCodable::Object &obj, const char *key)
{
    const AnyCodable &v = required(obj, key);
    auto n = v.number();
    if (!n)
        throw typeMismatch(key, "a number", v);
    return *n;
}

// Absent and null both mean "no value".
const AnyCodable *optionalValue(const AnyCodable::Object &obj, const char *key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->second.isNull())
        return nullptr;
    return &it->second;
}

std::optional<QString> optionalString(const AnyCodable::Object &obj, const char *key)
{
    const AnyCodable *v = optionalValue(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->string())
        throw typeMismatch(key, "a string", *v);
    return toQString(*v->string());
}

// Builds the record or throws, so a caller never sees a half-filled one. Keys that are not read
// here do not reach the record and are gone after the next encode; a new field therefore needs a
// line both here and in writeRecord().
LocalRecording decodeRecord(const AnyCodable &value)
{
    const AnyCodable::Object *obj = value.object();
    if (!obj)
        throw ElementError{QStringLiteral("element is %1, expected an object").arg(QLatin1String(value.jsonTypeName()))};
    LocalRecording r;
    r.id = requiredString(*obj, "id");
    // The id becomes a file name in the Recordings folder, so one that is not plain is refused
    // before it can enter the queue.
    if (!isPlainRecordingId(r.id))
        throw ElementError{QStringLiteral("\"id\" is not a plain recording identifier")};
    r.fileURL = requiredString(*obj, "fileURL");
    // An absent or null sample rate leaves the default that LocalRecording gives the field; a
    // value of another type still rejects the element.
    if (const AnyCodable *v = optionalValue(*obj, "sampleRate")) {
        auto n = v->number();
        if (!n)
            throw typeMismatch("sampleRate", "a number", *v);
        r.sampleRate = *n;
    }
    r.durationMs = requiredNumber(*obj, "durationMs");
    const double created = requiredNumber(*obj, "createdAt");
    // Infinity and NaN name no moment in time, so they are stopped before the conversion.
    if (!std::isfinite(created))
        throw ElementError{QStringLiteral("\"createdAt\" is not a finite number")};
    r.createdAt = fromReferenceDateSeconds(created);
    const QString status = requiredString(*obj, "uploadStatus");
    auto parsed = uploadStatusFromText(status);
    if (!parsed)
        throw ElementError{QStringLiteral("\"uploadStatus\" has the unknown value \"%1\"").arg(status)};
    r.uploadStatus = *parsed;
    r.errorMessage = optionalString(*obj, "errorMessage");
    if (const AnyCodable *v = optionalValue(*obj, "retryCount")) {
        auto n = v->integer();
        if (!n)
            throw typeMismatch("retryCount", "an integer", *v);
        r.retryCount = *n;
    }
    if (const AnyCodable *v = optionalValue(*obj, "isPartial")) {
        auto b = v->boolean();
        if (!b)
            throw typeMismatch("isPartial", "a boolean", *v);
        r.isPartial = *b;
    }
    r.partialReason = optionalString(*obj, "partialReason");
    r.transcription = optionalString(*obj, "transcription");
    // The JSON key differs from the member's name. Stored queues use this key, so renaming the
    // member must not change it here or in writeRecord().
    r.uploadedRecordingId = optionalString(*obj, "zuzerovRecordingId");
    return r;
}

void writeString(JsonWriter &w, const char *key, const QString &value)
{
    w.key(key);
    w.string(value.toStdString());
}

void writeOptional(JsonWriter &w, const char *key, const std::optional<QString> &value)
{
    if (value)
        writeString(w, key, *value);
}

// Non-finite numbers cannot be stored; they are written as 0 rather than
// failing the whole queue.
void writeNumber(JsonWriter &w, const char *key, double value)
{
    // The key is already written when number() refuses a value, so something has to follow it; a
    // key without a value would make the whole array invalid JSON.
    w.key(key);
    if (!w.number(value))
        w.integer(0);
}

void writeRecord(JsonWriter &w, const LocalRecording &r)
{
    w.beginObject();
    writeString(w, "id", r.id);
    writeString(w, "fileURL", r.fileURL);
    writeNumber(w, "sampleRate", r.sampleRate);
    writeNumber(w, "durationMs", r.durationMs);
    writeNumber(w, "createdAt", referenceDateSeconds(r.createdAt));
    writeString(w, "uploadStatus", uploadStatusText(r.uploadStatus));
    writeOptional(w, "errorMessage", r.errorMessage);
    w.key("retryCount");
    w.integer(r.retryCount);
    w.key("isPartial");
    w.boolean(r.isPartial);
    writeOptional(w, "partialReason", r.partialReason);
    writeOptional(w, "transcription", r.transcription);
    writeOptional(w, "zuzerovRecordingId", r.uploadedRecordingId);
    w.endObject();
}

// encode() and encodeRecord() share these settings, so a record has the same text alone as inside
// the array.
JsonWriter makeWriter() { return JsonWriter({.escapeSlashes = true, .markWholeDoubles = false}); }

} // namespace

RecordingQueueContents RecordingQueueCodec::decode(const QByteArray &json)
{
    RecordingQueueContents out;
    AnyCodable root;
    try {
        root = AnyCodable::fromJson(std::string_view(json.constData(), std::size_t(json.size())));
    } catch (const coding::DecodingError &) {
        // The flag tells this case from an empty queue: `[]` also yields no recordings, but leaves
        // the flag false and reports no problem.
        out.wholeValueUnreadable = true;
        out.problems.push_back(QStringLiteral("the stored value is not JSON"));
        return out;
    }
    const AnyCodable::Array *elements = root.array();
    if (!elements) {
        out.wholeValueUnreadable = true;
        out.problems.push_back(
            QStringLiteral("the stored value is %1, expected an array").arg(QLatin1String(root.jsonTypeName())));
        return out;
    }
    for (std::size_t i = 0; i < elements->size(); ++i) {
        const AnyCodable &element = (*elements)[i];
        try {
            // decodeRecord() finishes before the append, so an element that throws adds nothing to
            // the recordings.
            out.recordings.push_back(decodeRecord(element));
        } catch (const ElementError &e) {
            out.unreadable.push_back(QByteArray::fromStdString(element.toJson()));
            // Counting starts at zero: if the second of three elements lacks its id, the line
            // reads `element 1: missing key "id"` and the other two still load. The text is filled
            // in last, so a `%1` inside a stored value is not taken for a placeholder.
            out.problems.push_back(QStringLiteral("element %1: %2").arg(i).arg(e.text));
        }
    }
    return out;
}

QByteArray RecordingQueueCodec::encode(const QList<LocalRecording> &recordings, const QList<QByteArray> &unreadable)
{
    JsonWriter w = makeWriter();
    w.beginArray();
    for (const auto &r : recordings)
        writeRecord(w, r);
    // Each entry must be one complete JSON value, as decode() produces it, because it goes in as
    // raw text. Positions are not kept: a good, a bad and a good element come back as good, good,
    // bad.
    for (const auto &raw : unreadable)
        w.raw(std::string_view(raw.constData(), std::size_t(raw.size())));
    w.endArray();
    return QByteArray::fromStdString(w.take());
}

QByteArray RecordingQueueCodec::encodeRecord(const LocalRecording &recording)
{
    JsonWriter w = makeWriter();
    writeRecord(w, recording);
    return QByteArray::fromStdString(w.take());
}

} // namespace zelm::recording
