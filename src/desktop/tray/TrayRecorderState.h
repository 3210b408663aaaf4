#pragma once

namespace zelm {

// The recorder's state as the menu-bar item reads it.
enum class TrayRecorderState {
    Idle,
    Recording,
    Paused,
};

} // namespace zelm
