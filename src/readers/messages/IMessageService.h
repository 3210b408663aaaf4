#pragma once

#include "readers/ReaderLocations.h"
#include "readers/messages/ConversationType.h"
#include "readers/messages/IMessageAttachmentContent.h"
#include "readers/messages/IMessageConversation.h"
#include "readers/messages/IMessageMessage.h"
#include "readers/messages/IMessageResult.h"
#include "readers/messages/IMessageSearchResult.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelm {

class ContactResolver;
class MessagesDatabase;
class UserDefaults;

// The read-only reader of the user's Messages database. Its operations are
// entered on the main thread and run one at a time, in order, on the
// service's own worker thread ("com.zelm.imessage"); none fails: every
// outcome is an envelope.
class IMessageService : public QObject {
    Q_OBJECT
public:
    // `resolver` names handles and must outlive the service.
    IMessageService(ReaderLocations locations, ContactResolver &resolver, QObject *parent = nullptr);
    ~IMessageService() override;

    // Follows the location settings of the standard user defaults and uses
    // the shared resolver; first used on the main thread.
    static IMessageService &shared();

    QCoro::Task<IMessageResult<std::vector<IMessageConversation>>>
    listConversations(std::int64_t limit, ConversationType type, bool unreadOnly,
                      std::optional<std::string> contactIdentifier);
    QCoro::Task<IMessageResult<std::vector<IMessageMessage>>>
    getMessages(std::string conversationId, std::int64_t limit, std::optional<std::string> before,
                std::optional<std::string> since, bool unreadOnly, std::optional<bool> hasAttachments);
    QCoro::Task<IMessageResult<std::vector<IMessageSearchResult>>>
    searchMessages(std::string query, std::int64_t limit, std::optional<std::string> conversationId,
                   std::optional<std::string> before, std::optional<std::string> since);
    QCoro::Task<IMessageResult<std::vector<IMessageAttachmentContent>>> getAttachments(std::string messageId);

    // Closes the connection on the worker; the next operation reopens it.
    void invalidateConnection();
    // Operations entered from now on read from `locations`.
    void setLocations(const ReaderLocations &locations);
    // Applies the location settings of `defaults` now and whenever one of
    // them changes.
    void followSettings(UserDefaults &defaults, const QString &home);

private:
    // Runs `job` on the worker; an exception there is logged, never thrown
    // into the pool.
    template <class F>
    void onWorker(const char *where, F job);

    ContactResolver &m_resolver;
    QThreadPool m_queue;
    std::unique_ptr<MessagesDatabase> m_database;
};

} // namespace zelm
