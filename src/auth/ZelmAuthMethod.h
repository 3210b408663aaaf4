#pragma once

#include <QString>

namespace zelm::auth {

enum class ZelmAuthMethod { Google, Microsoft, Phone };

// The last path element of the method's sign-in page.
inline QString loginPath(ZelmAuthMethod method)
{
    switch (method) {
    case ZelmAuthMethod::Google: return QStringLiteral("login");
    case ZelmAuthMethod::Microsoft: return QStringLiteral("microsoft-login");
    case ZelmAuthMethod::Phone: return QStringLiteral("phone-login");
    }
    return QStringLiteral("login");
}

} // namespace zelm::auth
