// Approval notifications in the running app, end to end: the real binary's
// sources on an X server (the stage of AppEndToEndTest), signed in through
// the browser against the stand-in service, with python-dbusmock's
// notification server on the session bus the app gets (the private
// keyring's bus). An approval that appears after the first list reaches the
// desktop as a notification with the approval's actions; the server's
// "Approve" decides it once on the service; signing out withdraws what is
// still shown. The launcher entry's badge follows the pending count. A
// picture of the screen once the notification is up goes to the end-to-end
// shots folder.
#include "EndToEndFixture.h"
#include "NotificationServer.h"
#include "StandInBackend.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace zelm;
using zelm::e2e::pumpUntil;
using zelm::e2e::xdotool;

namespace {

using namespace std::chrono_literals;

const QString approveAction = QStringLiteral("APPROVE_ACTION");
const QString rejectAction = QStringLiteral("REJECT_ACTION");
const QString openThreadAction = QStringLiteral("OPEN_THREAD_ACTION");

// A pending approval as the service lists it.
AnyCodable approval(const char *id, const char *subject)
{
    return AnyCodable(AnyCodable::Object{
        {"_id", std::string(id)},
        {"action", std::string("send_email")},
        {"agentName", std::string("Nova")},
        {"sessionId", std::string("session-") + id},
        {"sessionTitle", std::string("Quarterly report")},
        {"target", AnyCodable::Object{{"to", std::string("Ann")}, {"subject", std::string(subject)}}},
    });
}

// A string field of an object, empty when absent.
QString stringAt(const AnyCodable &object, const char *key)
{
    const AnyCodable *value = object.find(key);
    return value && value->string() ? QString::fromStdString(*value->string()) : QString();
}

QString idOf(const AnyCodable &args) { return stringAt(args, "approvalId"); }

qsizetype occurrences(const QString &log, const QString &text) { return log.count(text); }

// The launcher-entry badge updates on the bus, as a dock hears them: the
// count, or none when hidden.
class LauncherBadgeListener : public QObject {
    Q_OBJECT
public:
    explicit LauncherBadgeListener(QDBusConnection bus) : m_bus(std::move(bus))
    {
        m_bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                      QStringLiteral("Update"), this, SLOT(update(QDBusMessage)));
    }

    std::vector<std::optional<qint64>> counts;

    bool shows(std::optional<qint64> count) const { return !counts.empty() && counts.back() == count; }

private Q_SLOTS:
    void update(const QDBusMessage &message)
    {
        const QVariantMap properties = qdbus_cast<QVariantMap>(message.arguments().value(1));
        if (properties.value(QStringLiteral("count-visible")).toBool())
            counts.push_back(properties.value(QStringLiteral("count")).toLongLong());
        else
            counts.push_back(std::nullopt);
    }

private:
    QDBusConnection m_bus;
};

class AppNotificationsEndToEnd : public e2e::AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppFixture::SetUp());
        // The notification server shares the keyring's bus: the app has one
        // session bus.
        QString error;
        ASSERT_TRUE(server.useBus(keyring.busAddress(), error)) << error.toStdString();
        ASSERT_TRUE(server.startServer(QStringLiteral("actions body"))) << "python3-dbusmock: run scripts/setup";
        serveApprovals();
        ASSERT_TRUE(home->skipDesktopSetup());
    }

    // The approval functions of the service: the pending list and its
    // count, the eligibility check (always yes), and the decisions, which
    // take the approval off the list as the service does. The stage's user
    // has no shared inbox (no "notification_visibility" feature), so the
    // inbox functions are never asked.
    void serveApprovals()
    {
        standin::StandInBackend &backend = stage->backend();
        backend.addQuery(QStringLiteral("approvals/queries:getPendingApprovalsCount"), [this](const standin::Call &) {
            return AnyCodable(std::int64_t(pending.size()));
        });
        backend.addQuery(QStringLiteral("approvals/queries:getPendingApprovals"), [this](const standin::Call &) {
            return AnyCodable(AnyCodable::Array(pending.begin(), pending.end()));
        });
        backend.addAction(QStringLiteral("notifications/localApproval:shouldDeliver"),
                          [this](const standin::Call &call) {
                              eligibilityAsked.push_back(idOf(call.args));
                              return AnyCodable(true);
                          });
        for (const char *path : {"approvals/mutations:approveAction", "approvals/mutations:rejectAction"}) {
            backend.addMutation(QString::fromLatin1(path), [this, path](const standin::Call &call) {
                decisions.push_back({QString::fromLatin1(path), call.args});
                const QString id = idOf(call.args);
                pending.erase(std::remove_if(pending.begin(), pending.end(),
                                             [&](const AnyCodable &row) { return stringAt(row, "_id") == id; }),
                              pending.end());
                return AnyCodable();
            });
        }
    }

    // A new approval on the service: every live query runs again.
    void addApproval(const char *id, const char *subject)
    {
        pending.push_back(approval(id, subject));
        stage->backend().invalidate();
    }

    std::vector<QString> decisionsOn(const QString &path) const
    {
        std::vector<QString> ids;
        for (const Decision &decision : decisions)
            if (decision.path == path)
                ids.push_back(idOf(decision.args));
        return ids;
    }

    bool closed(uint id)
    {
        const std::vector<uint> ids = server.closeCalls();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }

    struct Decision {
        QString path;
        AnyCodable args;
    };

    test::NotificationServer server;
    std::vector<AnyCodable> pending;
    std::vector<QString> eligibilityAsked;
    std::vector<Decision> decisions;
};


TEST_F(AppNotificationsEndToEnd, ANewApprovalIsNotifiedApprovedFromTheNotificationOnceAndWithdrawnAtSignOut)
{
    // Pending before the app starts: the first list marks it as seen.
    pending.push_back(approval("a0", "Breakfast"));
    LauncherBadgeListener badge(server.connect());
    e2e::AppRun app = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));

    // The signed-in page is up (as the user sees the app when an approval
    // comes).
    ASSERT_NO_FATAL_FAILURE(waitForThePage(app));

    // The first list only marks what is there as seen.
    const QString firstList = QStringLiteral("Approval list received 1 approvals");
    ASSERT_TRUE(app.waitFor(firstList, 60000)) << app.report();
    EXPECT_TRUE(server.notifyCalls().empty());
    // The badge counts what is pending, seen or not.
    EXPECT_TRUE(pumpUntil([&] { return badge.shows(1); }, 30s))
        << app.report();

    // A new approval: the service is asked whether to deliver it (and not
    // the one already seen), and the desktop shows it with the approval's
    // actions.
    const QString shown = QStringLiteral("Notification shown (kind approval");
    addApproval("a1", "Lunch");
    ASSERT_TRUE(app.waitFor(shown, 60000)) << app.report();
    std::vector<test::NotifyCall> notified = server.notifyCalls();
    ASSERT_EQ(notified.size(), 1u) << app.report();
    EXPECT_EQ(eligibilityAsked, std::vector<QString>{QStringLiteral("a1")});
    const test::NotifyCall &first = notified.front();
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.summary, QStringLiteral("Nova needs approval"));
    EXPECT_EQ(first.body, QStringLiteral("Quarterly report\nsend email to Ann \u2014 Lunch"));
    const qsizetype approve = first.actions.indexOf(approveAction);
    ASSERT_GE(approve, 0) << first.actions.join(u',').toStdString();
    EXPECT_EQ(first.actions.value(approve + 1), QStringLiteral("Approve"));
    EXPECT_TRUE(first.actions.contains(rejectAction)) << first.actions.join(u',').toStdString();
    EXPECT_TRUE(first.actions.contains(openThreadAction)) << first.actions.join(u',').toStdString();
    // The server numbers its notifications from 1.
    const uint firstId = 1;

    EXPECT_FALSE(shot(QStringLiteral("approval-notified")).isNull());

    // "Approve" on the notification: the service hears it once, and the
    // decided notification goes.
    server.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                      {QVariant::fromValue(firstId), approveAction});
    ASSERT_TRUE(pumpUntil([&] { return !decisions.empty(); }, 30s)) << app.report();
    EXPECT_EQ(decisionsOn(QStringLiteral("approvals/mutations:approveAction")),
              std::vector<QString>{QStringLiteral("a1")});
    ASSERT_TRUE(pumpUntil([&] { return closed(firstId); }, 30s)) << app.report();
    EXPECT_NE(std::find(badge.counts.begin(), badge.counts.end(), std::optional<qint64>(2)), badge.counts.end())
        << "two pending while the notification was up";
    EXPECT_TRUE(pumpUntil([&] { return badge.shows(1); }, 30s)) << "the decided approval leaves the count";

    // A later approval makes a full round trip (list, eligibility, Notify):
    // no second decision came in the meantime.
    addApproval("a2", "Dinner");
    ASSERT_TRUE(app.waitFor(shown, 60000, 2)) << app.report();
    ASSERT_EQ(occurrences(app.log, shown), 2) << app.report();
    notified = server.notifyCalls();
    ASSERT_EQ(notified.size(), 2u);
    EXPECT_EQ(notified[1].body, QStringLiteral("Quarterly report\nsend email to Ann \u2014 Dinner"));
    const uint secondId = 2;
    EXPECT_EQ(decisions.size(), 1u) << "one press, one decision";
    EXPECT_EQ(eligibilityAsked, (std::vector<QString>{QStringLiteral("a1"), QStringLiteral("a2")}));

    // Signing out from the window's File menu (its shortcut) withdraws the
    // notification still shown.
    ASSERT_TRUE(e2e::activateWindow(display(), QStringLiteral("Zelm"), 30000)) << app.report();
    const QString signIn = QStringLiteral("main window shows signIn");
    app.read();
    const qsizetype signInScreens = occurrences(app.log, signIn);
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("ctrl+shift+o")}));
    ASSERT_TRUE(app.waitFor(signIn, 60000, signInScreens + 1)) << app.report();
    ASSERT_TRUE(pumpUntil([&] { return closed(secondId); }, 30s)) << app.report();
    EXPECT_TRUE(pumpUntil([&] { return badge.shows(std::nullopt); }, 30s)) << "signed out: no badge";
    EXPECT_EQ(decisions.size(), 1u);
    EXPECT_EQ(server.notifyCalls().size(), 2u) << "the approval seen at the first list was never shown";

    quitCleanly(app);
}

#include "AppNotificationsEndToEndTest.moc"

#include <chrono>

} // namespace
