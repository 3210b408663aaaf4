#pragma once

#include <QString>

namespace zelm {

// Cuts secrets out of a text before it is logged: JWT-shaped strings,
// `Bearer` values, and the query and fragment of every URL. Texts from
// providers and server errors pass through here too, since they may quote a
// token or a signed URL back at us.
QString redact(const QString &text);

// True when `text` still holds a JWT-shaped string (for log audits in tests).
bool containsJwtShape(const QString &text);

} // namespace zelm
