/*
 * Builds the tool descriptions the agent is given: a name, a text and a JSON schema of the
 * parameters for each Messages tool. Small helpers assemble the schema from the inside out:
 * property makes a base entry, with adds a keyword to it, and tool wraps the entries into a
 * definition. Names, keys and defaults are repeated by the executor and the parameter types, so
 * they must change together. The descriptions also steer the agent from one tool to the next.
 */
#include "readers/messages/IMessageToolManifest.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace zelm {

namespace {

using Object = AnyCodable::Object;

// Pairs a parameter's name with its schema, so that a tool's properties can be written as a braced
// list.
struct ToolProperty {
    const char *key;
    Object schema;
};

// The smallest schema entry used here; `type` is a JSON-schema type name such as "integer" or
// "boolean".
Object property(const char *type, const char *description)
{
    Object p;
    p.emplace("type", type);
    p.emplace("description", description);
    return p;
}

// Takes the schema by value and returns it, so calls can be nested. For example,
// with(property("integer", text), "default", 20) gives type, description and default. A keyword
// that is already there is replaced, whereas emplace would keep the old value.
Object with(Object p, const char *key, AnyCodable value)
{
    p.insert_or_assign(key, std::move(value));
    return p;
}

AnyCodable tool(const char *name, const char *description, std::initializer_list<ToolProperty> properties,
                std::initializer_list<const char *> required)
{
    Object props;
    // The elements of an initializer_list are const, so each schema is copied, not moved.
    for (const auto &p : properties)
        props.emplace(p.key, p.schema);
    // The array is written even when no parameter is required, so "required" is present in each
    // definition, as [] for list_imessage_conversations.
    AnyCodable::Array req;
    for (const char *r : required)
        req.emplace_back(r);
    Object parameters;
    parameters.emplace("type", "object");
    parameters.emplace("properties", std::move(props));
    parameters.emplace("required", std::move(req));
    Object def;
    def.emplace("name", name);
    def.emplace("description", description);
    def.emplace("parameters", std::move(parameters));
    return AnyCodable(std::move(def));
}

} // namespace

// Builds a fresh array on each call and keeps no state. The order of the push_back calls is the
// order in which the tools are listed.
AnyCodable::Array IMessageToolManifest::generateToolDefinitions()
{
    // Lower case, as the executor lower-cases the type before looking it up. A type added to the
    // enum but unknown to that lookup would be treated as "all".
    const AnyCodable::Array typeEnum{AnyCodable("all"), AnyCodable("direct"), AnyCodable("group")};
    AnyCodable::Array out;
    // The one tool with no required parameter, which fits the executor accepting empty input for
    // it. The ranges given for limit, here and below, are only words in the description: the
    // schema has no minimum or maximum, so a limit of 500 still matches it.
    out.push_back(tool(
        "list_imessage_conversations",
        "List recent iMessage conversations. Returns conversation_id, phone_or_email, contact name, last message "
        "preview, and unread count. Use this to find a conversation_id before calling get_imessage_messages. Pass "
        "contact_identifier to filter by a specific phone number or email.",
        {
            {"limit",
             with(property("integer", "Maximum conversations to return (1-100)"), "default", std::int64_t(20))},
            {"type", with(with(property("string", "Filter by conversation type: 'all' (default), 'direct' (1:1 "
                                                  "chats), or 'group' (group chats)"),
                               "enum", typeEnum),
                          "default", "all")},
            {"unread_only",
             with(property("boolean", "If true, only return conversations with unread messages"), "default", false)},
            {"contact_identifier",
             property("string",
                      "Phone number or email to filter by. Returns only conversations involving this participant.")},
        },
        {}));
    // Needs an id that another tool returned, which the texts say twice because a phone number is
    // also a string and would satisfy the schema. has_attachments has no default on purpose of
    // meaning: leaving it out is a third case beside true and false, and a default would remove
    // it.
    out.push_back(tool(
        "get_imessage_messages",
        "Get messages from an iMessage conversation. Requires a conversation_id from list_imessage_conversations or "
        "search_imessage \u2014 do NOT pass phone numbers or emails.",
        {
            {"conversation_id",
             property("string", "The conversation_id from list_imessage_conversations or search_imessage. Always "
                                "obtain this from another iMessage tool first.")},
            {"limit", with(property("integer", "Maximum messages to return (1-200)"), "default", std::int64_t(50))},
            {"before",
             property("string", "ISO 8601 date - only return messages sent before this time (for pagination)")},
            {"since", property("string", "ISO 8601 date - only return messages sent after this time")},
            {"unread_only", with(property("boolean", "If true, only return unread messages (received, not from me)"),
                                 "default", false)},
            {"has_attachments",
             property("boolean",
                      "Filter by attachment presence: true = only messages with attachments, false = only without")},
        },
        {"conversation_id"}));
    // conversation_id is optional here, unlike in get_imessage_messages, so only query is listed
    // as required. before and since can be given together to bound a period on both sides.
    out.push_back(tool(
        "search_imessage",
        "Search for iMessages containing specific text. Returns matching messages with their conversation context. "
        "Supports date range filtering with before/since. Useful for finding messages about a topic, from a specific "
        "time period, or from a specific person.",
        {
            {"query", property("string", "Text to search for (case-insensitive substring match)")},
            {"limit", with(property("integer", "Maximum results to return (1-100)"), "default", std::int64_t(20))},
            {"conversation_id", property("string", "Optional - limit search to a specific conversation")},
            {"before", property("string", "ISO 8601 date - only return messages sent before this time")},
            {"since", property("string", "ISO 8601 date - only return messages sent after this time")},
        },
        {"query"}));
    // The text names hasAttachments as the message record spells it in JSON, in camelCase, while
    // the parameter keys are snake_case. Renaming that record key would make this hint point to
    // nothing.
    out.push_back(
        tool("get_imessage_attachments",
             "Get attachment content from an iMessage. Returns base64 image data for supported image types (PNG, JPEG, "
             "GIF, WebP, HEIC up to 5MB). For non-images, returns metadata only.",
             {
                 {"message_id", property("string", "The message ID from get_imessage_messages or search_imessage. The "
                                                   "message must have hasAttachments: true.")},
             },
             {"message_id"}));
    return out;
}

} // namespace zelm
