#pragma once

#include <QCoreApplication>
#include <QNetworkReply>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>

namespace zelm::platform {

// Resumes once the reply has finished or is gone: a reply is its network
// manager's child and goes with it without finishing. Resumes from the event
// loop, never inside the manager's destructor.
class ReplyEnd {
public:
    explicit ReplyEnd(QNetworkReply *reply) : m_reply(reply) {}

    bool await_ready() const noexcept { return !m_reply || m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto state = std::make_shared<State>();
        auto resume = [state, handle] {
            if (std::exchange(state->resumed, true))
                return;
            QObject::disconnect(state->finished);
            QObject::disconnect(state->destroyed);
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); },
                                      Qt::QueuedConnection);
        };
        state->finished = QObject::connect(m_reply, &QNetworkReply::finished, resume);
        state->destroyed = QObject::connect(m_reply, &QObject::destroyed, resume);
    }
    void await_resume() const noexcept {}

private:
    struct State {
        bool resumed = false;
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
    };
    QPointer<QNetworkReply> m_reply;
};

} // namespace zelm::platform
