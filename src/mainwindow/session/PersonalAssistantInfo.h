#pragma once

#include "core/json/AnyCodable.h"

#include <QString>

#include <optional>

namespace zelm::mainwindow {

// The user's personal assistant as the backend reports it.
struct PersonalAssistantInfo {
    QString id; // "_id"
    QString name;
    std::optional<QString> customEmailAddress;

    // The custom address with its first character upper-cased when there
    // is one, else the name.
    QString displayName() const;
    // None for a value that is not such a record.
    static std::optional<PersonalAssistantInfo> decode(const AnyCodable &value);
};

} // namespace zelm::mainwindow
