/*
 * Gives each hand-over failure its text, built once at construction so that `what()` can hand out
 * a stable pointer without allocating.
 */
#include "auth/websession/WebAuthError.h"

namespace zelm::auth {

WebAuthError::WebAuthError(Kind kind) : m_kind(kind) { m_what = description().toStdString(); }

QString WebAuthError::description() const
{
    switch (m_kind) {
    case Kind::InvalidURL: return QStringLiteral("Invalid URL configuration");
    case Kind::HandoffFailed: return QStringLiteral("Failed to complete authentication handoff");
    }
    return QString();
}

} // namespace zelm::auth
