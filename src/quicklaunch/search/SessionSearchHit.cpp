/*
 * Decodes the search answer into hits: the body is parsed as JSON, its "hits" array is walked in
 * order and each element is read through the field helpers. An exception from any element leaves
 * the loop, so no partial list is returned.
 */
#include "quicklaunch/search/SessionSearchHit.h"

#include "quicklaunch/search/JsonFields.h"

namespace zelm::quicklaunch {

SessionSearchHit SessionSearchHit::decode(const AnyCodable &value)
{
    const AnyCodable::Object &o = fields::object(value, "session search hit");
    SessionSearchHit hit;
    hit.sessionId = fields::requiredString(o, "sessionId");
    // A missing or null title gives none, whereas a title of another type throws.
    hit.title = fields::optionalString(o, "title");
    hit.threadType = fields::requiredString(o, "threadType");
    hit.activityAt = fields::requiredString(o, "activityAt");
    hit.archived = fields::requiredBool(o, "archived");
    hit.snippet = fields::optionalString(o, "snippet");
    hit.titleHighlighted = fields::optionalString(o, "titleHighlighted");
    return hit;
}

std::vector<SessionSearchHit> SessionSearchHit::decodeResponse(const QByteArray &body)
{
    // Not JSON: the codec's DecodingError.
    const AnyCodable root = AnyCodable::fromJson(std::string_view(body.constData(), size_t(body.size())));
    const AnyCodable *hits = root.find("hits");
    // A missing or non-array "hits" throws, which keeps a malformed answer apart from an empty
    // array, a valid result without matches.
    if (!hits || !hits->array())
        throw RecordDecodingError("session search answer has no \"hits\" list");
    std::vector<SessionSearchHit> out;
    for (const AnyCodable &hit : *hits->array())
        out.push_back(decode(hit));
    return out;
}

} // namespace zelm::quicklaunch
