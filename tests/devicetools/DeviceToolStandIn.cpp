/*
 * Plays the backend's device-tool functions and HTTP routes for tests. Requests put in the queue
 * are listed to their device, claimed through markExecuting and finished through submitResult,
 * moving from pending to claimed to done in the shared m_queue. Calls are recorded for tests to
 * inspect, and settable hooks and values replace or fail some of the answers. The handlers capture
 * this, so the object must stay in place while the backend can call them.
 */
#include "DeviceToolStandIn.h"

namespace zelm::devicetools::testing {

namespace {

std::string stringArg(const AnyCodable &args, const char *key)
{
    const AnyCodable *v = args.find(key);
    // A missing key and a value that is not a string both give an empty string, so handlers need
    // no check of their own.
    return v && v->string() ? *v->string() : std::string();
}

} // namespace

DeviceToolStandIn::DeviceToolStandIn(standin::StandInBackend &backend) : m_backend(backend)
{
    m_backend.addQuery(QStringLiteral("nativeTools/requests:getPendingRequests"), [this](const standin::Call &call) {
        // Counted before the failure check, so queryRuns includes the runs that queryFailures
        // counts.
        ++queryRuns;
        if (failQuery) {
            ++queryFailures;
            throw standin::FunctionError{"pending requests unavailable", std::nullopt};
        }
        const std::string device = stringArg(call.args, "deviceId");
        AnyCodable::Array out;
        for (const Queued &q : m_queue) {
            if (q.deviceId != device)
                continue;
            // With listClaimed set, a claimed request stays listed, so a client can be shown one
            // it has already taken. Done requests are not listed.
            if (q.state == Queued::State::pending || (listClaimed && q.state == Queued::State::claimed))
                out.push_back(q.element);
        }
        return AnyCodable(std::move(out));
    });
    m_backend.addAction(QStringLiteral("nativeTools/requests:markExecuting"), [this](const standin::Call &call) {
        const std::string id = stringArg(call.args, "requestId");
        claims.push_back(id);
        // The hook replaces the queue handling: the claim is recorded but the request stays in its
        // present state.
        if (claimAnswer)
            return claimAnswer(id);
        for (Queued &q : m_queue) {
            // Only a pending request can be claimed. A second claim of req-h finds it claimed,
            // falls out of the loop and is refused, as is an unknown ID.
            if (q.id == id && q.state == Queued::State::pending) {
                q.state = Queued::State::claimed;
                AnyCodable::Object ok;
                ok.emplace("success", true);
                return AnyCodable(std::move(ok));
            }
        }
        AnyCodable::Object refused;
        refused.emplace("success", false);
        refused.emplace("error", "Request is not pending");
        return AnyCodable(std::move(refused));
    });
    m_backend.addAction(QStringLiteral("nativeTools/requests:submitResult"), [this](const standin::Call &call) {
        Submission s;
        s.requestId = stringArg(call.args, "requestId");
        if (const AnyCodable *v = call.args.find("success"))
            s.success = v->boolean().value_or(false);
        if (const AnyCodable *v = call.args.find("result"))
            s.result = *v;
        if (const AnyCodable *v = call.args.find("error"); v && v->string())
            s.error = *v->string();
        // Recorded before submitAnswer runs, so a submission the hook rejects is still visible to
        // the test.
        submissions.push_back(s);
        if (submitAnswer)
            return submitAnswer(s);
        // Marks the request done whatever its state, claimed or not; an unknown ID changes nothing
        // and still gets success.
        for (Queued &q : m_queue) {
            if (q.id == s.requestId)
                q.state = Queued::State::done;
        }
        AnyCodable::Object ok;
        ok.emplace("success", true);
        return AnyCodable(std::move(ok));
    });
    m_backend.addMutation(QStringLiteral("nativeTools/devices:heartbeat"), [this](const standin::Call &call) {
        if (!call.subject)
            throw standin::FunctionError{"Not authenticated", AnyCodable("Not authenticated")};
        // Runs before the error check, so the hook can set heartbeatErrorData for this very beat.
        // Only beats that pass both reach heartbeats.
        if (heartbeatHook)
            heartbeatHook(call);
        if (heartbeatErrorData)
            throw standin::FunctionError{"heartbeat refused", *heartbeatErrorData};
        heartbeats.push_back(call.args);
        return AnyCodable();
    });
    m_backend.addMutation(QStringLiteral("nativeTools/devices:deregister"), [this](const standin::Call &call) {
        deregistrations.push_back(call.args);
        return AnyCodable();
    });
    m_backend.addMutation(QStringLiteral("nativeTools/attachments:generateUploadUrl"), [this](const standin::Call &) {
        // A URL set by the test wins; otherwise uploads go to this backend's own /upload route
        // below.
        if (!uploadUrl.isEmpty())
            return AnyCodable(uploadUrl);
        return AnyCodable(m_backend.deploymentUrl().toString() + QStringLiteral("/upload?token=secret-upload-token"));
    });
    m_backend.addMutation(QStringLiteral("nativeTools/attachments:registerAttachment"), [this](const standin::Call &call) {
        registrations.push_back(call.args);
        AnyCodable::Object out;
        // Numbered after the push, so the first attachment becomes vfs-1.
        out.emplace("vfsFileId", "vfs-" + std::to_string(registrations.size()));
        out.emplace("storageUrl", "https://files.example/unused");
        return AnyCodable(std::move(out));
    });
    m_backend.addRoute("POST", "/upload", [this](const standin::HttpRequest &request) {
        uploads.push_back({request.header("content-type"), request.body});
        return uploadReply;
    });
    for (const char *path : {"/client/native-devices/heartbeat", "/client/native-devices/deregister"})
        m_backend.addRoute("POST", path, [](const standin::HttpRequest &) {
            return standin::StandInHttpReply::json(200, "{}");
        });
}

void DeviceToolStandIn::queue(const std::string &id, const std::string &toolName, AnyCodable::Object input,
                              const std::string &deviceId, const std::string &sessionId)
{
    AnyCodable::Object element;
    element.emplace("_id", id);
    element.emplace("sessionId", sessionId);
    element.emplace("toolUseEventId", "event-" + id);
    element.emplace("toolName", toolName);
    element.emplace("input", std::move(input));
    element.emplace("deviceId", deviceId);
    element.emplace("createdAt", 1714557600000.0);
    // The ID and device are kept beside the element so handlers can match them without searching
    // the JSON.
    m_queue.push_back({AnyCodable(std::move(element)), id, deviceId});
    // Has to follow the push: a query run before it would list the queue without the new request.
    m_backend.invalidate();
}

// Queues the element exactly as given, so a test can send a malformed one. It is listed for
// device-1 whatever deviceId it carries, and a missing or non-string _id is stored as empty.
void DeviceToolStandIn::queueRaw(AnyCodable element)
{
    const AnyCodable *id = element.find("_id");
    m_queue.push_back({element, id && id->string() ? *id->string() : std::string(), "device-1"});
    m_backend.invalidate();
}

std::vector<standin::HttpRequest> DeviceToolStandIn::presenceHeartbeats() const
{
    // These are the raw HTTP requests, separate from heartbeats, which holds the arguments of the
    // mutation.
    return m_backend.routedRequests("/client/native-devices/heartbeat");
}

std::vector<standin::HttpRequest> DeviceToolStandIn::presenceDeregistrations() const
{
    return m_backend.routedRequests("/client/native-devices/deregister");
}

} // namespace zelm::devicetools::testing
