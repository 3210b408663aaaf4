#pragma once

#include <functional>
#include <optional>

namespace zelm {

// The desktop's light/dark preference, as the platform reports it.
class ColorSchemeSource {
public:
    // The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
    enum class Preference { noPreference, preferDark, preferLight };
    // Called with each reading, later again on every change; nullopt when
    // the preference cannot be read (no portal, no bus).
    using Callback = std::function<void(std::optional<Preference>)>;

    virtual ~ColorSchemeSource() = default;
    // Starts reading; answers arrive asynchronously on the calling thread.
    virtual void start(Callback onReading) = 0;
};

} // namespace zelm
