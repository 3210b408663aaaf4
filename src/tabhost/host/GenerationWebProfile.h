#pragma once

#include "core/Clock.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

class QWebEnginePage;
class QWebEngineProfile;

namespace zelm::auth {
class SharedWebProfile;
}

namespace zelm::tabhost {

// The website data (local storage, IndexedDB, cache, cookies) of one web
// session lives in its own off-the-record profile, made on first use and
// dropped at tear-down, so nothing an old account's pages stored is visible
// to the next sign-in. That profile is the shared web profile's current one:
// the hand-over's cookies and every web view are on it. Pages are made
// through `createPage` (or found in the window tree at release), so the
// profile is deleted only once they are gone. Main thread.
class GenerationWebProfile : public QObject {
    Q_OBJECT

public:
    // Over the process's shared web profile.
    explicit GenerationWebProfile(Scheduler &scheduler, QObject *parent = nullptr);
    GenerationWebProfile(auth::SharedWebProfile &source, Scheduler &scheduler, QObject *parent = nullptr);
    ~GenerationWebProfile() override;

    // The current session's profile, made on first use.
    QWebEngineProfile &profile();
    bool hasProfile() const;
    // Sessions seen so far through this holder (the one current when it was
    // made counts; a new one begins with the first `profile()` after a
    // release).
    int sessionCount() const;

    // A page on the current profile, tracked so that the profile outlives it.
    QWebEnginePage *createPage(QObject *parent = nullptr);
    int livePageCount() const;

    // Ends the current session's website data: the cookies are deleted at
    // once, and the profile, with its cache and storage, is deleted as soon
    // as its pages (those made here and those of web views still in the
    // window tree) are gone, waiting at most `limit`. A profile whose pages
    // outlive the limit is never handed out again and goes with its last
    // page; the result is then false. Without a profile the result is true
    // at once.
    QCoro::Task<bool> release(Duration limit);

private:
    QPointer<auth::SharedWebProfile> m_source;
    Scheduler *m_scheduler;
    int m_sessionsBefore = 0;
};

} // namespace zelm::tabhost
