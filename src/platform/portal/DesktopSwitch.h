#pragma once

#include "platform/portal/DesktopSwitchSource.h"

#include <QObject>
#include <QString>

#include <memory>

namespace zelm {

// A yes/no wish of the desktop that views follow (reduce motion, higher
// contrast): off until the desktop says otherwise and whenever it cannot be
// read. Main thread.
class DesktopSwitch : public QObject {
    Q_OBJECT
public:
    // What the log says when the wish comes and goes.
    struct Words {
        QString on;
        QString off;
    };

    DesktopSwitch(std::unique_ptr<DesktopSwitchSource> source, Words words, QObject *parent = nullptr);
    ~DesktopSwitch() override;

    bool isOn() const { return m_on; }

Q_SIGNALS:
    void changed(bool on);

private:
    std::unique_ptr<DesktopSwitchSource> m_source;
    Words m_words;
    bool m_on = false;
};

} // namespace zelm
