/*
 * Turns the backend's user and team results into typed structs, and derives, caches and clears the
 * footer's agent row. Data runs from CurrentUserProfile::decode through NimbetRowState::from to a
 * row, which toJson and fromJson carry into and out of the user defaults. A badly shaped backend
 * result ends in an exception, while an unreadable cached row simply counts as none.
 */
#include "sidebar/SidebarProfile.h"

#include "sidebar/SidebarDecoding.h"

#include "core/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace zelm::sidebar {

namespace {

// The tab needs its own test because Unicode classes it as a control character, not as a space
// separator. Line feeds and carriage returns are control characters too, so they fail both tests
// and stay in the text.
bool isSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

// Two indices close in from the ends. For "  Ana b " (8 characters) begin stops at 2 and end at 7,
// so mid(2, 5) gives "Ana b". In a text of spaces alone begin runs up to end, and the result is
// empty.
QString trimSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text.at(begin)))
        ++begin;
    while (end > begin && isSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::vector<SidebarSquare> SidebarSquare::decodeList(const AnyCodable &value)
{
    using namespace decoding;
    std::vector<SidebarSquare> squares;
    for (const AnyCodable &item : array(value, "squares")) {
        const AnyCodable::Object &o = object(item, "square");
        SidebarSquare square;
        square._id = requiredString(o, "_id");
        square.name = requiredString(o, "name");
        square.color = optionalString(o, "color");
        square.avatarImageUrl = optionalString(o, "avatarImageUrl");
        square.myRole = optionalString(o, "myRole");
        squares.push_back(std::move(square));
    }
    return squares;
}

std::optional<CurrentUserProfile> CurrentUserProfile::decode(const AnyCodable &value)
{
    using namespace decoding;
    // A null result means no user and must leave here, before the value is read as an object.
    if (value.isNull())
        return std::nullopt;
    const AnyCodable::Object &o = object(value, "user");
    CurrentUserProfile profile;
    profile.firstName = optionalString(o, "firstName");
    profile.lastName = optionalString(o, "lastName");
    profile.email = optionalString(o, "email");
    profile.profileImageUrl = optionalString(o, "profileImageUrl");
    // An envelope without a "profile" is still stored, so a user with no agent data stays distinct
    // from one whose envelope names no agent. NimbetRowState::from gives no row for either.
    if (const AnyCodable *nimbet = present(o, "nimbet")) {
        const AnyCodable::Object &n = object(*nimbet, "nimbet");
        NimbetEnvelope envelope;
        envelope.enabled = optionalBool(n, "enabled");
        if (const AnyCodable *agent = present(n, "profile")) {
            const AnyCodable::Object &a = object(*agent, "profile");
            envelope.profile = NimbetProfile{optionalString(a, "id"), optionalString(a, "name"),
                                             optionalString(a, "avatarUrl")};
        }
        profile.nimbet = envelope;
    }
    if (const AnyCodable *assistant = present(o, "personalAssistant"))
        profile.personalAssistantCustomEmailAddress =
            optionalString(object(*assistant, "personalAssistant"), "customEmailAddress");
    return profile;
}

const QString &NimbetRowState::agentMailDomain()
{
    static const QString domain = QStringLiteral("zelm.ai");
    return domain;
}

std::optional<NimbetRowState> NimbetRowState::from(const std::optional<CurrentUserProfile> &profile)
{
    // The order matters: each optional is tested before the next test reaches through it.
    if (!profile || !profile->nimbet || !profile->nimbet->profile || !profile->nimbet->profile->name)
        return std::nullopt;
    const CurrentUserProfile::NimbetProfile &agent = *profile->nimbet->profile;
    const QString name = trimSpaces(*agent.name);
    if (name.isEmpty())
        return std::nullopt;
    QString local = QStringLiteral("nimbet");
    if (profile->personalAssistantCustomEmailAddress && !profile->personalAssistantCustomEmailAddress->isEmpty())
        local = *profile->personalAssistantCustomEmailAddress;
    else if (agent.id && !agent.id->isEmpty())
        local = *agent.id;
    return NimbetRowState{name, local + QLatin1Char('@') + agentMailDomain(), agent.avatarUrl};
}

QByteArray NimbetRowState::toJson() const
{
    QJsonObject o{{QStringLiteral("name"), name}, {QStringLiteral("email"), email}};
    // Left out when there is none, which fromJson reads back as none, so a row survives the round
    // trip unchanged.
    if (avatarUrl)
        o.insert(QStringLiteral("avatarUrl"), *avatarUrl);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<NimbetRowState> NimbetRowState::fromJson(const QByteArray &json)
{
    // Text that fails to parse gives a null document, which the object test below turns into none.
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue email = o.value(QStringLiteral("email"));
    const QJsonValue avatar = o.value(QStringLiteral("avatarUrl"));
    // A missing key reads as undefined, which is not a string, so absent and wrongly typed fields
    // are refused alike.
    if (!name.isString() || !email.isString())
        return std::nullopt;
    NimbetRowState row{name.toString(), email.toString(), std::nullopt};
    // The avatar may be absent or null, but a value of another type, such as a number, rejects the
    // whole row.
    if (avatar.isString())
        row.avatarUrl = avatar.toString();
    else if (!avatar.isUndefined() && !avatar.isNull())
        return std::nullopt;
    return row;
}

std::optional<NimbetRowState> NimbetRowState::loadCached(const UserDefaults &defaults)
{
    const std::optional<QByteArray> data = defaults.dataValue(SidebarCacheKeys::cachedNimbetRow);
    if (!data || data->isEmpty())
        return std::nullopt;
    return fromJson(*data);
}

void NimbetRowState::saveCached(UserDefaults &defaults, const std::optional<NimbetRowState> &row)
{
    if (row)
        defaults.set(SidebarCacheKeys::cachedNimbetRow, row->toJson());
    else if (defaults.contains(SidebarCacheKeys::cachedNimbetRow))
        defaults.remove(SidebarCacheKeys::cachedNimbetRow);
}

// Afterwards loadCached finds no row until saveCached stores one again.
void SidebarCacheKeys::clearAccountCaches(UserDefaults &defaults)
{
    for (const QString &key : {cachedNimbetRow, cachedProfileImageUrl})
        if (defaults.contains(key))
            defaults.remove(key);
}

} // namespace zelm::sidebar
