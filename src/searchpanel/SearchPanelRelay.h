#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "searchpanel/SearchPageEvent.h"
#include "searchpanel/SearchPageOrigin.h"
#include "searchpanel/SearchPanelEnvironment.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

#include <optional>

namespace zelm::searchpanel {

// What passes between the search page and the main window's document: the
// main document's context, into the page; a choice made in the page, to the
// main document, until that document answers it, gives up or goes; the
// panel's visibility; the global shortcuts' actions. Main thread.
class SearchPanelRelay {
public:
    static constexpr Duration contextRetryDelay = std::chrono::milliseconds(250);
    static constexpr int contextAttempts = 40;
    static constexpr Duration intentRetryDelay = std::chrono::milliseconds(100);
    static constexpr int intentAttempts = 50;

    // What the relay needs of the panel it serves.
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool isCurrentSession() const = 0;
        virtual bool isVisible() const = 0;
        virtual void show() = 0;
        // The window goes out of the way while the main document takes a
        // choice; the panel still counts as shown until the answer.
        virtual void stepAside() = 0;
        // Hides the panel as a person closing it does; hidden already, it
        // only lets the page rest once nothing more is due to it.
        virtual void hide() = 0;
        // A choice ended while the panel stays hidden: nothing more is due
        // to the page.
        virtual void choiceEnded() = 0;
        virtual void dispatch(SearchPageEvent event, const QString &json) = 0;
    };

    // `host`, `env`, `origin` and `scheduler` outlive the relay.
    SearchPanelRelay(Host &host, const SearchPanelEnvironment &env, const SearchPageOrigin &origin,
                     Scheduler &scheduler);

    // Asks the main document for its context until it answers.
    void requestContext();
    // The main document's context, for the page.
    void updateContext(const QString &json);
    // The latest context again, for a page that has just become ready.
    void replayContext();
    // A choice made in the page, handed to the main document.
    void forwardIntent(const QString &json);
    void navigate(const QString &path);
    // The main document's answer to the pending choice.
    void deliverResult(const QString &json);
    void sendShortcut(const QString &action);
    // The active tab changed or its document was replaced: a choice handed
    // to the old document will not be answered.
    void mainDocumentChanged();
    // Tells the main document whether the panel shows.
    void publishVisibility(bool visible);

    // The panel hid: the context request under way ends.
    void endContextRequest();
    // Everything ends (the panel goes).
    void clear();

    // A choice is with the main document.
    bool awaitsChoice() const { return m_pendingSelectionID || m_intentID; }
    std::optional<QString> pendingSelectionID() const { return m_pendingSelectionID; }
    std::optional<QString> latestContext() const { return m_latestContext; }

private:
    QCoro::Task<void> runContextRequest(QUuid id, quint64 generation);
    QCoro::Task<void> runIntentDelivery(QUuid id, quint64 generation, QString intentJson);
    QCoro::Task<bool> evaluateInMainDocument(QString script);
    bool mayContinue(const QUuid &id, const std::optional<QUuid> &current, quint64 generation) const;
    void armSelectionTimeout();

    Host &m_host;
    const SearchPanelEnvironment &m_env;
    const SearchPageOrigin &m_origin;
    Scheduler &m_scheduler;
    std::optional<QString> m_latestContext;
    std::optional<QUuid> m_contextID;
    std::optional<QUuid> m_intentID;
    std::optional<QString> m_pendingSelectionID;
    ScopedTimer m_selectionTimeout;
    // Last, so running tasks end first; cancelled by clear().
    TaskGuard m_tasks;
};

} // namespace zelm::searchpanel
