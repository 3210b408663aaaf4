// The stand-in's HTTP function API (POST /api/query|mutation|action) on the sync port.
#include "RawSyncClient.h"
#include "StandInBackend.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using zelm::AnyCodable;
using zelm::standin::Call;
using zelm::standin::FunctionError;
using zelm::standin::StandInBackend;

namespace {

// The body stays raw text so that success cases can compare it character for character. The status
// is 0 when no HTTP answer came.
struct Response {
    int status = 0;
    std::string body;

    // Parses anew and returns by value, so a pointer that find() gives on the result is good only
    // until the end of the full expression. Keep the value in a local to use it for longer.
    AnyCodable json() const { return AnyCodable::fromJson(body); }
};

// GoogleTest builds a new fixture for each test, so the backend, lastArgs and counter start fresh
// and no test sees another's writes.
class StandInHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One ordinary number and two that JSON has no literal for, so the two value encodings
        // give different text.
        backend.addQuery(QStringLiteral("math:special"), [](const Call &) {
            return AnyCodable(AnyCodable::Object{{"n", 2.5},
                                                 {"nan", std::numeric_limits<double>::quiet_NaN()},
                                                 {"neg", -std::numeric_limits<double>::infinity()}});
        });
        // Stores the arguments as the handler sees them, after decoding, and logs one line so that
        // the answer carries logLines.
        backend.addQuery(QStringLiteral("args:seen"), [this](const Call &call) {
            lastArgs = call.args;
            call.log(QStringLiteral("seen"));
            return AnyCodable::null;
        });
        backend.addQuery(QStringLiteral("auth:whoami"), [](const Call &call) {
            return call.subject ? AnyCodable(*call.subject) : AnyCodable::null;
        });
        // Increments before returning, so the first call answers 1.
        backend.addMutation(QStringLiteral("counter:bump"), [this](const Call &) { return AnyCodable(double(++counter)); });
        backend.addQuery(QStringLiteral("counter:get"), [this](const Call &) { return AnyCodable(double(counter)); });
        // The return type is spelled out because a lambda that only throws would be deduced as
        // void.
        backend.addAction(QStringLiteral("ai:fail"), [](const Call &) -> AnyCodable {
            throw FunctionError{"boom", AnyCodable(AnyCodable::Object{{"code", "QUOTA"}})};
        });
        ASSERT_TRUE(backend.listen());
    }

    // Blocks by running the event loop, so sync messages can arrive on other sockets meanwhile.
    // Without an authorization value the header is left out altogether, which is the anonymous
    // case.
    Response post(const QString &route, const std::string &body, const QByteArray &authorization = {})
    {
        QNetworkRequest request(QUrl(backend.deploymentUrl().toString() + route));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("Convex-Client", "npm-1.45.0");
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        QNetworkReply *reply = network.post(request, QByteArray::fromStdString(body));
        // EXPECT, not ASSERT: a fatal assertion needs a function that returns void.
        EXPECT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000));
        Response out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll().toStdString()};
        reply->deleteLater();
        return out;
    }

    StandInBackend backend;
    QNetworkAccessManager network;
    AnyCodable lastArgs;
    int counter = 0;
};

// An absent format means the clean encoding, as "json" does. The name is matched with its case, so
// "JSON" is refused just like "xml".
TEST_F(StandInHttpTest, FormatSelectsTheValueEncoding)
{
    const std::string encoded = R"({"status":"success","value":{"n":2.5,"nan":{"$float":"AAAAAAAA+H8="},"neg":{"$float":"AAAAAAAA8P8="}}})";
    const std::string clean = R"({"status":"success","value":{"n":2.5,"nan":"NaN","neg":"-Infinity"}})";
    // A refused row leaves body empty, since there the error code is compared and not the text.
    struct Case {
        const char *format; // nullptr: field absent
        const char *args;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"convex_encoded_json", "[{}]", 200, encoded},
        {"convex_json", "{}", 200, encoded},
        {"json", "{}", 200, clean},
        {"convex_clean_json", "[{}]", 200, clean},
        {"export_json", "{}", 200, clean},
        {nullptr, "{}", 200, clean},
        {"xml", "{}", 400, ""},
        {"JSON", "{}", 400, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format ? c.format : "(no format)");
        std::string body = R"({"path":"math:special","args":)" + std::string(c.args);
        // The object is still open here and the post call below adds the last brace. The "xml" row
        // sends {"path":"math:special","args":{},"format":"xml"}.
        if (c.format)
            body += R"(,"format":")" + std::string(c.format) + "\"";
        const Response r = post(QStringLiteral("/api/query"), body + "}");
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200)
            EXPECT_EQ(r.body, c.body);
        else
            EXPECT_EQ(r.json().find("code")->toJson(), R"("BadFormat")");
    }
}

// The arguments may be a bare object or an array holding exactly one object, and the handler must
// see the same decoded values either way.
TEST_F(StandInHttpTest, ArgumentsArriveDecodedWhicheverShapeTheyCameIn)
{
    for (const char *args : {R"([{"n":{"$integer":"KgAAAAAAAAA="},"b":{"$bytes":"AAE="}}])",
                             R"({"n":{"$integer":"KgAAAAAAAAA="},"b":{"$bytes":"AAE="}})"}) {
        SCOPED_TRACE(args);
        // Cleared so that the second shape cannot pass on values left by the first.
        lastArgs = {};
        const Response r = post(QStringLiteral("/api/query"),
                                std::string(R"({"path":"args:seen","format":"json","args":)") + args + "}");
        EXPECT_EQ(r.body, R"({"status":"success","value":null,"logLines":["[LOG] 'seen'"]})");
        ASSERT_TRUE(lastArgs.find("n"));
        // The handler gets a real integer, while the bytes below still print as their base64 text.
        EXPECT_EQ(lastArgs.find("n")->integer(), 42);
        EXPECT_EQ(lastArgs.find("b")->toJson(), R"("AAE=")");
    }
    // An empty array, two objects, a string and an array holding a non-object are bad requests
    // with status 400, unlike a failing function, which answers 200.
    for (const char *args : {"[]", "[{},{}]", R"("text")", "[1]"}) {
        SCOPED_TRACE(args);
        const Response r = post(QStringLiteral("/api/query"), std::string(R"({"path":"args:seen","args":)") + args + "}");
        EXPECT_EQ(r.status, 400);
    }
}

// A function that throws, is of another kind or does not exist still gives HTTP 200. The failure
// is told by "status":"error" in the body.
TEST_F(StandInHttpTest, FunctionFailuresAreStatusErrorWithData)
{
    struct Case {
        const char *route;
        const char *path;
        const char *message;
        const char *errorData; // nullptr: absent
    };
    const Case cases[] = {
        {"/api/action", "ai:fail", "Uncaught ConvexError: boom", R"({"code":"QUOTA"})"},
        {"/api/query", "counter:bump", "as Query, but it is defined as Mutation", nullptr},
        {"/api/mutation", "nowhere:fn", "Could not find public function for 'nowhere:fn'", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const Response r = post(QLatin1String(c.route),
                                std::string(R"({"path":")") + c.path + R"(","args":{},"format":"convex_encoded_json"})");
        EXPECT_EQ(r.status, 200);
        const AnyCodable body = r.json();
        EXPECT_EQ(body.find("status")->toJson(), R"("error")");
        ASSERT_TRUE(body.find("errorMessage") && body.find("errorMessage")->string());
        // A substring match, which leaves the text around the message free.
        EXPECT_NE(body.find("errorMessage")->string()->find(c.message), std::string::npos);
        // The marker keeps a missing errorData apart from one that is present but null.
        EXPECT_EQ(body.find("errorData") ? body.find("errorData")->toJson() : "<absent>",
                  c.errorData ? c.errorData : "<absent>");
        EXPECT_EQ(body.find("logLines"), nullptr) << "omitted when empty";
    }
    // The bump called through the query route was refused before its handler ran.
    EXPECT_EQ(counter, 0);
}

// A missing header is anonymous and succeeds with a null subject, but a header that is present and
// not accepted gives 401 and does not fall back to anonymous. The expired token ended one second
// before now.
TEST_F(StandInHttpTest, BearerTokenIsCheckedLikeAuthenticate)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const std::string whoami = R"({"path":"auth:whoami","args":{},"format":"json"})";
    struct Case {
        const char *name;
        QByteArray authorization;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"anonymous", {}, 200, R"({"status":"success","value":null})"},
        {"valid", "Bearer " + StandInBackend::makeToken(QStringLiteral("alice"), now, now + 60).toLatin1(), 200,
         R"({"status":"success","value":"alice"})"},
        {"expired", "Bearer " + StandInBackend::makeToken(QStringLiteral("alice"), now - 60, now - 1).toLatin1(), 401,
         ""},
        {"garbage", "Bearer nope", 401, ""},
        {"admin key without one configured", "Convex some-key", 401, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Response r = post(QStringLiteral("/api/query"), whoami, c.authorization);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200)
            EXPECT_EQ(r.body, c.body);
        else
            EXPECT_TRUE(r.json().find("code") && r.json().find("code")->string()) << r.body;
    }
}

TEST_F(StandInHttpTest, HttpMutationReachesLiveSubscriptions)
{
    QUrl url(QStringLiteral("ws://127.0.0.1:%1/api/sync").arg(backend.port()));
    // Braces are needed: with parentheses this line would declare a function taking a parameter
    // named url.
    RawSyncClient client{QNetworkRequest(url)};
    ASSERT_TRUE(client.waitConnected());
    client.send(R"({"type":"Connect","sessionId":"s","connectionCount":0})");
    client.send(R"({"type":"ModifyQuerySet","baseVersion":0,"newVersion":1,"modifications":[
        {"type":"Add","queryId":0,"udfPath":"counter:get","args":[{}]}]})");
    // Connect has no answer of its own, so the first message is the Transition for the added
    // query. It is read before the mutation so that the next one must be the push.
    EXPECT_EQ(client.next().find("modifications")->array()->front().find("value")->toJson(), "0");

    const Response r = post(QStringLiteral("/api/mutation"), R"({"path":"counter:bump","args":[{}],"format":"json"})");
    EXPECT_EQ(r.body, R"({"status":"success","value":1})");
    // The push may already have arrived while post() ran the event loop, in which case it waits in
    // the client's inbox.
    const AnyCodable pushed = client.next();
    EXPECT_EQ(pushed.find("modifications")->array()->front().find("value")->toJson(), "1");
}

TEST_F(StandInHttpTest, UnknownRoutesAndMethodsAreRefused)
{
    EXPECT_EQ(post(QStringLiteral("/api/nothing"), "{}").status, 404);
    EXPECT_EQ(post(QStringLiteral("/test/close-all"), "{}").status, 404) << "control routes are opt-in";
    EXPECT_EQ(post(QStringLiteral("/api/query"), "not json").status, 400);
    // Sent without the helper, which can only POST. A known route with the wrong method gives 405,
    // not 404.
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(backend.deploymentUrl().toString() + "/api/query")));
    ASSERT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 405);
    reply->deleteLater();
}

} // namespace
