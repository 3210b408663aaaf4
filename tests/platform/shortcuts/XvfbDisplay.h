#pragma once

#include <QProcess>
#include <QString>

namespace zelm::test {

// A private Xvfb for one test, stopped with the object.
class XvfbDisplay {
public:
    ~XvfbDisplay();
    // The display name (":N"); empty when Xvfb did not start.
    QString start();
    QString name() const { return m_name; }

private:
    QProcess m_process;
    QString m_name;
};

} // namespace zelm::test
