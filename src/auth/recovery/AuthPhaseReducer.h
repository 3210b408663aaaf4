#pragma once

#include <QString>

#include <optional>

namespace zelm::auth {

template <class Phase>
struct PhaseChange {
    Phase from;
    Phase to;
    QString reason;

    bool operator==(const PhaseChange &) const = default;
};

struct AuthPhaseReducer {
    // Nothing when the phase stays the same: no write, no log, no event.
    template <class Phase>
    static std::optional<PhaseChange<Phase>> change(Phase from, Phase to, const QString &reason)
    {
        if (from == to)
            return std::nullopt;
        return PhaseChange<Phase>{from, to, reason};
    }
};

} // namespace zelm::auth
