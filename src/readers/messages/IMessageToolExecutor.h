#pragma once

#include "core/TaskGuard.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace zelm {

class IMessageService;

// The one entry through which the agent reads the local Messages data:
// decodes a tool's parameters, calls the reader and answers the encoded
// envelope. Main thread; never fails (every outcome is an envelope, or empty
// bytes when not even the failure envelope can be written). A call still
// running when the executor goes ends with Cancelled.
class IMessageToolExecutor {
public:
    explicit IMessageToolExecutor(IMessageService &service);

    static IMessageToolExecutor &shared();

    // "list_imessage_conversations", "get_imessage_messages",
    // "search_imessage", "get_imessage_attachments"; `parameters` is the
    // tool's input object as UTF-8 JSON.
    QCoro::Task<QByteArray> execute(QString toolName, QByteArray parameters);

private:
    QCoro::Task<QByteArray> executeListConversations(QByteArray parameters);
    QCoro::Task<QByteArray> executeGetMessages(QByteArray parameters);
    QCoro::Task<QByteArray> executeSearchMessages(QByteArray parameters);
    QCoro::Task<QByteArray> executeGetAttachments(QByteArray parameters);

    IMessageService &m_service;
    TaskGuard m_guard;
};

} // namespace zelm
