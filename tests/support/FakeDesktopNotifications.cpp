/*
 * Plays a notification server in memory: add() puts requests on the shown list, while remove() and
 * click() take them off. The methods here only append to added and removed, so a test can still
 * check what has left the screen. Refusals come from optional fields that the coroutines read.
 */
#include "FakeDesktopNotifications.h"

#include <stdexcept>

#include <algorithm>

namespace zelm::test {

void FakeDesktopNotifications::setCategories(const QList<platform::NotificationCategory> &list)
{
    categories = list;
    ++categoryRegistrations;
}

QCoro::Task<std::optional<QString>> FakeDesktopNotifications::add(platform::NotificationRequest request)
{
    added.push_back(request);
    if (refuseNext) {
        // Taking the refusal clears it, so one setting fails one add() and leaves shown as it was.
        auto error = std::exchange(refuseNext, std::nullopt);
        co_return error;
    }
    std::erase_if(shown, [&](const auto &r) { return r.identifier == request.identifier; });
    shown.push_back(std::move(request));
    co_return std::nullopt;
}

void FakeDesktopNotifications::remove(const QStringList &identifiers)
{
    for (const auto &id : identifiers) {
        removed << id;
        std::erase_if(shown, [&](const auto &r) { return r.identifier == id; });
    }
}

QCoro::Task<platform::NotificationAuthorization> FakeDesktopNotifications::authorization()
{
    co_return status;
}

QCoro::Task<bool> FakeDesktopNotifications::requestAuthorization()
{
    // Unlike refuseNext this stays set, so repeated calls throw too; the caller gets the exception
    // on co_await.
    if (refuseRequest)
        throw std::runtime_error(refuseRequest->toStdString());
    co_return status == platform::NotificationAuthorization::authorized;
}

const platform::NotificationRequest *FakeDesktopNotifications::shownById(const QString &identifier) const
{
    for (const auto &r : shown) {
        if (r.identifier == identifier)
            return &r;
    }
    return nullptr;
}

bool FakeDesktopNotifications::click(const QString &identifier, const QString &action)
{
    const auto *request = shownById(identifier);
    if (!request)
        return false;
    // request points into shown, so userInfo is copied out before the erase below invalidates the
    // pointer.
    platform::NotificationResponse response{action, identifier, request->userInfo};
    // Clicking dismisses the notification, as servers do.
    std::erase_if(shown, [&](const auto &r) { return r.identifier == identifier; });
    Q_EMIT responded(response);
    return true;
}

} // namespace zelm::test
