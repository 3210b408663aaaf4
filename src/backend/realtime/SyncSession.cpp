/*
 * Keeps the client's half of a versioned sync protocol as plain state and turns calls into encoded
 * messages in an outbox. Queries, requests and the token outlive a socket, while the version
 * counters, the outbox and the chunk buffer start over with each one. A socket goes through
 * beginSocket, which queues Connect, then resume, which replays the surviving records, and finally
 * endSocket. Calls made before resume only change the records, since resume will send them.
 * Incoming messages go through receive, which updates the records and reports in Effects what the
 * owner must act on.
 */
#include "backend/realtime/SyncSession.h"

#include "backend/realtime/ClientMessages.h"
#include "backend/realtime/ProtocolError.h"

#include <algorithm>
#include <bit>

namespace zelm::realtime {

namespace {

// A reassembled Transition larger than this is refused rather than buffered.
constexpr std::size_t maxChunkedTransitionBytes = 256u * 1024u * 1024u;

// Deep equality that decides whether a new result counts as a change. Kinds must match first, so
// an integer 1 and a double 1.0 are different values.
bool sameValue(const AnyCodable &a, const AnyCodable &b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case AnyCodable::Kind::Null: return true;
    case AnyCodable::Kind::Integer: return a.integer() == b.integer();
    // Comparing bits makes a NaN equal to an identical NaN, which == would never do, so a query
    // returning NaN is not reported as changed on every update. It also tells 0.0 from -0.0.
    case AnyCodable::Kind::Double:
        return std::bit_cast<std::uint64_t>(*a.doubleValue()) == std::bit_cast<std::uint64_t>(*b.doubleValue());
    case AnyCodable::Kind::String: return *a.string() == *b.string();
    case AnyCodable::Kind::Bool: return a.boolean() == b.boolean();
    case AnyCodable::Kind::Array: {
        const auto &x = *a.array();
        const auto &y = *b.array();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!sameValue(x[i], y[i]))
                return false;
        }
        return true;
    }
    case AnyCodable::Kind::Object: {
        const auto &x = *a.object();
        const auto &y = *b.object();
        if (x.size() != y.size())
            return false;
        // Walks both objects in step and compares entries by position. The size check above keeps
        // j from running past the end of y.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->first != j->first || !sameValue(i->second, j->second))
                return false;
        }
        return true;
    }
    // Two unsupported values never count as equal, so a result holding one is reported as changed
    // each time it arrives.
    case AnyCodable::Kind::Unsupported: return false;
    }
    return false;
}

// Compares kind, message and data of two failures but not their log lines, so the same failure
// with fresh logs does not wake subscribers.
bool sameOutcome(const QueryOutcome &a, const QueryOutcome &b)
{
    if (a.index() != b.index())
        return false;
    if (const auto *v = std::get_if<AnyCodable>(&a))
        return sameValue(*v, std::get<AnyCodable>(b));
    const auto &x = std::get<ClientError>(a);
    const auto &y = std::get<ClientError>(b);
    // Once both sides are known to agree on having data, the return below can dereference y's data
    // after testing only x's.
    if (x.kind() != y.kind() || x.message() != y.message() || x.data().has_value() != y.data().has_value())
        return false;
    return !x.data() || sameValue(*x.data(), *y.data());
}

// The presence of error data picks the kind of error. Failed queries and failed requests both go
// through here, so they look alike to callers.
ClientError functionError(std::string message, std::optional<AnyCodable> data, std::vector<std::string> logLines)
{
    if (data)
        return ClientError::convex(std::move(message), std::move(*data), std::move(logLines));
    return ClientError::server(std::move(message), std::move(logLines));
}

// The newline keeps path and arguments apart, so "ab" with "c" and "a" with "bc" get different
// keys. Arguments compare as text: the same object written with another key order or spacing is a
// separate query.
std::string queryKey(const QString &udfPath, const std::string &argsJson)
{
    std::string key = udfPath.toStdString();
    key.push_back('\n');
    key.append(argsJson);
    return key;
}

} // namespace

SyncSession::SyncSession(QString sessionId) : m_sessionId(std::move(sessionId)) {}

// Joins an existing query when path and arguments match, otherwise creates one under a fresh id.
// Only a new query produces a message, and only on a ready socket.
SyncSession::Subscribed SyncSession::addSubscriber(const QString &udfPath, std::string argsJson)
{
    std::string key = queryKey(udfPath, argsJson);
    if (auto it = m_queryByKey.find(key); it != m_queryByKey.end()) {
        ++m_queries.at(it->second).subscribers;
        return {it->second, false};
    }
    const QueryId id = m_nextQueryId++;
    Query &q = m_queries[id];
    q.udfPath = udfPath;
    q.argsJson = std::move(argsJson);
    q.key = key;
    q.subscribers = 1;
    m_queryByKey.emplace(std::move(key), id);
    if (m_ready) {
        // Each change names the version it starts from and the one it leads to. After resume has
        // sent version 1, the first added query goes out as 1 to 2, and the counter must then move
        // to 2 or the next change would start from the wrong base.
        QuerySetChange change{m_querySetVersion, m_querySetVersion + 1, {}};
        change.modifications.emplace_back(QueryAdd{id, q.udfPath, q.argsJson, std::nullopt});
        m_outbox.push_back(encodeModifyQuerySet(change));
        ++m_querySetVersion;
    }
    return {id, true};
}

bool SyncSession::removeSubscriber(QueryId queryId)
{
    auto it = m_queries.find(queryId);
    if (it == m_queries.end())
        return false;
    // With two subscribers the first removal leaves one and returns false; the second reaches zero
    // and drops the query.
    if (--it->second.subscribers > 0)
        return false;
    // The key is read through the iterator, so this has to come before the query itself is erased.
    // Subscribing again to the same path and arguments later creates a new id.
    m_queryByKey.erase(it->second.key);
    m_queries.erase(it);
    if (m_ready) {
        QuerySetChange change{m_querySetVersion, m_querySetVersion + 1, {}};
        change.modifications.emplace_back(QueryRemove{queryId});
        m_outbox.push_back(encodeModifyQuerySet(change));
        ++m_querySetVersion;
    }
    return true;
}

// Null means either an unknown id or a query with no answer yet. The pointer refers to the stored
// outcome, so it is good only until that query is removed or its outcome is replaced.
const QueryOutcome *SyncSession::result(QueryId queryId) const
{
    auto it = m_queries.find(queryId);
    if (it == m_queries.end() || !it->second.outcome)
        return nullptr;
    return &*it->second.outcome;
}

bool SyncSession::isSettled() const
{
    if (!m_ready || !m_healthy || m_chunkId || !m_requests.empty())
        return false;
    // m_remote holds what the server has acknowledged, the two counters what was sent. If a third
    // query set change is on its way, the counter is 3 while m_remote still says 2, and the
    // session is not settled.
    if (m_remote.querySet != m_querySetVersion || m_remote.identity != m_identityVersion)
        return false;
    return std::all_of(m_queries.begin(), m_queries.end(), [](const auto &q) { return q.second.outcome.has_value(); });
}

const QString *SyncSession::udfPath(QueryId queryId) const
{
    auto it = m_queries.find(queryId);
    return it == m_queries.end() ? nullptr : &it->second.udfPath;
}

RequestId SyncSession::addRequest(RequestKind kind, const QString &udfPath, std::string argsJson)
{
    const RequestId id = m_nextRequestId++;
    Request request;
    request.kind = kind;
    request.udfPath = udfPath;
    request.argsJson = std::move(argsJson);
    // The reference is to the stored request, so the status sendRequest sets is kept. While the
    // socket is not ready the request stays NotSent and waits for resume.
    Request &r = m_requests.emplace(id, std::move(request)).first->second;
    if (m_ready)
        sendRequest(id, r);
    return id;
}

void SyncSession::sendRequest(RequestId id, Request &request)
{
    m_outbox.push_back(request.kind == RequestKind::Mutation ? encodeMutation(id, request.udfPath, request.argsJson)
                                                             : encodeAction(id, request.udfPath, request.argsJson));
    // A mutation that is already Answered keeps that status when it is sent again after a
    // reconnect; it still waits only for its commit to become visible.
    if (request.status == RequestStatus::NotSent)
        request.status = RequestStatus::Requested;
}

// Replaces the token and goes back to Waiting, because a confirmation of the old token says
// nothing about the new one. Setting the same token again does nothing, so it cannot undo a
// Confirmed state.
void SyncSession::setAuthToken(std::optional<QString> token)
{
    if (token == m_token)
        return;
    const bool hadToken = m_token.has_value();
    m_token = std::move(token);
    m_authState = m_token ? AuthState::Waiting : AuthState::None;
    // A socket that never heard of a token needs no log-out.
    if (m_ready && (m_token || hadToken))
        sendAuthenticate();
}

// The message carries the identity version before the change. The first one on a socket says 0 and
// leaves the counter at 1, which is the version a Transition must reach to confirm it.
void SyncSession::sendAuthenticate()
{
    m_outbox.push_back(encodeAuthenticate(m_identityVersion, m_token));
    ++m_identityVersion;
}

// Resets everything that belongs to one socket and queues Connect as its first message. Queries,
// requests, the token and the highest timestamp seen are kept.
void SyncSession::beginSocket(std::int64_t clientTsMs)
{
    m_socketOpen = true;
    m_ready = false;
    m_querySetVersion = 0;
    m_identityVersion = 0;
    m_remote = {};
    m_authSentAtOpen = false;
    m_healthy = false;
    m_chunkId.reset();
    m_chunkText.clear();
    m_outbox.clear();

    ConnectFields fields;
    fields.sessionId = m_sessionId;
    // Counts earlier sockets: the first Connect reports 0, the next one 1.
    fields.connectionCount = m_openedSockets++;
    fields.lastCloseReason = m_lastCloseReason;
    fields.maxObservedTimestamp = m_maxObservedTs;
    fields.clientTs = clientTsMs;
    m_outbox.push_back(encodeConnect(fields));
}

// Replays the surviving state once per socket; a second call, or one without an open socket, does
// nothing. The token goes first, so the queries and requests that follow it are sent after the
// Authenticate.
void SyncSession::resume()
{
    if (!m_socketOpen || m_ready)
        return;
    m_ready = true;
    if (m_token) {
        m_authState = AuthState::Waiting;
        m_authSentAtOpen = true;
        sendAuthenticate();
    }
    // Sent even when there are no queries, because connectionHealthy waits for the server to
    // acknowledge version 1. Each query goes out with the last journal the server gave for it.
    QuerySetChange change{0, 1, {}};
    change.modifications.reserve(m_queries.size());
    for (const auto &[id, q] : m_queries)
        change.modifications.emplace_back(QueryAdd{id, q.udfPath, q.argsJson, q.journal});
    m_outbox.push_back(encodeModifyQuerySet(change));
    m_querySetVersion = 1;
    // Tracked mutations (answered ones too: the server answers a repeat from
    // its record) and never-sent actions, in request order.
    for (auto &[id, r] : m_requests) {
        if (r.kind == RequestKind::Mutation || r.status == RequestStatus::NotSent)
            sendRequest(id, r);
    }
}

// Drops unsent messages and half-received chunks, but keeps query results, so subscribers still
// have the last values while offline. Returns the actions that failed with the socket.
std::vector<RequestOutcome> SyncSession::endSocket(std::optional<QString> closeReason)
{
    m_lastCloseReason = std::move(closeReason);
    m_socketOpen = false;
    m_ready = false;
    m_outbox.clear();
    m_chunkId.reset();
    m_chunkText.clear();
    // The next socket has to authenticate afresh, so an earlier confirmation no longer holds.
    if (m_token)
        m_authState = AuthState::Waiting;

    // An action may have run already; repeating it could run it twice.
    std::vector<RequestOutcome> failed;
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        // Only actions already sent fail. One still NotSent cannot have run, so it stays and
        // resume sends it; mutations stay too.
        if (it->second.kind == RequestKind::Action && it->second.status == RequestStatus::Requested) {
            failed.push_back({it->first, RequestKind::Action,
                              ClientError::internal("Connection lost while action was in flight")});
            it = m_requests.erase(it);
        } else {
            ++it;
        }
    }
    return failed;
}

// Keeps the highest timestamp over the life of the client, from Transitions and mutation answers
// alike. The next Connect reports it.
void SyncSession::observe(std::uint64_t ts)
{
    if (!m_maxObservedTs || ts > *m_maxObservedTs)
        m_maxObservedTs = ts;
}

// Hands each message type to its handler. The message is taken by value so that handlers can move
// results out of it. A Ping matches no branch and gives empty Effects.
SyncSession::Effects SyncSession::receive(ServerMessage message)
{
    if (!m_socketOpen)
        throw ProtocolError("message received with no open socket");
    Effects effects;
    std::visit(
        [&](auto &m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Transition>)
                receiveTransition(m, effects);
            else if constexpr (std::is_same_v<M, TransitionChunk>)
                receiveChunk(m, effects);
            else if constexpr (std::is_same_v<M, MutationResponse>)
                receiveResponse(m, RequestKind::Mutation, effects);
            else if constexpr (std::is_same_v<M, ActionResponse>)
                receiveResponse(m, RequestKind::Action, effects);
            else if constexpr (std::is_same_v<M, AuthError>)
                receiveAuthError(m, effects);
            else if constexpr (std::is_same_v<M, FatalError>)
                effects.fatalError = m.error;
            else if constexpr (std::is_same_v<M, UnknownMessage>)
                effects.unknownType = m.type;
        },
        message);
    return effects;
}

void SyncSession::receiveTransition(Transition &t, Effects &effects)
{
    // Check everything first, so a bad message changes nothing.
    if (!(t.startVersion == m_remote))
        throw ProtocolError("Transition: startVersion does not match the client's version");
    const StateVersion &end = t.endVersion;
    // The server may acknowledge only what was sent, and never step back. With version 1
    // acknowledged and 3 sent, an end version of 1, 2 or 3 passes, while 0 or 4 is refused.
    if (end.querySet < m_remote.querySet || end.querySet > m_querySetVersion)
        throw ProtocolError("Transition: endVersion.querySet out of range");
    if (end.identity < m_remote.identity || end.identity > m_identityVersion)
        throw ProtocolError("Transition: endVersion.identity out of range");
    if (end.ts < m_remote.ts)
        throw ProtocolError("Transition: endVersion.ts goes back in time");
    for (const auto &mod : t.modifications) {
        const QueryId id = std::visit([](const auto &m) { return m.queryId; }, mod);
        // Ids of removed queries pass this check, since a result may cross with the removal. Only
        // an id that was never handed out is an error.
        if (id >= m_nextQueryId)
            throw ProtocolError("Transition: modification for a query id never used");
    }

    observe(end.ts);

    // Confirms only when this Transition moves the identity forward and reaches the latest
    // Authenticate. If two tokens were sent in a row, the counter is 2, and a Transition ending at
    // identity 1 leaves the state at Waiting.
    if (m_token && m_authState == AuthState::Waiting && end.identity > t.startVersion.identity &&
        end.identity >= m_identityVersion) {
        m_authState = AuthState::Confirmed;
        effects.authConfirmed = true;
    }

    for (auto &mod : t.modifications) {
        if (auto *updated = std::get_if<QueryUpdated>(&mod)) {
            auto it = m_queries.find(updated->queryId);
            if (it == m_queries.end())
                continue; // removed since; late results are dropped
            Query &q = it->second;
            // The journal is stored even when the value turns out to be the same, so that resume
            // sends the newest one.
            q.journal = updated->journal;
            // Null when the query has no outcome or its last one was a failure; a value arriving
            // then always counts as a change.
            const AnyCodable *previous = q.outcome ? std::get_if<AnyCodable>(&*q.outcome) : nullptr;
            if (!previous || !sameValue(*previous, updated->value)) {
                q.outcome.emplace(std::in_place_type<AnyCodable>, std::move(updated->value));
                effects.changedQueries.push_back(updated->queryId);
            }
        } else if (const auto *failed = std::get_if<QueryFailed>(&mod)) {
            auto it = m_queries.find(failed->queryId);
            if (it == m_queries.end())
                continue;
            Query &q = it->second;
            q.journal = failed->journal;
            QueryOutcome outcome(std::in_place_type<ClientError>,
                                 functionError(failed->errorMessage, failed->errorData, failed->logLines));
            if (!q.outcome || !sameOutcome(*q.outcome, outcome)) {
                q.outcome.emplace(std::move(outcome));
                effects.changedQueries.push_back(failed->queryId);
            }
        } else {
            const QueryId id = std::get<QueryRemoved>(mod).queryId;
            // Forgets the result but keeps the record of a query that still has subscribers. The
            // id is not added to changedQueries, and isSettled stays false until a new result
            // comes.
            if (auto it = m_queries.find(id); it != m_queries.end())
                it->second.outcome.reset();
        }
    }

    // The next Transition must start at exactly this version.
    m_remote = end;

    // A mutation resolves once the results the client holds include its write.
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        // A mutation committed at 120 stays Answered through a Transition ending at 100 and
        // completes with one ending at 120 or later. This runs after the query results are stored,
        // so both appear in the same Effects.
        if (it->second.status == RequestStatus::Answered && it->second.ts <= end.ts) {
            effects.completed.push_back({it->first, RequestKind::Mutation, std::move(*it->second.outcome)});
            it = m_requests.erase(it);
        } else {
            ++it;
        }
    }

    // Reported once per socket, when the server has acknowledged the query set sent by resume and,
    // if a token went with it, that Authenticate too.
    if (!m_healthy && m_ready && end.querySet >= 1 && (!m_authSentAtOpen || end.identity >= 1)) {
        m_healthy = true;
        effects.connectionHealthy = true;
    }
}

// Collects the parts of a split Transition in strict order and handles the joined text like a
// whole one.
void SyncSession::receiveChunk(const TransitionChunk &c, Effects &effects)
{
    if (c.partNumber == 0) {
        if (m_chunkId)
            throw ProtocolError("TransitionChunk: a new transition started before the last one ended");
        m_chunkId = c.transitionId;
        m_chunkTotal = c.totalParts;
        m_chunkNext = 0;
        m_chunkText.clear();
    }
    // Part 0 has just set the expected values and so passes. A later part must carry the same id
    // and total and be the next in line; with no transition started, it is refused.
    if (!m_chunkId || *m_chunkId != c.transitionId || c.partNumber != m_chunkNext || c.totalParts != m_chunkTotal)
        throw ProtocolError("TransitionChunk: part out of order");
    // Checked before the append, so the buffer never grows past the limit.
    if (m_chunkText.size() + c.chunk.size() > maxChunkedTransitionBytes)
        throw ProtocolError("TransitionChunk: transition too large");
    m_chunkText.append(c.chunk);
    ++m_chunkNext;
    // With three parts the counter becomes 1, then 2, and both return here; the third makes it 3
    // and goes on to decoding.
    if (m_chunkNext < m_chunkTotal)
        return;
    // The buffer and id are cleared before decoding, so no finished parts are left behind if
    // decoding throws.
    const std::string text = std::exchange(m_chunkText, {});
    m_chunkId.reset();
    ServerMessage whole = decodeServerMessage(text);
    auto *t = std::get_if<Transition>(&whole);
    // Checking the type here keeps other messages, including another chunk, from arriving through
    // the joined text.
    if (!t)
        throw ProtocolError("TransitionChunk: the parts do not form a Transition");
    receiveTransition(*t, effects);
}

// Settles a request, or parks a successful mutation until its write shows in the query results.
void SyncSession::receiveResponse(FunctionResponse &r, RequestKind kind, Effects &effects)
{
    const char *where = kind == RequestKind::Mutation ? "MutationResponse" : "ActionResponse";
    auto it = m_requests.find(r.requestId);
    if (it == m_requests.end()) {
        // A repeat answer to a request that has already settled.
        if (r.requestId < m_nextRequestId)
            return;
        throw ProtocolError(std::string(where) + ": answer to a request never made");
    }
    Request &request = it->second;
    if (request.kind != kind)
        throw ProtocolError(std::string(where) + ": answer of the wrong kind");
    // A request is NotSent only until it is put in the outbox, so an answer at this point cannot
    // belong to it.
    if (request.status == RequestStatus::NotSent)
        throw ProtocolError(std::string(where) + ": answer to a request not sent yet");
    if (request.status == RequestStatus::Answered)
        return; // the first answer stands

    // A failure settles at once, for mutations as well, without waiting for a Transition.
    if (!r.success) {
        effects.completed.push_back({r.requestId, kind, functionError(r.errorMessage, r.errorData, r.logLines)});
        m_requests.erase(it);
        return;
    }
    if (kind == RequestKind::Action) {
        effects.completed.push_back({r.requestId, kind, std::move(r.result)});
        m_requests.erase(it);
        return;
    }
    const std::uint64_t ts = *r.ts;
    observe(ts);
    // The Transition holding the write can arrive before the answer. If the results already stand
    // at 150 and the commit was at 120, there is nothing left to wait for.
    if (ts <= m_remote.ts) {
        effects.completed.push_back({r.requestId, kind, std::move(r.result)});
        m_requests.erase(it);
        return;
    }
    // The request stays in the map with its result, so it still counts as pending, and resume
    // sends it again if the socket drops before the matching Transition.
    request.status = RequestStatus::Answered;
    request.outcome.emplace(std::in_place_type<AnyCodable>, std::move(r.result));
    request.ts = ts;
}

// Decides whether a refusal concerns the token now in use; without a token there is nothing to
// refuse. It only sets a flag, leaving the token and its state for the owner to change.
void SyncSession::receiveAuthError(const AuthError &e, Effects &effects)
{
    if (!m_token)
        return;
    // The token in force expired while a new one is on its way: that one decides.
    if (!e.authUpdateAttempted && m_authState == AuthState::Waiting)
        return;
    // About an Authenticate older than the latest sent.
    if (e.baseVersion && std::uint64_t(*e.baseVersion) + 1 < m_identityVersion)
        return;
    effects.authRefused = true;
}

} // namespace zelm::realtime
