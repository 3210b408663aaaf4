// The app's own start-up step for crash reports: from then on a request of
// the shared HTTP client that a server fails is kept as a report, and one to
// our own analytics is not.
#include "ScriptedHttpServer.h"
#include "Wait.h"

#include "app/AppRoot.h"
#include "core/ServiceRoot.h"
#include "platform/HttpClient.h"
#include "telemetry/crash/CrashHandler.h"
#include "telemetry/crash/CrashStorage.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace zelm {
namespace {

TEST(CrashReportsWiring, TheStartedAppReportsServerFailuresOfItsRequestsButNotOfItsAnalytics)
{
    ServiceRoot root;
    const QDir reports(telemetry::crashReportsDirectory());
    // The last step deletes this folder with everything in it, so the test stops here unless the
    // path begins with the home path.
    ASSERT_TRUE(reports.path().startsWith(QDir::homePath()));
    AppRoot::liveStartup().startCrashReporter();
    // The handler is taken down again at once; the report expected below has to come from the HTTP
    // client's failure handling without it.
    telemetry::uninstallCrashHandler();

    test::ScriptedHttpServer server;
    // Every request gets the same 502, so the path alone decides which one is reported.
    server.setHandler([](const QByteArray &) { return test::ScriptedHttpServer::Answer::with(502, "bad gateway"); });
    platform::HttpClient &http = platform::HttpClient::shared();
    for (const QString &path : {QStringLiteral("/native/analytics"), QStringLiteral("/v1/sessions?key=SECRET")}) {
        platform::HttpRequest request;
        request.method = "POST";
        request.url = server.url(path);
        request.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/json"));
        http.post(std::move(request));
    }
    // The server's count shows only that both requests arrived. Waiting for pendingCount() to
    // reach zero as well lets the client deal with the answers before the folder is listed.
    ASSERT_TRUE(test::pumpUntil([&] { return server.requests() == 2 && http.pendingCount() == 0; }));

    // The folder is not emptied beforehand, so a count of one relies on no earlier event report
    // lying there.
    const QStringList kept = reports.entryList({QStringLiteral("zelm-event-*.json")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << kept.join(u',').toStdString();
    QFile file(reports.filePath(kept.front()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QJsonObject report = QJsonDocument::fromJson(bytes).object();
    // The query is cut off before the report is stored: /v1/sessions?key=SECRET is kept as
    // /v1/sessions. The search through the raw bytes below covers the other fields too.
    EXPECT_EQ(report.value(QStringLiteral("request")).toObject().value(QStringLiteral("url")).toString(),
              server.url(QStringLiteral("/v1/sessions")).toString());
    EXPECT_EQ(report.value(QStringLiteral("message")).toString(), QStringLiteral("HTTP Client Error with status code: 502"));
    EXPECT_FALSE(bytes.contains("SECRET"));
    file.close();
    QDir(reports).removeRecursively();
}

} // namespace
} // namespace zelm
