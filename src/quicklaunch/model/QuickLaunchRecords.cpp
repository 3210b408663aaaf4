/*
 * Turns loosely typed JSON values into thread, workflow and content records, and derives the texts
 * and icon a content row shows. Each decode first requires an object and then reads its fields
 * through the shared field helpers; the decodeList methods run it over an array by way of
 * decodeEach. QuickLaunchThread::from is the lenient path, which answers a malformed value with
 * nothing instead of an exception.
 */
#include "quicklaunch/model/QuickLaunchRecords.h"

#include "quicklaunch/search/JsonFields.h"

namespace zelm::quicklaunch {

namespace {

// Needs a T with a static decode. An exception from one element leaves the function, so a list is
// decoded whole or not at all; `what` only names the list in the error text.
template <class T>
std::vector<T> decodeEach(const AnyCodable &value, const char *what)
{
    const AnyCodable::Array *array = value.array();
    if (!array)
        throw RecordDecodingError(std::string(what) + " is not a list");
    std::vector<T> out;
    out.reserve(array->size());
    for (const AnyCodable &element : *array)
        out.push_back(T::decode(element));
    return out;
}

QString capitalized(const QString &text)
{
    // at(0) below needs at least one character.
    if (text.isEmpty())
        return text;
    // The first user-perceived character may be a surrogate pair.
    const qsizetype width = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(width).toUpper() + text.mid(width);
}

} // namespace

QuickLaunchThread QuickLaunchThread::decode(const AnyCodable &value)
{
    const AnyCodable::Object &o = fields::object(value, "thread");
    // The values are matched to the members by position, so their order must follow the struct's.
    // Swapping the two strings would still compile.
    return {fields::requiredString(o, "_id"), fields::requiredString(o, "title"), fields::optionalBool(o, "isUnread")};
}

std::vector<QuickLaunchThread> QuickLaunchThread::decodeList(const AnyCodable &value)
{
    return decodeEach<QuickLaunchThread>(value, "thread list");
}

std::optional<QuickLaunchThread> QuickLaunchThread::from(const AnyCodable &value)
{
    const AnyCodable *id = value.find("_id");
    const AnyCodable *title = value.find("title");
    // Each pointer is tested before it is dereferenced, so the order within each pair matters.
    // Empty strings are accepted; only a missing or non-string field rejects the value.
    if (!value.object() || !id || !id->string() || !title || !title->string())
        return std::nullopt;
    QuickLaunchThread thread{QString::fromStdString(*id->string()), QString::fromStdString(*title->string()), {}};
    if (const AnyCodable *unread = value.find("isUnread"))
        thread.isUnread = unread->boolean();
    return thread;
}

QuickLaunchWorkflow QuickLaunchWorkflow::decode(const AnyCodable &value)
{
    const AnyCodable::Object &o = fields::object(value, "workflow");
    return {fields::requiredString(o, "_id"), fields::requiredString(o, "name"), fields::optionalString(o, "description"),
            fields::optionalBool(o, "isEnabled")};
}

std::vector<QuickLaunchWorkflow> QuickLaunchWorkflow::decodeList(const AnyCodable &value)
{
    return decodeEach<QuickLaunchWorkflow>(value, "workflow list");
}

QuickLaunchContentNode QuickLaunchContentNode::decode(const AnyCodable &value)
{
    const AnyCodable::Object &o = fields::object(value, "content node");
    QuickLaunchContentNode node;
    node.id = fields::requiredString(o, "_id");
    node.name = fields::requiredString(o, "name");
    node.displayTitle = fields::optionalString(o, "displayTitle");
    node.contentType = fields::requiredString(o, "contentType");
    node.origin = fields::requiredString(o, "origin");
    // A missing key and an explicit null both leave internalRef unset; any other value has to be
    // an object.
    if (const AnyCodable *ref = value.find("internalRef"); ref && !ref->isNull()) {
        const AnyCodable::Object &r = fields::object(*ref, "internalRef");
        node.internalRef = InternalRef{fields::requiredString(r, "table"), fields::requiredString(r, "id")};
    }
    // The link is read as optional, so externalRef can be set and still hold no webViewLink.
    // Readers have to test both levels.
    if (const AnyCodable *ref = value.find("externalRef"); ref && !ref->isNull()) {
        const AnyCodable::Object &r = fields::object(*ref, "externalRef");
        node.externalRef = ExternalRef{fields::optionalString(r, "webViewLink")};
    }
    return node;
}

std::vector<QuickLaunchContentNode> QuickLaunchContentNode::decodeList(const AnyCodable &value)
{
    return decodeEach<QuickLaunchContentNode>(value, "content list");
}

QString QuickLaunchContentNode::label() const { return displayTitle ? *displayTitle : name; }

QString QuickLaunchContentNode::subtitle() const
{
    QString originLabel;
    // Several origin values share one label. An unlisted origin is shown as it came with its first
    // letter raised: "notes" becomes "Notes".
    if (origin == QLatin1String("zelm"))
        originLabel = QStringLiteral("Zelm");
    else if (origin == QLatin1String("google_drive") || origin == QLatin1String("google"))
        originLabel = QStringLiteral("Google Drive");
    else if (origin == QLatin1String("gmail") || origin == QLatin1String("gmail_attachments"))
        originLabel = QStringLiteral("Gmail");
    else
        originLabel = capitalized(origin);
    // A "spreadsheet" from "gmail_attachments" reads "Spreadsheet · Gmail".
    return capitalized(contentType) + QStringLiteral(" \u00B7 ") + originLabel;
}

QString QuickLaunchContentNode::icon() const
{
    static const std::pair<const char *, const char *> icons[] = {
        {"image", "image-01"},       {"video", "video-01"},   {"audio", "audio-wave-01"},
        {"document", "file-02"},     {"spreadsheet", "table"}, {"presentation", "presentation-01"},
        {"url", "globe"},
    };
    // The comparison is exact and case-sensitive, so a type spelled "Image" gets the general file
    // icon.
    for (const auto &[type, icon] : icons)
        if (contentType == QLatin1String(type))
            return QString::fromLatin1(icon);
    return QStringLiteral("file-01");
}

} // namespace zelm::quicklaunch
