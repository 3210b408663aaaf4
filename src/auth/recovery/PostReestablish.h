/*
 * Tells the caller what to do after a recovery run, as a kind and a delay. The delay has a meaning
 * for a retry; the other factories set it to 0, so equality stays exact.
 */
#pragma once

namespace zelm::auth {

// The follow-up of a finished recovery run.
struct PostReestablish {
    enum class Kind {
        EnterConnected,
        ScheduleRetry,
        SignOut,
    };

    Kind kind = Kind::EnterConnected;
    // ScheduleRetry: seconds.
    double after = 0;

    static PostReestablish enterConnected() { return PostReestablish{Kind::EnterConnected, 0}; }
    static PostReestablish scheduleRetry(double after) { return PostReestablish{Kind::ScheduleRetry, after}; }
    static PostReestablish signOut() { return PostReestablish{Kind::SignOut, 0}; }

    bool operator==(const PostReestablish &) const = default;
};

} // namespace zelm::auth
