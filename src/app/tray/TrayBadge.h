#pragma once

#include <QObject>

namespace zelm {

// The notification badge count (pending notifications on the Dock badge).
// Main thread.
class TrayBadge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual int badgeCount() const = 0;

    // Until notifications are installed: always zero.
    class Absent;

Q_SIGNALS:
    void badgeCountChanged(int count);
};

class TrayBadge::Absent final : public TrayBadge {
    Q_OBJECT
public:
    using TrayBadge::TrayBadge;
    int badgeCount() const override { return 0; }
};

} // namespace zelm
