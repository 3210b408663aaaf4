/*
 * Feeds JSON texts, paths and message bodies to the static checks of VoiceRequests and to
 * CardPresence::fromBody, and compares what comes back. Refused input gives false or an empty
 * optional, so most checks ask only whether there is a value, and a few look inside it. Several
 * inputs come in pairs on both sides of a length or count limit, so a limit moved by one fails a
 * check. The tests share no state: those that need a call id make a fresh one.
 */
#include "FakeVoiceWorld.h"
#include "voice/VoiceRequests.h"

#include <gtest/gtest.h>

using namespace zelm::voice;
using namespace zelm::voice::testing;

TEST(VoiceRequests, CallRequestTable)
{
    // A document id at the longest accepted length: the row that uses it as it is passes, and the
    // row that appends one x, giving 101 characters, is refused.
    const QString hundred(100, QLatin1Char('d'));
    struct Row {
        QString text;
        bool valid;
    };
    // Rows differ from an accepted request in one respect, so a failure points at one rule.
    // autoStart must be there and be a real boolean, unknown keys are refused at the top level and
    // inside source, and a topic may hold 2000 characters but not 2001. An empty topic passes
    // while an empty invitationId does not.
    const Row rows[] = {
        {requestText(true), true},
        {requestText(false, R"(,"topic":"")"), true},
        {R"({"source":{"kind":"coordinator"},"autoStart":1})", false},
        {R"({"source":{"kind":"coordinator"}})", false},
        {requestText(true, R"(,"extra":1)"), false},
        {requestText(true, R"(,"invitationId":"")"), false},
        {requestText(true, QStringLiteral(R"(,"topic":"%1")").arg(QString(2001, QLatin1Char('t')))), false},
        {requestText(true, QStringLiteral(R"(,"topic":"%1")").arg(QString(2000, QLatin1Char('t')))), true},
        {R"({"source":{"kind":"coordinator","x":"1"},"autoStart":true})", false},
        {R"({"source":{"kind":"channel","channelId":"not-a-uuid"},"autoStart":true})", false},
        {R"({"source":{"kind":"channel","channelId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"},"autoStart":true})", true},
        {QStringLiteral(R"({"source":{"kind":"document","documentId":"%1"},"autoStart":true})").arg(hundred), true},
        {QStringLiteral(R"({"source":{"kind":"document","documentId":"%1x"},"autoStart":true})").arg(hundred), false},
        {R"({"source":{"kind":"routine","agentId":"a"},"autoStart":true})", true},
        {R"({"source":{"kind":"routine","sessionId":"a"},"autoStart":true})", false},
        {R"([1,2])", false},
        {R"(not json)", false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(VoiceRequests::validRequest(row.text).has_value(), row.valid) << row.text.toStdString();
}

TEST(VoiceRequests, OriginsAreExact)
{
    EXPECT_TRUE(VoiceRequests::validOrigin(QJsonValue(QStringLiteral("composer"))));
    // The comparison respects letter case, and the default QJsonValue below is JSON null, which
    // stands for a field without a value.
    EXPECT_FALSE(VoiceRequests::validOrigin(QJsonValue(QStringLiteral("Composer"))));
    EXPECT_FALSE(VoiceRequests::validOrigin(QJsonValue()));
}

TEST(VoiceRequests, MainRequestTable)
{
    const QUuid call = QUuid::createUuid();
    // The form callIdText writes is the one a message must repeat. The same id in lower case is
    // dropped, so ids are compared as text and not as parsed UUIDs.
    const QString upper = callIdText(call);
    const QString lower = upper.toLower();
    using K = MainRequest::Kind;
    struct Row {
        const char *name;
        zelm::webview::BridgeBody body;
        std::optional<QUuid> callID;
        bool ending;
        // Empty means the message is not a main request at all, while K::dropped means it was
        // recognised as one and refused. Keep the two apart when adding rows.
        std::optional<K> kind;
    };
    // An ending call still accepts an end request but drops a mute. With no current call a message
    // may leave out callId, but one that names a call is dropped. The context rows count the whole
    // JSON text: the wrapper {"a":""} takes 8 characters, so 1016 letters make 1024 bytes and 1017
    // make 1025.
    const Row rows[] = {
        {"no action", body({{"x", "1"}}), call, false, std::nullopt},
        {"card presence is not a main request", body({{"action", "desktopVoiceCardPresence"}}), call, false,
         std::nullopt},
        {"open without request", body({{"action", "desktopVoiceOpen"}}), call, false, K::dropped},
        {"open", body({{"action", "desktopVoiceOpen"}, {"request", "{}"}}), call, false, K::open},
        {"mute", body({{"action", "desktopVoiceMute"}, {"callId", upper}}), call, false, K::command},
        {"mute lower case", body({{"action", "desktopVoiceMute"}, {"callId", lower}}), call, false, K::dropped},
        {"mute while ending", body({{"action", "desktopVoiceMute"}, {"callId", upper}}), call, true, K::dropped},
        {"end while ending", body({{"action", "desktopVoiceEnd"}, {"callId", upper}}), call, true, K::end},
        {"end without call or id", body({{"action", "desktopVoiceEnd"}}), std::nullopt, false, K::end},
        {"mute without call or id", body({{"action", "desktopVoiceMute"}}), std::nullopt, false, K::command},
        {"id without call", body({{"action", "desktopVoiceEnd"}, {"callId", upper}}), std::nullopt, false,
         K::dropped},
        {"voice 32 letters",
         body({{"action", "desktopVoiceVoice"}, {"callId", upper}, {"voice", QString(32, QLatin1Char('a'))}}), call,
         false, K::command},
        {"voice 33 letters",
         body({{"action", "desktopVoiceVoice"}, {"callId", upper}, {"voice", QString(33, QLatin1Char('a'))}}), call,
         false, K::dropped},
        {"voice with digit", body({{"action", "desktopVoiceVoice"}, {"callId", upper}, {"voice", "nova2"}}), call,
         false, K::dropped},
        {"voice accented", body({{"action", "desktopVoiceVoice"}, {"callId", upper}, {"voice", "Zoë"}}), call, false,
         K::command},
        {"voice empty", body({{"action", "desktopVoiceVoice"}, {"callId", upper}, {"voice", ""}}), call, false,
         K::dropped},
        {"context 1024 bytes",
         body({{"action", "desktopVoiceContext"}, {"source", QStringLiteral(R"({"a":"%1"})").arg(QString(1016, 'x'))}}),
         call, false, K::context},
        {"context 1025 bytes",
         body({{"action", "desktopVoiceContext"}, {"source", QStringLiteral(R"({"a":"%1"})").arg(QString(1017, 'x'))}}),
         call, false, K::dropped},
        {"context array", body({{"action", "desktopVoiceContext"}, {"source", "[1]"}}), call, false, K::dropped},
        {"request state", body({{"action", "desktopVoiceRequestState"}}), call, false, K::requestState},
    };
    for (const Row &row : rows) {
        const auto result = VoiceRequests::mainRequest(row.body, row.callID, row.ending);
        // The result is reduced to an optional kind first, so an empty result can be compared
        // without being dereferenced.
        EXPECT_EQ(result ? std::optional<K>(result->kind) : std::nullopt, row.kind) << row.name;
    }
    // The message is claimed by its action even though its callId is no valid id; whether it is
    // obeyed is decided separately by mainRequest.
    EXPECT_TRUE(VoiceRequests::handlesMainMessage(body({{"action", "desktopVoiceMute"}, {"callId", "x"}})));
}

TEST(VoiceRequests, FeedTable)
{
    const QString id = callIdText(QUuid::createUuid());
    // The error argument goes in as raw JSON, so callers pass null, a quoted string or a bare
    // number. The extra text must bring its own leading comma. All values are filled in by one arg
    // call, so a percent sign inside one is not taken for a placeholder.
    const auto feed = [&id](const QString &status, const QString &transcript, const QString &error,
                            const QString &extra = {}) {
        return QStringLiteral(R"({"callId":"%1","status":"%2","transcript":[%3],"error":%4,"voice":"nova",)"
                              R"("voiceSaveError":false,"voiceLocked":false,"canRetry":true%5})")
            .arg(id, status, transcript, error, extra);
    };
    const QString entry = QStringLiteral(R"({"id":"1","role":"user","text":"hi"})");
    // Copies of an entry that passes when it is the only one in the feed.
    QStringList seven;
    for (int i = 0; i < 7; ++i)
        seven << entry;
    EXPECT_TRUE(VoiceRequests::validFeed(feed("ok", entry, "null")));
    EXPECT_TRUE(VoiceRequests::validFeed(feed("ok", "", R"("bad")")));
    EXPECT_FALSE(VoiceRequests::validFeed(feed("ok", seven.join(','), "null")));
    // One character past a round limit: 201 for the status here, 501 for the error text below.
    EXPECT_FALSE(VoiceRequests::validFeed(feed(QString(201, 's'), "", "null")));
    EXPECT_FALSE(VoiceRequests::validFeed(feed("ok", "", QStringLiteral("\"%1\"").arg(QString(501, 'e')))));
    EXPECT_FALSE(VoiceRequests::validFeed(feed("ok", "", "3")));
    EXPECT_FALSE(VoiceRequests::validFeed(feed("ok", R"({"id":"1","role":"system","text":"x"})", "null")));
    EXPECT_FALSE(VoiceRequests::validFeed(feed("ok", "", "null", R"(,"more":1)")));
}

TEST(VoiceRequests, StateAllowsExtraKeysButNotNumbersAsFlags)
{
    const QString id = callIdText(QUuid::createUuid());
    EXPECT_TRUE(VoiceRequests::validState(QStringLiteral(R"({"callId":"%1","live":true,"muted":false,"x":1})").arg(id)));
    // The number 1 is not taken for true, although the unknown key x above is tolerated. An
    // unknown connectionState is refused as well, since that key is known and its value is
    // checked.
    EXPECT_FALSE(VoiceRequests::validState(QStringLiteral(R"({"callId":"%1","live":1,"muted":false})").arg(id)));
    EXPECT_FALSE(VoiceRequests::validState(
        QStringLiteral(R"({"callId":"%1","live":true,"muted":false,"connectionState":"ringing"})").arg(id)));
}

TEST(VoiceRequests, RegionsTable)
{
    // A negative position is accepted, unlike the negative width further down.
    const QString one = QStringLiteral(R"({"x":-5,"y":0,"width":10,"height":10})");
    QStringList many;
    for (int i = 0; i < 512; ++i)
        many << one;
    EXPECT_EQ(VoiceRequests::validRegions(QStringLiteral("[%1]").arg(many.join(',')))->size(), 512);
    // The 513th region makes the whole list invalid; it is not cut back to 512.
    many << one;
    EXPECT_FALSE(VoiceRequests::validRegions(QStringLiteral("[%1]").arg(many.join(','))));
    EXPECT_FALSE(VoiceRequests::validRegions(QStringLiteral(R"([{"x":0,"y":0,"width":-1,"height":1}])")));
    // An empty list is a valid answer and must stay distinct from the empty optional that marks
    // refused or absent input.
    EXPECT_TRUE(VoiceRequests::validRegions(QStringLiteral("[]"))->isEmpty());
    EXPECT_FALSE(VoiceRequests::validRegions(std::nullopt));
}

TEST(VoiceRequests, InternalPaths)
{
    EXPECT_TRUE(VoiceRequests::isInternalPath(QStringLiteral("/chat/1"), webOrigin));
    // It starts with a slash, but a browser reads two slashes as the start of a host name, so the
    // path would leave the web application.
    EXPECT_FALSE(VoiceRequests::isInternalPath(QStringLiteral("//evil.test/x"), webOrigin));
    // Browsers treat a backslash in a web URL as a slash, so it is refused anywhere in the path.
    EXPECT_FALSE(VoiceRequests::isInternalPath(QStringLiteral("/a\\b"), webOrigin));
    EXPECT_FALSE(VoiceRequests::isInternalPath(QStringLiteral("chat"), webOrigin));
}

TEST(VoiceRequests, CardPresenceNamesItsLeaseEitherWay)
{
    const QString call = callIdText(QUuid::createUuid());
    const QString document = callIdText(QUuid::createUuid());
    const QString lease = callIdText(QUuid::createUuid());
    // Only the key and value of the lease vary; the 3 is the document generation, which comes from
    // the caller and not from the body.
    const auto report = [&](const char *leaseKey, const QString &value) {
        return CardPresence::fromBody(body({{"callId", call}, {"documentID", document}, {leaseKey, value},
                                            {"present", "true"}}),
                                      3);
    };
    ASSERT_TRUE(report("presenceId", lease));
    // Asserted, not just expected, because the checks below dereference the result.
    ASSERT_TRUE(report("presenceID", lease));
    EXPECT_EQ(report("presenceID", lease)->leaseID, QUuid::fromString(lease));
    EXPECT_EQ(report("presenceID", lease)->documentGeneration, 3);
    EXPECT_FALSE(report("presenceID", QStringLiteral("not-a-uuid")));
    EXPECT_FALSE(report("lease", lease));
}
