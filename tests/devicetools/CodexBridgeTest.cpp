#include "DeviceToolFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>

#include <sys/stat.h>
#include <unistd.h>

using namespace zelm;
using namespace zelm::devicetools;
using namespace zelm::devicetools::testing;

namespace {

// Has the lowercase, hyphenated form the bridge insists on, and also names the files: requests/
// and replies/ each hold one .json file per ID.
const std::string requestId = "4f6d3c2a-1b2c-4d5e-8f90-a1b2c3d4e5f6";

class CodexBridgeTest : public ::testing::Test {
protected:
    CodexBridgeTest()
        : bridge(dir.path() + QStringLiteral("/NimbetCodexDesktop"), [this](const QUrl &url) {
              // Recorded before the result is returned, so a launch that openLinks makes fail
              // still shows up in links.
              links.push_back(url);
              return openLinks;
          })
    {
    }

    QString root() const { return bridge.root(); }
    void enable()
    {
        // mkpath leaves the mode to the umask, so the chmod pins it to 0755; a root open to all
        // writers (0777) is refused.
        QDir().mkpath(root());
        ::chmod(QFile::encodeName(root()).constData(), 0755);
        // Empty on purpose: the file's presence is enough to configure the receiver.
        write(QStringLiteral("enabled"), "");
    }
    void write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = root() + QLatin1Char('/') + relative;
        // Creates requests/ or replies/ when a test plants a file before the bridge has made the
        // folder.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // A failure here leaves only write(), not the calling test, which goes on with the failure
        // recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray read(const QString &relative) const
    {
        QFile f(root() + QLatin1Char('/') + relative);
        // The marker keeps an absent file apart from an empty one in a comparison.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    static int mode(const QString &path)
    {
        struct stat st {};
        // lstat reports on a link itself, not its target. The mask drops the file type, so 0100600
        // becomes 0600, and -1 can match no real mode.
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

    // Takes the ID as AnyCodable so a test can pass a number, and leaves the message key out
    // altogether when none is given.
    static AnyCodable::Object input(const AnyCodable &id, std::optional<AnyCodable> message = std::nullopt)
    {
        AnyCodable::Object in;
        in.emplace("request_id", id);
        if (message)
            in.emplace("message", *message);
        return in;
    }
    LocalToolResult send(const std::string &owner, const std::string &message, const std::string &id = requestId)
    {
        return bridge.execute("send_codex_message", input(id, AnyCodable(message)), owner);
    }
    LocalToolResult readReply(const std::string &owner, const std::string &id = requestId)
    {
        return bridge.execute("read_codex_reply", input(id), owner);
    }
    static std::string status(const LocalToolResult &r)
    {
        // Turns a failure into text, so a mismatch prints the error instead of dereferencing empty
        // data.
        if (!r.data)
            return "<failure: " + r.error.value_or("") + ">";
        return *r.data->at("status").string();
    }

    // Must stay above bridge: members are built in declaration order and bridge's initializer
    // reads dir.path().
    QTemporaryDir dir;
    std::vector<QUrl> links;
    bool openLinks = true;
    NimbetCodexBridge bridge;
};

TEST_F(CodexBridgeTest, RoundTripThroughTheFolder)
{
    enable();
    // No owner file exists yet, so a named account may use the receiver; having no account is
    // refused even then.
    EXPECT_TRUE(bridge.isAvailable(std::string("user-1")));
    EXPECT_FALSE(bridge.isAvailable(std::nullopt));

    const auto sent = send("user-1", "Fix the flaky test");
    ASSERT_TRUE(sent.success) << sent.error.value_or("");
    EXPECT_EQ(AnyCodable(*sent.data).toJson(),
              R"({"message":"Receiver opened. This does not prove Codex accepted or completed the work. Read the reply using the same request_id.","request_id":")" +
                  requestId + R"(","status":"queued"})");
    const QString requestFile = QStringLiteral("requests/") + QString::fromStdString(requestId) + QStringLiteral(".json");
    // Compared byte for byte, so the key order request_id, owner, message and the lack of spaces
    // are part of what is checked.
    EXPECT_EQ(read(requestFile), QByteArray(R"({"request_id":")") + requestId.c_str() +
                                     R"(","owner":"user-1","message":"Fix the flaky test"})");
    EXPECT_EQ(mode(root() + QLatin1Char('/') + requestFile), 0600);
    EXPECT_EQ(mode(root() + QStringLiteral("/requests")), 0700);
    EXPECT_EQ(read(QStringLiteral("owner")), "user-1");
    EXPECT_EQ(mode(root() + QStringLiteral("/owner")), 0600);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].toString(QUrl::RemoveQuery),
              QStringLiteral("codex://plugins/nimbet-desktop@nimbet-local-desktop/app/open_panel"));
    // Decoded first, so the check does not depend on how the ? and = inside the path value were
    // escaped.
    EXPECT_EQ(QUrlQuery(links[0]).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded),
              QStringLiteral("/deliver?request=") + QString::fromStdString(requestId));
    // No temporary files are left behind.
    EXPECT_EQ(QDir(root() + QStringLiteral("/requests")).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The request exists but its reply does not, which is a successful read with this status, not
    // an error.
    EXPECT_EQ(status(readReply("user-1")), "pending_or_unknown");
    write(QStringLiteral("replies/") + QString::fromStdString(requestId) + QStringLiteral(".json"),
          QByteArray(R"({"request_id":")") + requestId.c_str() + R"(","owner":"user-1","text":"Done: 3 files","x":1})");
    const auto reply = readReply("user-1");
    EXPECT_EQ(status(reply), "replied");
    EXPECT_EQ(*reply.data->at("text").string(), "Done: 3 files");

    // The same send again writes nothing new and opens the receiver again.
    EXPECT_EQ(status(send("user-1", "Fix the flaky test")), "queued");
    EXPECT_EQ(links.size(), 2u);
    // An ID stays tied to its first message; only an identical send counts as a retry.
    EXPECT_EQ(send("user-1", "Something else").error, "Request ID already belongs to different work.");
}

TEST_F(CodexBridgeTest, AnotherAccountsHandoffsAreRefused)
{
    enable();
    ASSERT_TRUE(send("user-1", "work").success);
    EXPECT_FALSE(bridge.isAvailable(std::string("user-2")));
    const std::string different = "This Codex receiver belongs to a different Zelm account. Configure a separate "
                                  "receiver before switching accounts.";
    // The ID and message equal user-1's, so the owner file alone causes the refusal.
    EXPECT_EQ(send("user-2", "work").error, different);
    EXPECT_EQ(readReply("user-2").error, different);

    // A request written for another owner (the receiver changed hands).
    write(QStringLiteral("requests/") + QString::fromStdString(requestId) + QStringLiteral(".json"),
          QByteArray(R"({"request_id":")") + requestId.c_str() + R"(","owner":"user-2","message":"m"})");
    // The owner file still says user-1 here, so this shows that the owner inside the request is
    // checked as well.
    EXPECT_EQ(readReply("user-1").error, "Request is unavailable for this account.");
    // Makes the request match again, leaving the reply's foreign request_id as the only mismatch;
    // its owner is right.
    write(QStringLiteral("requests/") + QString::fromStdString(requestId) + QStringLiteral(".json"),
          QByteArray(R"({"request_id":")") + requestId.c_str() + R"(","owner":"user-1","message":"m"})");
    write(QStringLiteral("replies/") + QString::fromStdString(requestId) + QStringLiteral(".json"),
          R"({"request_id":"00000000-0000-0000-0000-000000000000","owner":"user-1","text":"t"})");
    EXPECT_EQ(readReply("user-1").error, "Reply ownership mismatch.");

    // An owner file ending in a line break never matches.
    write(QStringLiteral("owner"), "user-1\n");
    EXPECT_EQ(send("user-1", "work").error, different);
    EXPECT_FALSE(bridge.isAvailable(std::string("user-1")));
}

TEST_F(CodexBridgeTest, InputChecksInOrder)
{
    // The ID is malformed and the message missing, yet the missing configuration is reported, so
    // that check comes first.
    EXPECT_EQ(bridge.execute("send_codex_message", input(AnyCodable("bad")), "u").error,
              "Nimbet Codex receiver is not configured on this computer.");
    EXPECT_FALSE(bridge.isAvailable(std::string("u")));
    enable();
    for (const char *id : {"4F6D3C2A-1B2C-4D5E-8F90-A1B2C3D4E5F6", "{4f6d3c2a-1b2c-4d5e-8f90-a1b2c3d4e5f6}",
                           "4f6d3c2a1b2c4d5e8f90a1b2c3d4e5f6", ""})
        EXPECT_EQ(send("u", "m", id).error, "request_id must be a lowercase UUID.") << id;
    EXPECT_EQ(bridge.execute("read_codex_reply", input(AnyCodable(std::int64_t(4))), "u").error,
              "request_id must be a lowercase UUID.");

    const std::string tooLong = "message must contain 1\u201332000 characters.";
    std::string accented;
    // Each é is one character but two UTF-8 bytes: 32000 of them take 64000 bytes and still pass,
    // so the limit counts characters.
    for (int i = 0; i < 32000; ++i)
        accented += "\u00e9";
    EXPECT_TRUE(send("u", accented).success);
    // One more makes 32001. The new ID keeps the error for a reused ID out of the picture.
    EXPECT_EQ(send("u", accented + "x", "11111111-1111-4111-8111-111111111111").error, tooLong);
    EXPECT_EQ(send("u", "", "11111111-1111-4111-8111-111111111111").error, tooLong);
    // This ID already belongs to the accented message, so the message check must run before the
    // comparison with the stored request.
    EXPECT_EQ(bridge.execute("send_codex_message", input(AnyCodable(requestId), AnyCodable(std::int64_t(3))), "u").error,
              tooLong);

    EXPECT_EQ(bridge.execute("other_tool", input(AnyCodable(requestId)), "u").error, "Unknown Codex tool.");
    // Without an owner the same call reports the missing owner, so that check precedes the one on
    // the tool name.
    QFile::remove(root() + QStringLiteral("/owner"));
    EXPECT_EQ(bridge.execute("other_tool", input(AnyCodable(requestId)), "u").error,
              "No Zelm account has configured this receiver yet.");
    EXPECT_EQ(readReply("u").error, "No Zelm account has configured this receiver yet.");
}

TEST_F(CodexBridgeTest, ReadingANeverSentRequestFailsWithTheFileError)
{
    enable();
    // Written by hand because no send has run; without it the read would stop at the missing owner
    // and never reach the request file.
    write(QStringLiteral("owner"), "u");
    const auto r = readReply("u");
    ASSERT_TRUE(r.error);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r.error->rfind("Local Codex handoff failed: ", 0), 0u) << *r.error;
    EXPECT_NE(r.error->find("no such file"), std::string::npos) << *r.error;
}

TEST_F(CodexBridgeTest, OnlyPrivateFoldersAndRegularFilesAreUsed)
{
    enable();
    ASSERT_TRUE(send("u", "work").success);
    const QString replies = root() + QStringLiteral("/replies");
    QDir().mkpath(replies);
    const QString replyPath = replies + QLatin1Char('/') + QString::fromStdString(requestId) + QStringLiteral(".json");
    const QString outside = dir.path() + QStringLiteral("/elsewhere.json");
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // ID and owner match the request, so this would be a valid reply in a regular file; the
    // refusals below come from where and how it is placed.
    f.write(QByteArray(R"({"request_id":")") + requestId.c_str() + R"(","owner":"u","text":"planted"})");
    f.close();

    // A link to a file outside the folder is not followed.
    ASSERT_TRUE(QFile::link(outside, replyPath));
    auto r = readReply("u");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error->rfind("Local Codex handoff failed: ", 0), 0u);
    QFile::remove(replyPath);

    // Nor is a folder or a pipe in its place.
    ASSERT_TRUE(QDir().mkpath(replyPath));
    EXPECT_FALSE(readReply("u").success);
    QDir(replyPath).removeRecursively();
    // Opening a pipe for reading normally blocks until a writer appears, and there is none here,
    // so a plain blocking open would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(replyPath).constData(), 0600), 0);
    EXPECT_FALSE(readReply("u").success);
    QFile::remove(replyPath);

    // A replies folder others may write to is not trusted.
    ::chmod(QFile::encodeName(replies).constData(), 0777);
    ASSERT_TRUE(QFile::copy(outside, replyPath));
    EXPECT_FALSE(readReply("u").success);
    ::chmod(QFile::encodeName(replies).constData(), 0700);
    // The same file is accepted once the folder is 0700, which pins the refusal above on the
    // folder's mode.
    EXPECT_EQ(status(readReply("u")), "replied");

    // Nor a hand-off folder anyone may write to.
    ::chmod(QFile::encodeName(root()).constData(), 0777);
    // A repeat of the earlier send, which would count as a valid retry if the root's mode were not
    // refused.
    r = send("u", "work");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error->rfind("Local Codex handoff failed: ", 0), 0u);
    ::chmod(QFile::encodeName(root()).constData(), 0755);
}

TEST_F(CodexBridgeTest, AFailedLaunchKeepsTheRequestForARetry)
{
    enable();
    openLinks = false;
    EXPECT_EQ(send("u", "work").error,
              "Request saved, but Codex could not be opened. Retry with the same request_id; do not create a new ID.");
    openLinks = true;
    // Succeeds with the same ID and message because the failed launch left a matching request
    // behind.
    EXPECT_TRUE(send("u", "work").success);
}

class HandoffServiceTest : public DeviceToolFixture {};

TEST_F(HandoffServiceTest, ASendRequestIsHandedOverForTheSignedInAccount)
{
    QDir().mkpath(codex->root());
    QFile enabled(codex->root() + QStringLiteral("/enabled"));
    ASSERT_TRUE(enabled.open(QIODevice::WriteOnly));
    enabled.close();
    makeService();
    startAndRegister();
    // Carries no owner: the account has to come from the service's session, whose subject the
    // fixture sets to user-1.
    AnyCodable::Object in;
    in.emplace("request_id", requestId);
    in.emplace("message", "Rename the module");
    standIn.queue("req-h", "send_codex_message", in);
    // The result comes back through the backend's submitResult, so events are pumped until it
    // arrives.
    ASSERT_TRUE(waitFor([&] { return standIn.submissions.size() == 1; }));
    const auto &s = standIn.submissions[0];
    EXPECT_TRUE(s.success) << s.error.value_or("");
    EXPECT_EQ(*s.result->find("status")->string(), "queued");
    QFile owner(codex->root() + QStringLiteral("/owner"));
    ASSERT_TRUE(owner.open(QIODevice::ReadOnly));
    EXPECT_EQ(owner.readAll(), "user-1");
    EXPECT_EQ(openedLinks.size(), 1u);
}

} // namespace
