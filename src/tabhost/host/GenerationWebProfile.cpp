#include "tabhost/host/GenerationWebProfile.h"

#include "auth/websession/SharedWebProfile.h"
#include "core/Coro.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QWidget>

namespace zelm::tabhost {

namespace {

// Pages of web views made elsewhere (the view is their parent): a page
// deleted under its view would leave the view with a dangling page, so the
// profile must wait for them too.
void adoptViewPages(auth::SharedWebProfile &source)
{
    if (!source.hasProfile() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    const auto widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        const auto pages = widget->findChildren<QWebEnginePage *>(Qt::FindDirectChildrenOnly);
        for (QWebEnginePage *page : pages)
            source.adoptPage(page);
    }
}

} // namespace

GenerationWebProfile::GenerationWebProfile(Scheduler &scheduler, QObject *parent)
    : GenerationWebProfile(auth::SharedWebProfile::shared(), scheduler, parent)
{
}

GenerationWebProfile::GenerationWebProfile(auth::SharedWebProfile &source, Scheduler &scheduler, QObject *parent)
    : QObject(parent),
      m_source(&source),
      m_scheduler(&scheduler),
      m_sessionsBefore(source.sessionCount() - (source.hasProfile() ? 1 : 0))
{
}

// The profile belongs to the shared web profile, which outlives its pages.
GenerationWebProfile::~GenerationWebProfile() = default;

QWebEngineProfile &GenerationWebProfile::profile() { return m_source->profile(); }

bool GenerationWebProfile::hasProfile() const { return m_source && m_source->hasProfile(); }

int GenerationWebProfile::sessionCount() const { return m_source ? m_source->sessionCount() - m_sessionsBefore : 0; }

QWebEnginePage *GenerationWebProfile::createPage(QObject *parent) { return m_source->createPage(parent); }

int GenerationWebProfile::livePageCount() const { return m_source ? m_source->livePageCount() : 0; }

QCoro::Task<bool> GenerationWebProfile::release(Duration limit)
{
    QPointer<auth::SharedWebProfile> source = m_source;
    if (!source)
        co_return true;
    adoptViewPages(*source);
    auto released = source->release(limit, *m_scheduler);
    const bool gone = co_await released;
    co_return gone;
}

} // namespace zelm::tabhost

#include "moc_GenerationWebProfile.cpp"
