#include "platform/portal/MotionPreference.h"

#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "platform/portal/PortalReduceMotionSource.h"

namespace zelm {

namespace {
const Logger logger("MotionPreference");
}

MotionPreference::MotionPreference(std::unique_ptr<ReduceMotionSource> source, QObject *parent)
    : QObject(parent), m_source(std::move(source))
{
    // The source is owned here, so its callbacks never outlive this object.
    m_source->start([this](bool reduce) {
        if (reduce == m_reduceMotion)
            return;
        m_reduceMotion = reduce;
        logger.info(reduce ? QStringLiteral("the desktop asks for reduced motion")
                           : QStringLiteral("the desktop allows motion"));
        Q_EMIT reduceMotionChanged(reduce);
    });
}

MotionPreference::~MotionPreference() = default;

MotionPreference &MotionPreference::shared()
{
    return ServiceRoot::current().instance<MotionPreference>(
        [] { return std::make_unique<MotionPreference>(std::make_unique<PortalReduceMotionSource>()); });
}

} // namespace zelm

#include "moc_MotionPreference.cpp"
