#pragma once

#include <QObject>
#include <QString>

namespace zelm {

// Lets every opener of the feedback window give a freshly opened window an
// empty form while an open one keeps what the user typed. Main thread.
class FeedbackWindowState : public QObject {
    Q_OBJECT
    Q_PROPERTY(int openCount READ openCount NOTIFY openCountChanged)
public:
    static constexpr const char *windowTitle = "Send Feedback";

    using QObject::QObject;

    static FeedbackWindowState &shared();

    int openCount() const { return m_openCount; }

    // Called right before asking for the "send-feedback" window: counts up
    // unless a visible window titled "Send Feedback" is already open.
    void noteWillOpen();

Q_SIGNALS:
    void openCountChanged(int openCount);

private:
    int m_openCount = 0;
};

} // namespace zelm
