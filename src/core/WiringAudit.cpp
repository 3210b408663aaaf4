#include "core/WiringAudit.h"

#include "core/ServiceRoot.h"

#include <memory>

namespace zelm {

WiringAudit &WiringAudit::shared()
{
    return ServiceRoot::current().instance<WiringAudit>([] { return std::make_unique<WiringAudit>(); });
}

void WiringAudit::note(const QStringList &names)
{
    for (const QString &name : names) {
        if (!m_names.contains(name))
            m_names << name;
    }
}

} // namespace zelm
