// Prints, one JSON line per typed call and probe mode, what the call hands the
// backend client, in the wire encoding; wire_conformance.mjs compares it with
// what the npm client sends for the same arguments.
#include "FakeRealtimeClient.h"

#include "backend/api/ApiFunctions.h"
#include "backend/realtime/WireValue.h"
#include "core/json/JsonWriter.h"

#include <QCoreApplication>

#include <cstdio>

using namespace zelm;
using namespace zelm::api;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::pair<ProbeMode, const char *> modes[] = {
        {ProbeMode::RequiredRich, "required"}, {ProbeMode::AllEdge, "allEdge"}, {ProbeMode::AllRich, "allRich"}};
    for (const auto &info : generatedFunctions()) {
        for (const auto &[mode, name] : modes) {
            zelm::test::FakeRealtimeClient client;
            client.answerOnSubscribe = true;
            auto probe = info.probe(client, mode);
            if (client.calls.size() != 1) {
                std::fprintf(stderr, "%s: %zu calls\n", std::string(info.path).c_str(), client.calls.size());
                return 1;
            }
            const auto &call = client.calls.front();
            JsonWriter w;
            w.beginObject();
            w.key("path");
            w.string(call.path.toStdString());
            w.key("mode");
            w.string(name);
            w.key("operation");
            w.string(call.operation);
            w.key("hasArgs");
            w.boolean(call.args.has_value());
            w.endObject();
            std::string line = w.take();
            // The arguments as the client puts them on the wire: no object is sent as an empty one.
            line.pop_back();
            line += ",\"wire\":" + realtime::toWireJson(AnyCodable(call.args.value_or(AnyCodable::Object{}))) + "}";
            std::printf("%s\n", line.c_str());
        }
    }
    return 0;
}
