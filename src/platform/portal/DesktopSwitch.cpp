#include "platform/portal/DesktopSwitch.h"

#include "core/Logger.h"

namespace zelm {

namespace {
const Logger logger("DesktopSwitch");
}

DesktopSwitch::DesktopSwitch(std::unique_ptr<DesktopSwitchSource> source, Words words, QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_words(std::move(words))
{
    // The source is owned here, so its callbacks never outlive this object.
    m_source->start([this](bool on) {
        if (on == m_on)
            return;
        m_on = on;
        logger.info(on ? m_words.on : m_words.off);
        Q_EMIT changed(on);
    });
}

DesktopSwitch::~DesktopSwitch() = default;

} // namespace zelm

#include "moc_DesktopSwitch.cpp"
