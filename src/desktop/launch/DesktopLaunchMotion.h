#pragma once

#include <QString>

#include <optional>

namespace zelm::desktop {

// Where the launch screen's surface and portrait are at one moment of the
// entrance animation.
struct DesktopLaunchMotion {
    // Points; positive moves down.
    double surfaceOffset = 0;
    double surfaceOpacity = 1;
    double portraitOffset = 0;

    friend bool operator==(const DesktopLaunchMotion &, const DesktopLaunchMotion &) = default;

    // Before the animation plays.
    static constexpr DesktopLaunchMotion initial() { return {14, 0, 88}; }
    // After it, and throughout with reduced motion.
    static constexpr DesktopLaunchMotion resting() { return {0, 1, 0}; }
    // The whole animation, from the first appearance.
    static constexpr double duration = 0.72;

    // The keyframes at `seconds` after the animation started: the surface
    // rises 14 pt in 0.5 s and fades in over 0.25 s; the portrait holds 88 pt
    // low for 0.12 s, then rises in 0.6 s. Cubic segments start and end at
    // rest.
    static DesktopLaunchMotion at(double seconds);
};

// The text under the avatar tile: "Hello, " and the first word of the
// cached name ("+" counting as a space), or "Loading Zelm".
QString desktopLaunchGreeting(const std::optional<QString> &userName);

} // namespace zelm::desktop
