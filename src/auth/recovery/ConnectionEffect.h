/*
 * Carries one decision to the code that acts on it, as a kind plus the values that kind uses. The
 * factories fill the fields of their own kind and leave the rest at defaults, so equal decisions
 * compare equal.
 */
#pragma once

#include "auth/recovery/RecoveryKind.h"

#include <QString>

namespace zelm::auth {

// What the coordinator does about one input.
struct ConnectionEffect {
    enum class Kind {
        Reestablish,
        ScheduleStallRetry,
        Ignore,
        MarkConnected,
        MarkConnecting,
        MarkOffline,
        MarkOnline,
    };

    Kind kind = Kind::Ignore;
    // Reestablish: what to re-establish.
    RecoveryKind recovery;
    // Reestablish, Ignore.
    QString reason;
    // ScheduleStallRetry: seconds.
    double after = 0;

    static ConnectionEffect reestablish(RecoveryKind recovery, QString reason)
    {
        // The braces fill the members by position, here and in the other factories, so reordering
        // the fields means changing each of them.
        return ConnectionEffect{Kind::Reestablish, std::move(recovery), std::move(reason), 0};
    }
    static ConnectionEffect scheduleStallRetry(double after) { return ConnectionEffect{Kind::ScheduleStallRetry, {}, {}, after}; }
    static ConnectionEffect ignore(QString reason) { return ConnectionEffect{Kind::Ignore, {}, std::move(reason), 0}; }
    static ConnectionEffect markConnected() { return ConnectionEffect{Kind::MarkConnected, {}, {}, 0}; }
    static ConnectionEffect markConnecting() { return ConnectionEffect{Kind::MarkConnecting, {}, {}, 0}; }
    static ConnectionEffect markOffline() { return ConnectionEffect{Kind::MarkOffline, {}, {}, 0}; }
    static ConnectionEffect markOnline() { return ConnectionEffect{Kind::MarkOnline, {}, {}, 0}; }

    // The reason takes part, so two ignored inputs with different reasons are unequal.
    bool operator==(const ConnectionEffect &) const = default;
};

} // namespace zelm::auth
