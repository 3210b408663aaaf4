#pragma once

#include "feedback/PreparedDiagnostics.h"

#include <QString>

#include <optional>

namespace zelm::feedback {

// The result of building the diagnostics: what to send, and the bundle's
// failure when the text log stood in for it (logged on the main thread).
struct DiagnosticsPreparation {
    std::optional<PreparedDiagnostics> prepared;
    std::optional<QString> bundleError;
};

} // namespace zelm::feedback
