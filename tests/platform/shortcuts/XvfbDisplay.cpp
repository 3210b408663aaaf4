#include "XvfbDisplay.h"

#include "support/Wait.h"

namespace zelm::test {

XvfbDisplay::~XvfbDisplay()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString XvfbDisplay::start()
{
    // -displayfd: Xvfb picks a free display and prints its number.
    // -noreset: clients come and go; a reset would drop the keymap between.
    m_process.start(QStringLiteral(ZELM_XVFB),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                     QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_process.waitForStarted(10000))
        return {};
    if (!pumpUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }))
        return {};
    const QString number = QString::fromUtf8(m_process.readLine()).trimmed();
    m_name = number.isEmpty() ? QString() : QStringLiteral(":") + number;
    return m_name;
}

} // namespace zelm::test
