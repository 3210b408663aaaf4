#pragma once

#include <QObject>

namespace zelm {

// The notification badge count (pending notifications on the Dock badge).
// Main thread.
class MenuBarBadge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual int badgeCount() const = 0;

    // Until notifications are installed: always zero.
    class Absent;

Q_SIGNALS:
    void badgeCountChanged(int count);
};

class MenuBarBadge::Absent final : public MenuBarBadge {
    Q_OBJECT
public:
    using MenuBarBadge::MenuBarBadge;
    int badgeCount() const override { return 0; }
};

} // namespace zelm
