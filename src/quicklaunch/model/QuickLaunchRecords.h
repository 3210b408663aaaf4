#pragma once

#include "quicklaunch/search/SessionSearchHit.h"
#include "quicklaunch/search/SessionSearchText.h"

#include "backend/api/ResearchedPeopleListResearchedPeopleForMentionResultItem.h"
#include "backend/api/TasksQueriesListPinnedTasksResultItem.h"
#include "core/json/AnyCodable.h"

#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace zelm::quicklaunch {

using PinnedTask = api::TasksQueriesListPinnedTasksResultItem;
using Person = api::ResearchedPeopleListResearchedPeopleForMentionResultItem;

// One conversation of the assistant.
struct QuickLaunchThread {
    QString id;
    QString title;
    std::optional<bool> isUnread;

    bool operator==(const QuickLaunchThread &) const = default;
    // Throws RecordDecodingError.
    static QuickLaunchThread decode(const AnyCodable &value);
    static std::vector<QuickLaunchThread> decodeList(const AnyCodable &value);
    // Lenient: a malformed element gives none; an "isUnread" of another type
    // is no flag.
    static std::optional<QuickLaunchThread> from(const AnyCodable &value);
};

// One workflow ("routine") of the user.
struct QuickLaunchWorkflow {
    QString id;
    QString name;
    std::optional<QString> description;
    std::optional<bool> isEnabled;

    static QuickLaunchWorkflow decode(const AnyCodable &value);
    static std::vector<QuickLaunchWorkflow> decodeList(const AnyCodable &value);
};

// One item of the user's content library.
struct QuickLaunchContentNode {
    struct InternalRef {
        QString table;
        QString id;
    };
    struct ExternalRef {
        std::optional<QString> webViewLink;
    };
    QString id;
    QString name;
    std::optional<QString> displayTitle;
    QString contentType;
    QString origin;
    std::optional<InternalRef> internalRef;
    std::optional<ExternalRef> externalRef;

    static QuickLaunchContentNode decode(const AnyCodable &value);
    static std::vector<QuickLaunchContentNode> decodeList(const AnyCodable &value);

    // displayTitle when present (even empty), else name.
    QString label() const;
    // "<Type> · <Origin>".
    QString subtitle() const;
    QString icon() const;
};

enum class PinnedItemsState { Loading, Loaded, Failed };

// What choosing a row does, with what it needs.
struct QuickLaunchResultKind {
    enum class Type {
        CopyAssistantEmail,
        Thread,
        Session,
        PinnedThread,
        PinnedTask,
        Workflow,
        Person,
        Content,
        Page,
        NewChat,
        NewTask,
        NewDocument,
        StartRecording,
        RetryPinnedItems,
        CaptureFullScreen,
        CaptureSelection,
        SwitchTheme,
    };
    struct Page {
        QString name;
        QString path;
        QString icon;
    };
    using Payload = std::variant<std::monostate, QString, QuickLaunchThread, SessionSearchHit, PinnedTask,
                                 QuickLaunchWorkflow, Person, QuickLaunchContentNode, Page>;

    Type type = Type::NewChat;
    Payload payload;

    static QuickLaunchResultKind plain(Type type) { return {type, {}}; }
    template <class T>
    const T *as() const
    {
        return std::get_if<T>(&payload);
    }
};

// One row of the launcher; rows are told apart by `id` alone.
struct QuickLaunchResult {
    QString id;
    QString title;
    std::optional<QString> subtitle;
    QString icon;
    QuickLaunchResultKind kind;
    std::optional<SessionSearchText> titleHighlight;
    std::optional<SessionSearchText> subtitleHighlight;
};

} // namespace zelm::quicklaunch
