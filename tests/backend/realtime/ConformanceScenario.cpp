// The npm client's conformance scenario (tests/conformance/scenario.mjs), run
// by our client against a zelm-standin process: connect, subscribe, see a
// mutation's write, actions, authentication, a server-side close.
#include "RealtimeTestSupport.h"

#include "backend/realtime/ConvexClientWithAuth.h"
#include "backend/realtime/WireValue.h"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>

#include <gtest/gtest.h>

using namespace zelm::realtime;
using namespace zelm::realtime::testing;
using namespace std::chrono_literals;
using zelm::AnyCodable;

namespace {

// The stand-in's unsigned test tokens, as the npm scenario builds them.
QString makeToken(const QString &subject, qint64 iat, qint64 exp)
{
    // Each part is compact JSON in base64url without padding, the form a JWT uses between its
    // dots.
    auto part = [](const QJsonObject &o) {
        return QJsonDocument(o).toJson(QJsonDocument::Compact).toBase64(QByteArray::Base64UrlEncoding |
                                                                         QByteArray::OmitTrailingEquals);
    };
    // The third part is the literal "sig", since the header's algorithm "none" means that nothing
    // is signed.
    return QString::fromLatin1(part({{"alg", "none"}, {"typ", "JWT"}}) + '.' +
                               part({{"sub", subject}, {"iat", iat}, {"exp", exp}}) + ".sig");
}

struct Credentials {
    QString token;
};

class TokenProvider : public AuthProvider<Credentials> {
public:
    // Login and cached login both mint a new token and ignore the callback and the cancellation
    // token, so either succeeds at once without any interaction.
    QCoro::Task<Credentials> login(IdTokenCallback, zelm::CancellationToken) override { co_return fresh(); }
    QCoro::Task<Credentials> loginFromCache(IdTokenCallback, zelm::CancellationToken) override { co_return fresh(); }
    QCoro::Task<void> logout() override { co_return; }
    QString extractIdToken(const Credentials &c) const override { return c.token; }

private:
    static Credentials fresh()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The expiry is taken from the real clock, an hour ahead, while the client's timers run on
        // the virtual one.
        return {makeToken(QStringLiteral("user-1"), now, now + 3600)};
    }
};

class StandinProcess {
public:
    StandinProcess()
    {
        m_process.setProgram(QStringLiteral(ZELM_STANDIN_PATH));
        // With port 0 the process picks its own port and reports it on standard output, where
        // waitForPort() reads it.
        m_process.setArguments({QStringLiteral("--port"), QStringLiteral("0")});
        // Only standard error is forwarded to the test's output; standard output stays readable
        // for the port line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~StandinProcess()
    {
        m_process.closeWriteChannel(); // it exits when stdin closes
        // terminate() is the fallback for a process that has not exited five seconds after its
        // input closed.
        if (!m_process.waitForFinished(5000)) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    // "listening <port>"; 0 when it did not start.
    quint16 waitForPort()
    {
        if (!m_process.waitForStarted(5000))
            return 0;
        // Output can arrive in pieces, so the loop waits for a complete line. The ten seconds
        // apply to each wait, not to the whole loop.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return 0;
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("listening "))
            return 0;
        // "listening " is ten characters long, so "listening 3210" yields 3210. Text that is not a
        // number yields 0, the same as a failed start.
        return quint16(line.mid(10).toUInt());
    }

private:
    QProcess m_process;
};

// The URL is taken by value so that it lives in the coroutine frame, but the network manager is a
// reference and must outlive the task.
QCoro::Task<QJsonObject> fetchJson(QNetworkAccessManager &network, QUrl url, bool post)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The QPointer turns null if the reply is deleted while the coroutine is suspended; the caller
    // then gets an empty object instead of a dangling read.
    QPointer<QNetworkReply> reply = post ? network.post(request, QByteArray("{}")) : network.get(request);
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply)
        co_return QJsonObject();
    reply->deleteLater();
    co_return QJsonDocument::fromJson(reply->readAll()).object();
}

} // namespace

TEST(Conformance, CppClientRunsTheNpmScenarioAgainstTheStandin)
{
    StandinProcess standin;
    const quint16 port = standin.waitForPort();
    ASSERT_NE(port, 0) << "zelm-standin did not start: " << ZELM_STANDIN_PATH;
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(port));

    zelm::VirtualScheduler clock;
    TokenProvider provider;
    // The provider and the clock are declared before the client, so they are still alive while it
    // is being destroyed.
    ConvexClientWithAuth<Credentials> client(base, provider, clock);
    QNetworkAccessManager network;
    auto pump = [&](const std::function<bool()> &done) { return pumpUntil(clock, done, 15s); };

    // subscribe
    std::vector<AnyCodable> list;
    auto listSub = client.subscribe<AnyCodable>(QStringLiteral("messages:list"), AnyCodable::Object{{"channel", "general"}})
                       .subscribe([&](AnyCodable v) { list.push_back(std::move(v)); });
    // The empty list has to arrive first, so that the next delivery can be told apart as the
    // mutation's effect.
    ASSERT_TRUE(pump([&] { return !list.empty(); }));
    EXPECT_EQ(list.back().toJson(), "[]");

    // mutation updates the subscription, visible when it resolves
    const AnyCodable sent = await(clock, client.mutation<AnyCodable>(QStringLiteral("messages:send"),
                                                                     {{"channel", "general"}, {"body", "hello"}}));
    EXPECT_TRUE(sent.isNull());
    // There is no pump between the await and this check on purpose: the subscriber must already
    // have the new list when the mutation resolves.
    EXPECT_EQ(list.back().toJson(), R"([{"author":"anonymous","body":"hello","channel":"general"}])");

    // actions
    EXPECT_EQ(await(clock, client.action<std::string>(QStringLiteral("ai:echo"), {{"text", "ping"}})), "ping");
    auto failed = launch(client.action(QStringLiteral("ai:fail"), {}));
    ASSERT_TRUE(pump([&] { return failed->done; }));
    const auto error = errorOf<ClientError>(failed->error);
    EXPECT_EQ(error.kind(), ClientError::Kind::ConvexError);
    EXPECT_EQ(error.dataJson(), R"({"code":"QUOTA"})");

    // authentication
    std::optional<AnyCodable> whoami;
    // The whole sequence is recorded, so the comparison with {true} below also fails on an extra
    // or repeated change.
    std::vector<bool> authChanges;
    QObject::connect(&client, &RealtimeClient::authenticationChanged, [&](bool a) { authChanges.push_back(a); });
    auto whoSub = client.subscribe<AnyCodable>(QStringLiteral("auth:whoami"), AnyCodable::Object{})
                      .subscribe([&](AnyCodable v) { whoami = std::move(v); });
    ASSERT_TRUE(pump([&] { return whoami.has_value(); }));
    EXPECT_TRUE(whoami->isNull());
    ASSERT_TRUE(await(clock, client.login()).hasValue());
    // The value is still null until the query runs again with the new identity, so string() is
    // checked before it is dereferenced.
    ASSERT_TRUE(pump([&] { return whoami->string() && *whoami->string() == "user-1"; }));
    ASSERT_TRUE(pump([&] { return authChanges == std::vector<bool>{true}; }));
    await(clock, client.mutation(QStringLiteral("messages:send"), {{"channel", "general"}, {"body", "signed"}}));
    ASSERT_FALSE(list.back().array()->empty());
    EXPECT_EQ(*list.back().array()->back().find("author")->string(), "user-1");

    // server-side close
    const QJsonObject before = await(clock, fetchJson(network, base.resolved(QUrl(QStringLiteral("/test/stats"))), false));
    const QJsonObject closed =
        await(clock, fetchJson(network, base.resolved(QUrl(QStringLiteral("/test/close-all"))), true));
    EXPECT_GE(closed.value(QStringLiteral("closed")).toInt(), 1);
    // The mutation starts right after the close, so it has to survive the lost connection and
    // complete on the next one.
    auto afterClose = launch(client.mutation(QStringLiteral("messages:send"), {{"channel", "general"}, {"body", "after-close"}}));
    // The clock moves only once the client reports that it is reconnecting; advancing it earlier
    // could pass before the back-off timer exists. The first delay is 1 s times a jitter below
    // 1.5, so 2 s covers it.
    ASSERT_TRUE(pump([&] { return client.webSocketState() == WebSocketState::Connecting; }));
    clock.advance(2s); // past the jittered first back-off (at most 1.5 s)
    ASSERT_TRUE(pump([&] { return afterClose->done; }));
    EXPECT_FALSE(afterClose->error);
    // The message must appear under "user-1", which shows that the subscription and the identity
    // were both restored after the reconnect.
    ASSERT_TRUE(pump([&] {
        for (const auto &m : *list.back().array()) {
            if (*m.find("body")->string() == "after-close" && *m.find("author")->string() == "user-1")
                return true;
        }
        return false;
    }));
    const QJsonObject after = await(clock, fetchJson(network, base.resolved(QUrl(QStringLiteral("/test/stats"))), false));
    // The total must have grown since the baseline, so the work after the close was not done on
    // the old connection.
    EXPECT_GT(after.value(QStringLiteral("total")).toInt(), before.value(QStringLiteral("total")).toInt());
    EXPECT_EQ(*whoami->string(), "user-1");
    EXPECT_EQ(await(clock, client.action<std::string>(QStringLiteral("ai:echo"), {{"text", "again"}})), "again");
}
