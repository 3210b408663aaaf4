#pragma once

// The device-tool service over real parts: the stand-in backend on
// 127.0.0.1 with the device-tool functions, a real realtime client signed in
// through the real sign-in operations, real readers over a chat.db built in a
// private home folder, a private user-defaults file and a hand-off folder.
// Time is virtual.

#include "DeviceToolStandIn.h"
#include "DeviceToolTestSession.h"
#include "MessagesFixture.h"
#include "StandInBackend.h"

#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "core/Worker.h"
#include "VirtualScheduler.h"
#include "devicetools/DeviceToolEnvironment.h"
#include "devicetools/DeviceToolService.h"
#include "devicetools/NimbetCodexBridge.h"
#include "platform/HttpClient.h"
#include "readers/ReaderLocations.h"
#include "readers/contacts/ContactResolver.h"
#include "readers/contacts/ContactStore.h"
#include "readers/contacts/ContactsService.h"
#include "readers/contacts/ContactsToolExecutor.h"
#include "readers/messages/IMessageService.h"
#include "readers/messages/IMessageToolExecutor.h"

#include "../backend/realtime/RealtimeTestSupport.h"
#include "Wait.h"
#include "backend/realtime/Subscription.h"
#include "backend/realtime/WebSocketState.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zelm::devicetools::testing {

using zelm::realtime::testing::pumpUntil;

class EmptyContactStore final : public ContactStore {
public:
    AuthorizationStatus authorizationStatus() const override { return AuthorizationStatus::authorized; }
    QCoro::Task<bool> requestAccess() override { co_return true; }
    std::vector<Contact> unifiedContactsMatchingName(const QString &) const override { return {}; }
    std::vector<Contact> unifiedContactsMatchingPhoneNumber(const QString &) const override { return {}; }
    std::vector<Contact> unifiedContactsMatchingEmailAddress(const QString &) const override { return {}; }
    void enumerateContacts(const std::function<void(const Contact &)> &) const override {}
};

class FakePermissions final : public NativePermissions {
public:
    PermissionStatus fullDiskAccess = PermissionStatus::granted;
    PermissionStatus contacts = PermissionStatus::granted;
    PermissionStatus checkFullDiskAccess() const override { return fullDiskAccess; }
    PermissionStatus checkContacts() const override { return contacts; }
};

class FakeNetworkPath final : public NetworkPathSource {
public:
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void report(bool satisfied) { Q_EMIT pathChanged(satisfied); }
    int starts = 0;
    int stops = 0;
};

// The real reader fronts over the test's home folder.
class FixtureReaders final : public ToolReaders {
public:
    explicit FixtureReaders(const QString &home)
        : m_home(home)
        , m_resolver(ReaderLocations::underHome(home), &m_store)
        , m_messages(ReaderLocations::underHome(home), m_resolver)
        , m_messagesExecutor(m_messages)
        , m_contacts(m_store)
        , m_contactsExecutor(m_contacts)
    {
    }
    QCoro::Task<QByteArray> runMessagesTool(QString toolName, QByteArray parameters) override
    {
        ++messagesRuns;
        return answerThenRun(m_messagesExecutor.execute(std::move(toolName), std::move(parameters)),
                             afterMessagesTool);
    }
    QString messagesAttachmentsFolder() const override
    {
        return ReaderLocations::underHome(m_home).messagesAttachments;
    }
    QCoro::Task<QByteArray> runContactsTool(QString toolName, QByteArray parameters) override
    {
        ++contactsRuns;
        return m_contactsExecutor.execute(std::move(toolName), std::move(parameters));
    }
    IMessageToolExecutor &messagesExecutor() { return m_messagesExecutor; }
    int messagesRuns = 0;
    int contactsRuns = 0;
    // Runs once a Messages tool has answered, before the service reads the
    // answer (a file changed between the listing and its upload).
    std::function<void()> afterMessagesTool;

private:
    static QCoro::Task<QByteArray> answerThenRun(QCoro::Task<QByteArray> answer, std::function<void()> then)
    {
        QByteArray bytes = co_await std::move(answer);
        if (then)
            then();
        co_return bytes;
    }

    QString m_home;
    EmptyContactStore m_store;
    ContactResolver m_resolver;
    IMessageService m_messages;
    IMessageToolExecutor m_messagesExecutor;
    ContactsService m_contacts;
    ContactsToolExecutor m_contactsExecutor;
};

struct AppLogRecord {
    QString message;
    DeviceToolService::LogLevel level;
    DeviceToolService::Metadata metadata;
};

class DeviceToolFixture : public ::testing::Test {
protected:
    DeviceToolFixture()
    {
        EXPECT_TRUE(backend.listen());
        backend.addQuery(QString::fromLatin1(barrierQuery), [](const standin::Call &) { return AnyCodable(); });
        backend.addRoute("GET", settledPath, [](const standin::HttpRequest &) {
            return standin::StandInHttpReply::json(200, "{}");
        });
        // Virtual minutes pass in real milliseconds: the server must speak
        // often enough that the client never finds it silent.
        backend.setProtocolPingInterval(15);
        defaults = std::make_unique<UserDefaults>(home.path() + QStringLiteral("/defaults.json"));
        codex = std::make_unique<NimbetCodexBridge>(home.path() + QStringLiteral("/codex"), [this](const QUrl &url) {
            openedLinks.push_back(url);
            return openLinks;
        });
        readers = std::make_unique<FixtureReaders>(home.path());
        Logger::setSink([this](Logger::Level level, const char *category, const QString &message) {
            if (QLatin1String(category) == QLatin1String("device-tools")) {
                std::lock_guard lock(m_logLock);
                systemLogs.push_back({level, message});
            }
        });
    }

    ~DeviceToolFixture() override
    {
        service.reset();
        clock.runDue();
        settle();
        clock.runDue();
        // Requests still in flight end now, while the clock they time out on
        // is alive.
        presenceHttp.reset();
        uploadHttp.reset();
        settleTraffic();
        clock.runDue();
        sessions.clear();
        clock.runDue();
        settleTraffic();
        Logger::setSink({});
    }

    DeviceToolService::Dependencies dependencies()
    {
        DeviceToolService::Dependencies deps;
        deps.scheduler = &clock;
        deps.defaults = defaults.get();
        deps.notifications = &notifications;
        deps.makeSession = [this]() -> std::shared_ptr<DeviceToolSession> {
            auto session = std::make_shared<TestDeviceToolSession>(backend.deploymentUrl(), clock, subject);
            if (prepareSession)
                prepareSession(*session);
            sessions.push_back(session);
            return session;
        };
        deps.readers = readers.get();
        deps.permissions = &permissions;
        deps.codex = codex.get();
        deps.systemEvents = &systemEvents;
        deps.networkPath = &network;
        deps.uploadHttp = uploadHttp.get();
        deps.presenceBaseUrl = backend.deploymentUrl();
        deps.presenceHttp = presenceHttp.get();
        deps.deviceId = QStringLiteral("device-1");
        deps.appVersion = QStringLiteral("1.4.0");
        deps.appLog = [this](const QString &message, DeviceToolService::LogLevel level,
                             const DeviceToolService::Metadata &metadata) {
            appLogs.push_back({message, level, metadata});
        };
        return deps;
    }

    DeviceToolService &makeService()
    {
        service = std::make_unique<DeviceToolService>(dependencies());
        return *service;
    }

    TestDeviceToolSession *currentSession() const
    {
        return service ? static_cast<TestDeviceToolSession *>(service->session()) : nullptr;
    }

    // Runs what is queued and waits, time standing still, until nothing is
    // on its way: the HTTP clients have their answers (or only requests the
    // server holds), every connected session has the answers to what it
    // sent, the worker pool is idle, and what that started has run. Then a
    // round trip over the current session's socket shows the server has
    // handled all it was sent, and what it pushed back has run.
    void settle()
    {
        settleTraffic();
        TestDeviceToolSession *session = currentSession();
        if (!session || session->webSocketState() != realtime::WebSocketState::Connected)
            return;
        bool answered = false;
        const AnyCodable::Object args{{"n", AnyCodable(std::int64_t(++m_roundTrips))}};
        realtime::Subscription barrier = session->realtimeClient().subscribeValues(
            QString::fromLatin1(barrierQuery), args,
            [&](const AnyCodable &) {
                answered = true;
                return false;
            },
            [&](const realtime::ClientError &) { answered = true; });
        // A socket that goes meanwhile answers nothing: its sends wait for a
        // reconnection on the clock.
        EXPECT_TRUE(pumpUntil(clock, [&] {
            return answered || session != currentSession() ||
                   session->webSocketState() != realtime::WebSocketState::Connected;
        })) << "no answer over the session's socket";
        settleTraffic();
    }
    void settleTraffic()
    {
        for (;;) {
            zelm::test::drainQueued(&clock);
            if (!nothingOnItsWay()) {
                if (!pumpUntil(clock, [&] { return nothingOnItsWay(); })) {
                    ADD_FAILURE() << "traffic still on its way";
                    return;
                }
                continue;
            }
            if (backend.hangingRequestCount() == 0)
                return;
            // A request a client has just given up still counts as held
            // until the server sees its connection close, which the client's
            // network thread does before it sends anything later: a round
            // trip through that thread lets the close arrive first.
            for (platform::HttpClient *client : {uploadHttp.get(), presenceHttp.get()}) {
                if (!client)
                    continue;
                platform::HttpRequest request;
                request.url = platform::HttpClient::withPath(backend.deploymentUrl(), QString::fromLatin1(settledPath));
                auto answer = realtime::testing::launch(client->send(std::move(request)));
                if (!pumpUntil(clock, [&] { return answer->done; })) {
                    ADD_FAILURE() << "no answer to a round trip over HTTP";
                    return;
                }
            }
            zelm::test::drainQueued(&clock);
            if (nothingOnItsWay())
                return;
        }
    }
    bool nothingOnItsWay() const
    {
        const std::size_t held = std::size_t(backend.hangingRequestCount());
        if ((uploadHttp ? uploadHttp->pendingCount() : 0) + (presenceHttp ? presenceHttp->pendingCount() : 0) > held)
            return false;
        if (workerPool().activeThreadCount() > 0)
            return false;
        for (const auto &session : sessions) {
            const auto &client = session->realtimeClient();
            if (client.webSocketState() == realtime::WebSocketState::Connected && client.pendingRequestCount() > 0)
                return false;
        }
        return true;
    }
    // The cap only bounds a failing run: a loaded sanitizer build took over 8 s.
    bool waitFor(const std::function<bool()> &done, int ms = 30000) { return pumpUntil(clock, done, std::chrono::milliseconds(ms)); }
    // Moves virtual time in short steps, each once the traffic of the one
    // before has settled, so loopback requests are not timed out.
    // The round trip of each step is also the server speaking, so the
    // client never finds it silent over virtual minutes.
    void advance(Duration by, Duration step = std::chrono::milliseconds(500))
    {
        settle();
        while (by > step) {
            clock.advance(step);
            settle();
            by -= step;
        }
        clock.advance(by);
        settle();
    }

    // Everything logged so far, for a failing test's output.
    std::string dumpLogs()
    {
        std::string out;
        for (const auto &r : appLogs) {
            out += "app: " + r.message.toStdString();
            for (auto it = r.metadata.begin(); it != r.metadata.end(); ++it)
                out += " " + it.key().toStdString() + "=" + it.value().toStdString();
            out += "\n";
        }
        std::lock_guard lock(m_logLock);
        for (const auto &r : systemLogs)
            out += "sys: " + r.second.toStdString() + "\n";
        return out;
    }

    int countLogs(const QString &message) const
    {
        int n = 0;
        for (const auto &r : appLogs)
            n += r.message == message ? 1 : 0;
        return n;
    }
    std::vector<QString> logsStartingWith(const QString &prefix) const
    {
        std::vector<QString> out;
        for (const auto &r : appLogs)
            if (r.message.startsWith(prefix))
                out.push_back(r.message);
        return out;
    }
    int countSystemLogs(const QString &message)
    {
        std::lock_guard lock(m_logLock);
        int n = 0;
        for (const auto &r : systemLogs)
            n += r.second == message ? 1 : 0;
        return n;
    }
    std::optional<std::int64_t> storedSequence() const
    {
        return defaults->integerValue(QString::fromLatin1(DeviceToolService::sequenceKey));
    }

    // Starts and waits for the first accepted beat.
    void startAndRegister()
    {
        service->start();
        ASSERT_TRUE(waitFor([&] { return service->hasConfirmedRegistration(); }));
    }

    QTemporaryDir home;
    VirtualScheduler clock;
    standin::StandInBackend backend;
    DeviceToolStandIn standIn{backend};
    std::unique_ptr<UserDefaults> defaults;
    NotificationCenter notifications;
    FakePermissions permissions;
    SystemEventSource systemEvents;
    FakeNetworkPath network;
    std::unique_ptr<platform::HttpClient> uploadHttp = std::make_unique<platform::HttpClient>(clock);
    std::unique_ptr<platform::HttpClient> presenceHttp = std::make_unique<platform::HttpClient>(clock);
    std::unique_ptr<NimbetCodexBridge> codex;
    std::vector<QUrl> openedLinks;
    bool openLinks = true;
    std::unique_ptr<FixtureReaders> readers;
    QString subject = QStringLiteral("user-1");
    std::function<void(TestDeviceToolSession &)> prepareSession;
    std::vector<std::shared_ptr<TestDeviceToolSession>> sessions;
    std::vector<AppLogRecord> appLogs;
    std::vector<std::pair<Logger::Level, QString>> systemLogs;
    std::unique_ptr<DeviceToolService> service;
    static constexpr const char *barrierQuery = "deviceToolsTest:barrier";
    static constexpr const char *settledPath = "/device-tools-test/settled";

private:
    std::mutex m_logLock;
    int m_roundTrips = 0;
};

} // namespace zelm::devicetools::testing
