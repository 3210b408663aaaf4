#pragma once

#include "readers/ConversationType.h"
#include "readers/IMessageAttachmentContent.h"
#include "readers/IMessageConversation.h"
#include "readers/IMessageMessage.h"
#include "readers/IMessageResult.h"
#include "readers/IMessageSearchResult.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelm {

class ContactResolver;
class MessagesDatabase;

// The read-only reader of the user's Messages database. Its operations are
// entered on the main thread and run one at a time, in order, on the
// service's own worker thread ("com.zelm.imessage"); none fails: every
// outcome is an envelope.
class IMessageService {
public:
    // `homeDirectory` holds Library/Messages; `resolver` names handles and
    // must outlive the service.
    IMessageService(QString homeDirectory, ContactResolver &resolver);
    ~IMessageService();
    IMessageService(const IMessageService &) = delete;
    IMessageService &operator=(const IMessageService &) = delete;

    // The user's home folder and the shared resolver; first used on the
    // main thread.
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

private:
    QThreadPool m_queue;
    std::unique_ptr<MessagesDatabase> m_database;
};

} // namespace zelm
