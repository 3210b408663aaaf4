#include "platform/portal/MotionPreference.h"

#include "core/ServiceRoot.h"
#include "platform/portal/PortalReduceMotionSource.h"

namespace zelm {

MotionPreference::MotionPreference(std::unique_ptr<ReduceMotionSource> source, QObject *parent)
    : DesktopSwitch(std::move(source),
                    {QStringLiteral("the desktop asks for reduced motion"), QStringLiteral("the desktop allows motion")},
                    parent)
{
    connect(this, &DesktopSwitch::changed, this, &MotionPreference::reduceMotionChanged);
}

MotionPreference::~MotionPreference() = default;

MotionPreference &MotionPreference::shared()
{
    return ServiceRoot::current().instance<MotionPreference>(
        [] { return std::make_unique<MotionPreference>(std::make_unique<PortalReduceMotionSource>()); });
}

} // namespace zelm

#include "moc_MotionPreference.cpp"
