#pragma once

#include "core/Clock.h"

#include <chrono>

namespace zelm::realtime {

// When the client may let its socket go quiet. Signed out, the only live
// query is a slow-changing one (the app's version check); keeping a socket
// open for it costs the server's keep-alives every few seconds. So, once no
// token is held and the server has answered everything asked on this
// socket, the client closes it on purpose (no back-off, no error) and keeps
// the last results. Anything that needs the server opens it again, and so
// does the long refresh timer, so the results are still renewed now and
// then. Signed in, the socket always stays up.
struct SignedOutIdlePolicy {
    // Off unless the owner asks for it: a client whose signed-out queries
    // must stay live keeps its socket.
    bool enabled = false;
    // While quiet, the socket opens again this often to renew the results.
    Duration refreshInterval = std::chrono::minutes(30);

    struct Facts {
        bool hasAuthToken = false;
        // Waiting for a fresh token before going on.
        bool awaitingToken = false;
        // The server has answered the query set, the token and every request
        // sent on this socket, and no request is left.
        bool settled = false;
    };

    bool mayGoQuiet(const Facts &facts) const
    {
        return enabled && !facts.hasAuthToken && !facts.awaitingToken && facts.settled;
    }
};

} // namespace zelm::realtime
