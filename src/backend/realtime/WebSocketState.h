#pragma once

namespace zelm::realtime {

// The realtime client's socket as its observers see it.
enum class WebSocketState {
    Connecting,
    Connected,
};

} // namespace zelm::realtime
