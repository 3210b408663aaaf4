#include "platform/portal/ContrastPreference.h"

#include "core/ServiceRoot.h"
#include "platform/portal/PortalHigherContrastSource.h"

namespace zelm {

ContrastPreference::ContrastPreference(std::unique_ptr<HigherContrastSource> source, QObject *parent)
    : DesktopSwitch(std::move(source),
                    {QStringLiteral("the desktop asks for higher contrast"),
                     QStringLiteral("the desktop's contrast is normal")},
                    parent)
{
    connect(this, &DesktopSwitch::changed, this, &ContrastPreference::higherContrastChanged);
}

ContrastPreference::~ContrastPreference() = default;

ContrastPreference &ContrastPreference::shared()
{
    return ServiceRoot::current().instance<ContrastPreference>(
        [] { return std::make_unique<ContrastPreference>(std::make_unique<PortalHigherContrastSource>()); });
}

} // namespace zelm

#include "moc_ContrastPreference.cpp"
