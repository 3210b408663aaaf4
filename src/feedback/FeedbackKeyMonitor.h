#pragma once

#include <QObject>

#include <functional>

class QKeyEvent;

namespace zelm::feedback {

// The application-local key monitor of the feedback window: every key press
// of the application passes `handler` first, which says whether it consumed
// the key. Installed while the window is shown.
class FeedbackKeyMonitor : public QObject {
public:
    using Handler = std::function<bool(QObject *receiver, QKeyEvent *event)>;

    FeedbackKeyMonitor(Handler handler, QObject *parent);
    ~FeedbackKeyMonitor() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Handler m_handler;
};

} // namespace zelm::feedback
