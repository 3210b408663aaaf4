#pragma once

#include <QString>

namespace zelm::desktop {

// The answer to a quit request: quit now, stay, or answer later (a Boolean
// follows through the quit controller's reply).
enum class TerminateReply {
    now,
    cancel,
    later,
};

inline QString name(TerminateReply reply)
{
    switch (reply) {
    case TerminateReply::now:
        return QStringLiteral("now");
    case TerminateReply::cancel:
        return QStringLiteral("cancel");
    case TerminateReply::later:
        return QStringLiteral("later");
    }
    return QStringLiteral("cancel");
}

} // namespace zelm::desktop
