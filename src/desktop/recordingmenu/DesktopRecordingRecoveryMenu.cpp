/*
 * Shows a popup menu of local recordings, each with a submenu to play, upload or delete it. show()
 * checks the session and the view, builds a new menu, blocks until it is dismissed and destroys it
 * before calling onDismiss. The entries are a snapshot taken by build(), so they carry only a
 * recording's id. When one is triggered, actionableRecordingID looks that id up in the store again
 * before anything is uploaded or deleted.
 */
#include "desktop/recordingmenu/DesktopRecordingRecoveryMenu.h"

#include "auth/recovery/AuthModel.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "desktop/recordingmenu/RecordingMenuModel.h"
#include "desktop/recordingmenu/RecordingRecoveryMenuPlayer.h"
#include "recording/store/LocalRecordingStore.h"

#include <QIcon>
#include <QMenu>
#include <QWidget>
#include <QWidgetAction>

#include <memory>

namespace zelm::desktop {

namespace {
const Logger logger("desktop-recording-menu");
} // namespace

using recording::LocalRecording;

DesktopRecordingRecoveryMenu::DesktopRecordingRecoveryMenu(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    if (!m_deps.scheduler)
        m_deps.scheduler = &Scheduler::system();
}

DesktopRecordingRecoveryMenu::~DesktopRecordingRecoveryMenu()
{
    close();
}

DesktopRecordingRecoveryMenu &DesktopRecordingRecoveryMenu::shared()
{
    // Built with empty dependencies, so the constructor, store() and signedIn() fall back to the
    // application-wide services.
    return ServiceRoot::current().instance<DesktopRecordingRecoveryMenu>(
        [] { return std::make_unique<DesktopRecordingRecoveryMenu>(Dependencies{}); });
}

recording::LocalRecordingStore &DesktopRecordingRecoveryMenu::store() const
{
    return m_deps.store ? *m_deps.store : recording::LocalRecordingStore::shared();
}

bool DesktopRecordingRecoveryMenu::signedIn() const
{
    if (m_deps.isSignedIn)
        return m_deps.isSignedIn();
    return auth::AuthModel::shared().sessionPhase() == auth::SessionPhase::SignedIn;
}

void DesktopRecordingRecoveryMenu::show(QWidget *view, const QHash<QString, QString> &anchor,
                                        std::function<void()> onDismiss)
{
    // The tests run from left to right, each pointer checked before it is used. windowHandle() is
    // null until the window has a native counterpart.
    if (!signedIn() || !view || !view->window() || !view->window()->windowHandle() || !view->isVisible())
        return;
    // Worked out before close(), so an unusable anchor leaves a menu that is already open
    // untouched.
    const std::optional<QRectF> rect = anchorRect(anchor, QSizeF(view->size()));
    if (!rect)
        return;
    close();

    auto menu = std::make_unique<QMenu>(QString::fromLatin1(menuTitle));
    build(*menu);
    // Lets close() reach the menu while it is being shown. It is cleared right after the showing,
    // because the menu is destroyed within this call.
    m_menu = menu.get();
    // Top-left of the menu at the anchor's bottom-left: just under the button.
    const QPoint at = view->mapToGlobal(QPointF(rect->left(), rect->bottom()).toPoint());
    // Like exec(), present must return only when it has finished with the menu, which is destroyed
    // just below.
    if (m_deps.present)
        m_deps.present(*menu, at);
    else
        menu->exec(at);
    m_menu = nullptr;
    // Closing stops every player; nothing of the menu outlives the showing.
    for (QMenu *sub : menu->findChildren<QMenu *>())
        sub->hide();
    // Destroyed before the callback, so onDismiss runs with no menu left and m_menu already null.
    menu.reset();
    if (onDismiss)
        onDismiss();
}

void DesktopRecordingRecoveryMenu::close()
{
    // Only ends the showing; the cleanup happens in show() once exec() returns.
    if (m_menu)
        m_menu->close();
}

void DesktopRecordingRecoveryMenu::build(QMenu &menu)
{
    // A section is a separator with text, and a menu with collapsible separators hides one at its
    // very top, which would take the title with it.
    menu.setSeparatorsCollapsible(false);
    menu.addSection(QString::fromLatin1(menuTitle));
    const QList<LocalRecording> recordings = menuRecordings(store().recordings());
    if (recordings.isEmpty()) {
        menu.addAction(QString::fromLatin1(emptyTitle))->setEnabled(false);
        return;
    }
    for (const LocalRecording &recording : recordings) {
        const QString title = recordingTitle(recording);
        const QString subtitle = recordingSubtitle(recording);
        // The menu owns the submenu, so show() finds it through findChildren and it goes when the
        // menu does.
        auto *sub = new QMenu(title, &menu);
        QAction *item = menu.addMenu(sub);
        item->setIcon(QIcon::fromTheme(QStringLiteral("audio-x-generic")));
        // The subtitle shows in the menu's right-hand column.
        item->setText(title + QLatin1Char('\t') + subtitle);
        // The item's text now joins both parts with a tab; the properties keep each readable on
        // its own.
        item->setProperty("title", title);
        item->setProperty("subtitle", subtitle);
        item->setData(recording.id);
        // Disabling the item also keeps its submenu shut. This reflects the status at build time
        // only, hence the second check in actionableRecordingID.
        item->setEnabled(recording.uploadStatus != LocalRecording::UploadStatus::Uploading);

        QAction *upload = actionItem(*sub, QStringLiteral("Upload"), QStringLiteral("go-up"), recording.id,
                                     &DesktopRecordingRecoveryMenu::uploadRecording);
        // Stays disabled until the player reports that it is ready. The action is created before
        // the player because the callback needs it, yet joins the submenu after the playback row.
        upload->setEnabled(false);
        QAction *remove = actionItem(*sub, QStringLiteral("Delete"), QStringLiteral("edit-delete"), recording.id,
                                     &DesktopRecordingRecoveryMenu::deleteRecording);

        RecordingRecoveryMenuPlayer::Dependencies playerDeps;
        playerDeps.store = &store();
        playerDeps.scheduler = m_deps.scheduler;
        playerDeps.openAudio = m_deps.openAudio;
        playerDeps.reporter = m_deps.reporter;
        QPointer<QAction> uploadItem(upload);
        auto *player = new RecordingRecoveryMenuPlayer(
            recording,
            [uploadItem](bool ready) {
                if (uploadItem)
                    uploadItem->setEnabled(ready);
            },
            std::move(playerDeps));
        // The widget must be in place before the action joins the menu, or
        // the menu never shows it.
        auto *playback = new QWidgetAction(sub);
        playback->setText(QStringLiteral("Playback"));
        // The action takes ownership of the player, so the player is destroyed along with the
        // submenu.
        playback->setDefaultWidget(player);
        sub->addAction(playback);
        sub->addSeparator();
        sub->addAction(upload);
        sub->addAction(remove);
    }
}

QAction *DesktopRecordingRecoveryMenu::actionItem(QMenu &menu, const QString &title, const QString &iconName,
                                                  const QString &id,
                                                  void (DesktopRecordingRecoveryMenu::*action)(QAction *))
{
    // The submenu owns the action, but ownership alone does not list it; build() adds it where it
    // belongs.
    auto *item = new QAction(QIcon::fromTheme(iconName), title, &menu);
    item->setData(id);
    QPointer<QAction> self(item);
    connectGuarded(item, &QAction::triggered, this, logger, "DesktopRecordingRecoveryMenu::triggered",
                   [this, self, action] {
                       if (self)
                           (this->*action)(self);
                   });
    return item;
}

std::optional<QString> DesktopRecordingRecoveryMenu::actionableRecordingID(QAction *sender) const
{
    if (!sender || !signedIn())
        return std::nullopt;
    const QVariant data = sender->data();
    // toString() would also convert other types, turning a number 7 into "7", so only a real
    // string is accepted as an id.
    if (data.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString id = data.toString();
    // The recording may have gone or begun uploading since the menu was built. Either case gives
    // no id, and the click then does nothing.
    for (const LocalRecording &r : store().recordings()) {
        if (r.id != id)
            continue;
        if (r.uploadStatus == LocalRecording::UploadStatus::Uploading)
            return std::nullopt;
        return id;
    }
    return std::nullopt;
}

void DesktopRecordingRecoveryMenu::uploadRecording(QAction *sender)
{
    if (const auto id = actionableRecordingID(sender))
        store().retryUpload(*id);
}

void DesktopRecordingRecoveryMenu::deleteRecording(QAction *sender)
{
    // Any recording still in the store can be deleted unless it is uploading; unlike Upload, this
    // does not wait for the player.
    if (const auto id = actionableRecordingID(sender))
        store().discardRecording(*id);
}

} // namespace zelm::desktop

#include "moc_DesktopRecordingRecoveryMenu.cpp"
