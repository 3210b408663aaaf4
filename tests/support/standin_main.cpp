// zelm-standin: the stand-in backend with a fixed demo set of functions, for
// the npm conformance scenario and the realtime benchmarks. Prints
// "listening <port>" once ready; exits on SIGTERM or when stdin closes.
#include "StandInBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using zelm::AnyCodable;
using zelm::standin::Call;
using zelm::standin::FunctionError;
using zelm::standin::StandInBackend;

namespace {

// Carries a signal into the event loop: onSignal() writes to end 1, and a notifier in main()
// watches end 0.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where write() is allowed but Qt calls are not, so quitting is left to
// the notifier that sees the byte.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

struct Message {
    std::string channel;
    std::string body;
    std::string author;
};

// Gives a copy of the argument, or throws a FunctionError without data when it is missing or not a
// string. An empty string passes.
std::string stringArg(const Call &call, const char *name)
{
    const AnyCodable *v = call.args.find(name);
    if (!v || !v->string())
        throw FunctionError{std::string("ArgumentValidationError: `") + name + "` must be a string", std::nullopt};
    return *v->string();
}

void addDemoFunctions(StandInBackend &backend)
{
    // Shared by the functions below; lives as long as the process.
    static std::vector<Message> messages;
    // Messages per channel, so that messages:count need not walk the list. messages:send is the
    // one place that changes either store, and it must change both.
    static std::map<std::string, std::int64_t> counts;

    backend.addQuery(QStringLiteral("messages:list"), [](const Call &call) {
        const std::string channel = stringArg(call, "channel");
        AnyCodable::Array out;
        for (const Message &m : messages) {
            if (m.channel == channel)
                out.emplace_back(AnyCodable::Object{{"author", m.author}, {"body", m.body}, {"channel", m.channel}});
        }
        return AnyCodable(std::move(out));
    });
    // {channel, tag}: many subscriptions with distinct tags watch one channel (fan-out benchmark).
    backend.addQuery(QStringLiteral("messages:count"), [](const Call &call) {
        const std::string channel = stringArg(call, "channel");
        (void)stringArg(call, "tag");
        // find() rather than operator[], so asking about an unknown channel adds no entry.
        const auto it = counts.find(channel);
        return AnyCodable(it == counts.end() ? std::int64_t(0) : it->second);
    });
    backend.addMutation(QStringLiteral("messages:send"), [](const Call &call) {
        // Braced initialisers run left to right: a bad channel is reported before a bad body, and
        // a throw here leaves both stores untouched.
        Message m{stringArg(call, "channel"), stringArg(call, "body"),
                  call.subject ? call.subject->toStdString() : std::string("anonymous")};
        // Before the move below, which leaves m.channel unspecified.
        ++counts[m.channel];
        messages.push_back(std::move(m));
        return AnyCodable::null;
    });
    backend.addAction(QStringLiteral("ai:echo"), [](const Call &call) { return AnyCodable(stringArg(call, "text")); });
    // The return type is spelled out because a body that only throws would be deduced as void.
    backend.addAction(QStringLiteral("ai:fail"), [](const Call &) -> AnyCodable {
        throw FunctionError{"boom", AnyCodable(AnyCodable::Object{{"code", "QUOTA"}})};
    });
    backend.addQuery(QStringLiteral("auth:whoami"), [](const Call &call) {
        return call.subject ? AnyCodable(*call.subject) : AnyCodable::null;
    });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in of the realtime backend on 127.0.0.1"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                      QStringLiteral("N"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("ignore-stdin"), QStringLiteral("Keep running when stdin closes.")});
    parser.process(app);
    bool portOk = false;
    const uint port = parser.value(QStringLiteral("port")).toUInt(&portOk);
    // The upper bound keeps the quint16 cast below from wrapping: 65536 would turn into 0 and mean
    // any free port.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "zelm-standin: --port takes a number from 0 to 65535\n");
        return 2;
    }

    StandInBackend backend;
    addDemoFunctions(backend);
    backend.setControlRoutesEnabled(true);
    if (!backend.listen(quint16(port)))
        return 1;

    // The pipe has to exist before the handlers are installed, or an early signal would be written
    // to descriptor -1.
    if (::pipe(signalPipe) != 0)
        return 1;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // A signal that arrives before exec() is not lost: its byte waits in the pipe until the loop
    // first looks.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    // The parent holds our stdin; when it goes away, so do we.
    std::unique_ptr<QSocketNotifier> stdinNotifier;
    if (!parser.isSet(QStringLiteral("ignore-stdin"))) {
        stdinNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(stdinNotifier.get(), &QSocketNotifier::activated, &app, [&] {
            char buffer[256];
            // Input is read only to be thrown away; anything beyond 256 bytes activates the
            // notifier again. 0 means stdin was closed and a negative result is an error, and both
            // end the process.
            const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                // A closed stdin stays readable, so the notifier would keep firing until the loop
                // ends.
                stdinNotifier->setEnabled(false);
                QCoreApplication::quit();
            }
        });
    }

    // Takes the port from the backend, as with --port 0 the number is known only after listen().
    std::printf("listening %u\n", unsigned(backend.port()));
    // Stdout is usually block-buffered when it is a pipe, so without the flush a parent waiting
    // for this line could wait as long as the loop runs.
    std::fflush(stdout);
    return app.exec();
}
