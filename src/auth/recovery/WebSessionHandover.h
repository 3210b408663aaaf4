#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>

namespace zelm::auth {

// Hands a fresh web session to the web views: a one-time hand-over token is
// exchanged for the session cookies, which go into the web views' shared
// cookie store. Completes when the cookies are in place; a failure (the
// hand-over's own error, or a cancellation when the web session was reset
// meanwhile) is thrown. Main thread.
class WebSessionHandover {
public:
    virtual ~WebSessionHandover() = default;

    // `route`: the web-application path the hand-over redirects to.
    virtual QCoro::Task<void> establishFreshWebSession(QString route) = 0;

    // Until the hand-over service is installed: every attempt fails, so the
    // web views keep the session they have and nobody is signed out.
    class Unavailable;
};

class WebSessionHandoverUnavailable : public std::exception {
public:
    const char *what() const noexcept override { return "The web session hand-over is not available"; }
};

class WebSessionHandover::Unavailable final : public WebSessionHandover {
public:
    QCoro::Task<void> establishFreshWebSession(QString) override
    {
        throw WebSessionHandoverUnavailable();
        co_return;
    }
};

} // namespace zelm::auth
