/*
 * Keeps the dialog it holds in step with the presentation's state. Signals from the presentation,
 * flag changes and a close by the user all end in sync(), which compares the current identity and
 * shown state with the dialog, then opens one or takes it down. What the dialog reports goes back
 * with the identity captured when it was opened, so the presentation can tell a late report from a
 * current one. The end of a dismissal is posted to a later turn of the event loop.
 */
#include "permissions/restart/OnboardingSheet.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "permissions/restart/OnboardingSheetDialog.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace zelm::permissions {

namespace {
const Logger logger("permissions");
} // namespace

OnboardingSheet::OnboardingSheet(QWidget *host, OnboardingSheetPresentation &presentation, OnboardingRequestFlag flag,
                                 ContentFactory makeContent)
    : QObject(host), m_host(host), m_presentation(&presentation), m_flag(std::move(flag)),
      m_makeContent(std::move(makeContent))
{
    // Read before attaching, so the first requestFlagChanged() is compared with the real starting
    // value and not with false.
    m_lastFlag = m_flag.read && m_flag.read();
    presentation.attach(m_flag, this);
    connectGuarded(&presentation, &OnboardingSheetPresentation::presentationIDChanged, this, logger,
                   "OnboardingSheet::presentationID", [this] { sync(); });
    connectGuarded(&presentation, &OnboardingSheetPresentation::isDismissingChanged, this, logger,
                   "OnboardingSheet::isDismissing", [this] { sync(); });
    sync();
}

OnboardingSheet::~OnboardingSheet()
{
    if (m_dialog) {
        m_dialog->disconnect(this);
        delete m_dialog.data();
    }
    // Disconnected before detach(), because detach() can emit presentationIDChanged and would then
    // run sync() during destruction.
    if (m_presentation) {
        m_presentation->disconnect(this);
        m_presentation->detach(this);
    }
}

void OnboardingSheet::requestFlagChanged()
{
    const bool now = m_flag.read && m_flag.read();
    const bool changed = now != m_lastFlag;
    m_lastFlag = now;
    if (changed && m_presentation)
        m_presentation->sourceDidChange();
    sync();
}

void OnboardingSheet::sync()
{
    // A call that arrives while the loop runs only asks for one more round, so open() and
    // takeDown() never nest and the last state wins.
    if (m_syncing) {
        m_syncAgain = true;
        return;
    }
    m_syncing = true;
    do {
        m_syncAgain = false;
        if (!m_presentation || !m_host)
            break;
        const QUuid id = m_presentation->presentationID();
        if (m_dialog && m_dialog->presentationID() != id)
            takeDown(false); // an earlier presentation's: its calls are ignored now
        const bool shown = m_presentation->isShown(id);
        // A dialog already hidden by its own close stays held here while a dismissal is pending;
        // it goes when the identity changes.
        if (shown && !m_dialog)
            open(id);
        else if (!shown && m_dialog && m_dialog->isVisible())
            takeDown(true);
    } while (m_syncAgain);
    m_syncing = false;
}

void OnboardingSheet::open(const QUuid &id)
{
    QWidget *content = m_makeContent ? m_makeContent(nullptr) : nullptr;
    if (!content) {
        logger.warning(QStringLiteral("The onboarding sheet has no content; not shown"));
        return;
    }
    auto *dialog = new OnboardingSheetDialog(id, content, m_host);
    // The main window may change its frame while the sheet is up (the
    // desktop shell goes frameless once the page arrives); the sheet follows.
    m_host->window()->installEventFilter(this);
    // Held and connected before dialog->open(), since showing the dialog can emit appeared()
    // before that call returns.
    m_dialog = dialog;
    connectGuarded(dialog, &OnboardingSheetDialog::appeared, this, logger, "OnboardingSheet::appeared",
                   [this, id] {
                       if (m_presentation)
                           m_presentation->didAppear(id);
                   });
    connectGuarded(dialog, &OnboardingSheetDialog::escapePressed, this, logger, "OnboardingSheet::escape",
                   [this, id] {
                       if (m_presentation)
                           m_presentation->dismiss(id);
                   });
    // hide() does not emit finished(), so takeDown() and followParentWindow() are not mistaken for
    // a close.
    connectGuarded(dialog, &QDialog::finished, this, logger, "OnboardingSheet::closed",
                   [this, id] { userClosed(id); });
    dialog->open();
}

bool OnboardingSheet::eventFilter(QObject *watched, QEvent *event)
{
    // Made again (new frame, translucency) or shown again, the main window
    // is mapped over the sheet; once that is done the sheet goes back on top.
    const bool remade = event->type() == QEvent::Show || event->type() == QEvent::WinIdChange;
    // Several such events in one turn lead to a single restack, and the event itself is passed on
    // in any case.
    if (remade && m_host && watched == m_host->window() && m_dialog && !m_followPending) {
        m_followPending = true;
        QTimer::singleShot(0, this, guarded(logger, "OnboardingSheet::followWindow", [this] {
                               m_followPending = false;
                               if (m_dialog)
                                   m_dialog->followParentWindow();
                           }));
    }
    return QObject::eventFilter(watched, event);
}

void OnboardingSheet::userClosed(const QUuid &id)
{
    // The window manager (or the content) closed the sheet.
    if (!m_presentation)
        return;
    // Outside a quit attempt this replaces the identity, so the report posted next carries an old
    // one and is ignored; during an attempt the identity stays and the report counts.
    m_presentation->setShown(id, false);
    reportDismissalEnded(id);
    sync();
}

void OnboardingSheet::reportDismissalEnded(const QUuid &id)
{
    // The dismissal ends after this turn, as an animation would.
    QPointer<OnboardingSheetPresentation> presentation = m_presentation;
    QTimer::singleShot(0, this, guarded(logger, "OnboardingSheet::didDismiss", [presentation, id] {
                           if (presentation)
                               presentation->didDismiss(id);
                       }));
}

void OnboardingSheet::takeDown(bool reportDismissal)
{
    QPointer<OnboardingSheetDialog> dialog = m_dialog;
    m_dialog = nullptr;
    if (!dialog)
        return;
    const QUuid id = dialog->presentationID();
    dialog->disconnect(this);
    dialog->hide();
    // Deleted later because the dialog's own finished() may still be on the call stack, through
    // userClosed() and sync().
    dialog->deleteLater();
    if (!reportDismissal)
        return;
    reportDismissalEnded(id);
}

} // namespace zelm::permissions

#include "moc_OnboardingSheet.cpp"
