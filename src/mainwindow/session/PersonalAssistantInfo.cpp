/*
 * Reads the assistant record from decoded JSON and picks the name to show for it.
 */
#include "mainwindow/session/PersonalAssistantInfo.h"

namespace zelm::mainwindow {

QString PersonalAssistantInfo::displayName() const
{
    if (customEmailAddress && !customEmailAddress->isEmpty()) {
        QString text = *customEmailAddress;
        // Upper-case the first character only; the rest stays as written.
        const qsizetype firstLength = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
        // A character outside the basic plane fills two UTF-16 units, which must be upper-cased
        // together. "helper" splits into "h" and "elper" and becomes "Helper".
        return text.left(firstLength).toUpper() + text.mid(firstLength);
    }
    return name;
}

std::optional<PersonalAssistantInfo> PersonalAssistantInfo::decode(const AnyCodable &value)
{
    if (!value.object())
        return std::nullopt;
    const AnyCodable *id = value.find("_id");
    const AnyCodable *name = value.find("name");
    if (!id || !id->string() || !name || !name->string())
        return std::nullopt;
    PersonalAssistantInfo info;
    info.id = QString::fromStdString(*id->string());
    info.name = QString::fromStdString(*name->string());
    // An absent or null address leaves the field unset, but one of another type rejects the whole
    // record.
    if (const AnyCodable *custom = value.find("customEmailAddress"); custom && !custom->isNull()) {
        if (!custom->string())
            return std::nullopt;
        info.customEmailAddress = QString::fromStdString(*custom->string());
    }
    return info;
}

} // namespace zelm::mainwindow
