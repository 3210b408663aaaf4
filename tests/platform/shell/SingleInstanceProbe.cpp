// A second (or first) launch of the application, reduced to its single-
// instance step: `zelm_single_instance_probe <socket> [arguments...]`.
// Forwarded: prints "forwarded", exits 0. Primary: prints "primary", then
// the first request it receives as one JSON line, and exits 0.
#include "platform/shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    const QString name = arguments.takeFirst();
    zelm::SingleInstance instance(name);
    const auto request = zelm::OpenRequest::fromArguments(arguments, QDir::currentPath());
    switch (instance.claim(request)) {
    case zelm::SingleInstance::Outcome::forwarded:
        std::printf("forwarded\n");
        return 0;
    case zelm::SingleInstance::Outcome::failed:
        return 3;
    case zelm::SingleInstance::Outcome::primary:
        break;
    }
    std::printf("primary\n");
    std::fflush(stdout);
    QObject::connect(&instance, &zelm::SingleInstance::openRequested, &app, [&](const zelm::OpenRequest &got) {
        QJsonArray urls;
        for (const QUrl &url : got.urls)
            urls.append(url.toString());
        QJsonArray files;
        for (const QString &file : got.files)
            files.append(file);
        const QByteArray line =
            QJsonDocument(QJsonObject{{QStringLiteral("urls"), urls}, {QStringLiteral("files"), files}})
                .toJson(QJsonDocument::Compact);
        std::printf("%s\n", line.constData());
        std::fflush(stdout);
        app.quit();
    });
    // Bounds a failing test; a passing one ends long before.
    QTimer::singleShot(20000, &app, [&] { app.exit(4); });
    return app.exec();
}
