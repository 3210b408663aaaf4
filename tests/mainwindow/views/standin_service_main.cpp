// zelm-standin-service: the stand-in service a signed-in user meets (web
// application, sign-in, backend), on 127.0.0.1, for trying a build of the app
// configured with that origin by hand. Prints "listening http://127.0.0.1:<port>"
// once ready; SIGTERM ends it.
#include "EndToEndStage.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The stand-in Zelm service on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("The port to listen on (0: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    parser.addOption(portOption);
    parser.process(app);
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "zelm-standin-service: --port takes a number from 0 to 65535\n");
        return 2;
    }
    zelm::standin::StandInBackend backend;
    if (!backend.listen(quint16(port))) {
        std::fprintf(stderr, "zelm-standin-service: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    zelm::standin::StandInWebApp web(backend);
    zelm::e2e::serveSignedInService(backend, web);
    // The pages show the recording state the app sends them, to be seen.
    zelm::standin::StandInWebPages &pages = web.serveWebApplication();
    zelm::standin::StandInPageBehaviour behaviour = pages.behaviour();
    behaviour.reportsRecordingState = true;
    pages.setBehaviour(behaviour);
    std::printf("listening http://127.0.0.1:%u\n", unsigned(backend.port()));
    std::fflush(stdout);
    return app.exec();
}
