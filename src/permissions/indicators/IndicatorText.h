#pragma once

#include <QCoreApplication>
#include <QString>

namespace zelm::permissions::indicators {

// A fixed label, looked up in the app's "Localizable" translations.
inline QString localized(const char *key)
{
    return QCoreApplication::translate("Localizable", key);
}

} // namespace zelm::permissions::indicators
