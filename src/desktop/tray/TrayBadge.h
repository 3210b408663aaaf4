#pragma once

#include <QObject>

namespace zelm {

// The notification badge count the tray shows (pending approvals and
// unread notifications). Main thread.
class TrayBadge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual int badgeCount() const = 0;

Q_SIGNALS:
    void badgeCountChanged(int count);
};

} // namespace zelm
