/*
 * Owns the tray's status item and keeps its menu, icon and tool tip in step with account,
 * recording, call and badge. start() connects the sources once; most changes then go through
 * contentChanged(), which rebuilds the whole menu when it is closed and only touches the time
 * header and call row when it is open. rebuildMenu() reads the state at that moment, so row
 * commands check again at the click whatever may have changed since. TrayUpdateDriver feeds the
 * recording time and badge dot through refreshButton().
 */
#include "desktop/tray/TrayController.h"

#include "desktop/tray/TrayActionItem.h"
#include "desktop/tray/TrayBadge.h"
#include "desktop/tray/TrayCallView.h"
#include "desktop/tray/TrayIcon.h"
#include "desktop/tray/TrayRecording.h"
#include "desktop/tray/TraySymbols.h"
#include "desktop/tray/TrayUpdateDriver.h"
#include "desktop/tray/TrayVoicePanel.h"
#include "auth/recovery/AuthModel.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/Clock.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/Safely.h"
#include "core/NotificationNames.h"

#include <algorithm>
#include <cmath>
#include <chrono>

namespace zelm {

namespace {
const Logger logger("menu-bar");

using namespace std::chrono_literals;

const QString accessibilityLabel = QStringLiteral("Zelm menu");

// A repeating one-second tick on the scheduler, from subscription on.
TraySubscription scheduleRepeatingTick(Scheduler &scheduler, std::function<void()> tick)
{
    // State shared by the timer callback and the returned subscription. The callback holds it
    // weakly, so the subscription's function is what keeps the ticking alive.
    struct Ticker {
        Scheduler *scheduler;
        std::function<void()> tick;
        TimerId timer = 0;
        bool cancelled = false;
        static void arm(const std::shared_ptr<Ticker> &self)
        {
            self->timer = self->scheduler->schedule(1s, [weak = std::weak_ptr<Ticker>(self)] {
                auto ticker = weak.lock();
                if (!ticker || ticker->cancelled)
                    return;
                // Armed again before the tick runs, so a tick that cancels the subscription also
                // cancels the next timer. In the other order, the timer would be armed after the
                // cancellation.
                arm(ticker);
                ticker->tick();
            });
        }
    };
    auto ticker = std::make_shared<Ticker>(Ticker{&scheduler, std::move(tick)});
    Ticker::arm(ticker);
    return TraySubscription([ticker] {
        // The flag stops a callback that the scheduler may already be running; cancel() removes
        // the one still waiting.
        ticker->cancelled = true;
        ticker->scheduler->cancel(ticker->timer);
    });
}
} // namespace

// Names the header row so that contentChanged() can change its title without replacing the menu.
const QString TrayController::recordingHeaderKey = QStringLiteral("recording.header");
const QString TrayController::callRowKey = QStringLiteral("call.row");

TrayController::TrayController(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
}

TrayController::~TrayController()
{
    // Zero means start() has not registered an observer.
    if (m_voiceObserver != 0)
        m_deps.notifications->removeObserver(m_voiceObserver);
}

bool TrayController::isSignedIn() const
{
    return m_deps.authModel->sessionPhase() == auth::SessionPhase::SignedIn;
}

bool TrayController::canLeaveRecording() const
{
    // Idle alone is not enough: a recording being started or stopped also blocks leaving. A paused
    // recording counts as one in progress.
    const TrayRecording &recording = *m_deps.recording;
    return recording.state() == TrayRecorderState::Idle && !recording.isStarting() && !recording.isStopping();
}

QString TrayController::recordingTitle(int minutes, int seconds)
{
    // Seconds are padded to two digits and minutes are not: 1 and 5 give " 1:05 ". There are no
    // hours, so 3725 seconds, split by the caller into 62 and 5, give " 62:05 ". toolTip() trims
    // the outer spaces.
    return QStringLiteral(" %1:%2 ").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

QString TrayController::recordingHeaderTitle() const
{
    const TrayRecording &recording = *m_deps.recording;
    const double duration = recording.duration();
    // NaN, infinite, negative and huge durations become 0, which keeps the cast to int in range.
    // Fractions are cut off: 125.9 becomes 125 and shows as 2:05.
    const int total = std::isfinite(duration) && duration > 0 && duration < 1e9 ? static_cast<int>(duration) : 0;
    const QString what =
        recording.state() == TrayRecorderState::Paused ? QStringLiteral("Paused") : QStringLiteral("Recording");
    return QStringLiteral("%1 \u00B7 %2:%3").arg(what).arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString TrayController::toolTip() const
{
    // Depends on m_buttonTitle, so refreshButton() sets that before it asks for the tool tip.
    const QString time = m_buttonTitle.trimmed();
    return time.isEmpty() ? accessibilityLabel : accessibilityLabel + QStringLiteral(" \u2014 ") + time;
}

void TrayController::setVoicePanel(TrayVoicePanel *panel)
{
    // Null keeps the panel already set. The menu is not rebuilt here; its present rows go on using
    // the panel they were built with.
    if (panel)
        m_deps.voicePanel = panel;
}

void TrayController::start()
{
    // A second call does nothing, so signals and observers are connected once.
    if (m_statusItem)
        return;
    m_statusItem = m_deps.makeStatusItem();
    m_statusItem->setIcon(TrayIcon::icon(false));
    // Matches the icon just set; refreshBadgeDot() compares against this to skip needless icon
    // changes.
    m_iconHasBadge = false;
    m_statusItem->setToolTip(toolTip());
    connectGuarded(m_statusItem.get(), &platform::StatusItem::menuAboutToShow, this, logger,
                   "TrayController::menuWillOpen", [this] { menuWillOpen(); });
    connectGuarded(m_statusItem.get(), &platform::StatusItem::menuAboutToHide, this, logger,
                   "TrayController::menuDidClose", [this] { menuDidClose(); });

    observeAccount(++m_accountObservationGeneration);

    // Call state changes arrive as a notification and take the same path as the rest: refresh the
    // call row in an open menu, rebuild a closed one.
    m_voiceObserver = m_deps.notifications->addObserver(desktopVoiceStateChangedNotification, this,
                                                        [this](const Notification &) { contentChanged(); });

    // The menu is in place before the item becomes visible, so the first click finds its rows.
    rebuildMenu();
    m_statusItem->show();

    TrayRecording *recording = m_deps.recording;
    TrayBadge *badge = m_deps.badge;
    Scheduler *scheduler = m_deps.scheduler;
    QPointer<TrayController> self(this);
    // The driver is given ways to read the recorder state and duration, to subscribe to the badge,
    // a tick and recording changes, and one function that applies the resulting button state. It
    // never sees the controller itself.
    m_updateDriver = std::make_unique<TrayUpdateDriver>(
        [recording] { return recording->state(); },
        [recording] { return recording->duration(); },
        [badge](std::function<void(int)> deliver) {
            // Connected first, then the current count is delivered, so the driver starts from a
            // real value and no change falls between the two.
            const auto connection = connectGuarded(badge, &TrayBadge::badgeCountChanged, badge, logger,
                                                   "TrayController::badgeCount", deliver);
            deliver(badge->badgeCount());
            return TraySubscription([connection] { disconnect(connection); });
        },
        [scheduler](std::function<void()> tick) { return scheduleRepeatingTick(*scheduler, std::move(tick)); },
        [self](const TrayButtonState &state) {
            if (!self)
                return;
            // The button comes first, then the menu, where an open one gets its recording header's
            // time renewed and a closed one is rebuilt.
            self->refreshButton(state);
            self->contentChanged();
        },
        [recording](std::function<void()> changed) {
            const auto connection = connectGuarded(recording, &TrayRecording::changed, recording, logger,
                                                   "TrayController::recordingChanged", changed);
            return TraySubscription([connection] { disconnect(connection); });
        });
    m_updateDriver->start();
}

void TrayController::observeAccount(int generation)
{
    // The six observed values: session phase, web session, running
    // recording, recorder state, starting, stopping (the last four arrive as
    // the recording's changed()). Changes in one turn are handled once.
    const auto changed = [this, generation] {
        if (m_accountChangePending)
            return;
        // Raised by the first change of a turn; later ones find it set and return. A sign-out that
        // changes both the session phase and the web session therefore leads to one menu close and
        // one rebuild.
        m_accountChangePending = true;
        QPointer<TrayController> self(this);
        m_deps.scheduler->schedule(Duration::zero(), [self, generation] {
            if (!self)
                return;
            // Cleared before the checks and the work, so an early return cannot leave it set and a
            // change raised during the work schedules a new turn.
            self->m_accountChangePending = false;
            // A turn scheduled by an earlier observation is dropped.
            if (!self->m_statusItem || generation != self->m_accountObservationGeneration)
                return;
            callSafely(logger, "account change", [&] {
                // Closed first because the open rows belong to the old state, and contentChanged()
                // does not rebuild a menu that is being tracked.
                self->closePopover();
                self->contentChanged();
            });
        });
    };
    connectGuarded(m_deps.authModel, &auth::AuthModel::sessionPhaseChanged, this, logger,
                   "TrayController::sessionPhaseChanged", changed);
    connectGuarded(m_deps.webSession, &auth::WebSessionGeneration::changed, this, logger,
                   "TrayController::webSessionChanged", changed);
    connectGuarded(m_deps.recording, &TrayRecording::changed, this, logger, "TrayController::recordingStateChanged",
                   changed);
}

void TrayController::closePopover()
{
    if (m_statusItem)
        m_statusItem->closeMenu();
}

void TrayController::setOpenSettings(std::function<void()> openSettings)
{
    // The row exists only while a function is set, so a rebuild is needed only when that changes.
    // Swapping one function for another needs none, as the row reads m_openSettings at the click.
    const bool had = static_cast<bool>(m_openSettings);
    m_openSettings = std::move(openSettings);
    if (had != static_cast<bool>(m_openSettings))
        contentChanged();
}

void TrayController::menuWillOpen()
{
    // Rebuilt just before it shows, which also picks up whatever was held back while the menu was
    // last open. After this the flag keeps the rows fixed until menuDidClose().
    rebuildMenu();
    m_isTracking = true;
}

void TrayController::menuDidClose()
{
    // No rebuild here: changes skipped during tracking are caught by the next contentChanged() or
    // by menuWillOpen().
    m_isTracking = false;
}

void TrayController::contentChanged()
{
    if (!m_statusItem)
        return;
    // After a sign-out an open menu would still offer the account's rows, so it is closed at once.
    if (!isSignedIn())
        closePopover();
    if (m_isTracking) {
        // Never rebuilt under the pointer: only the time and the call row move.
        if (m_hasRecordingHeader)
            m_statusItem->setEntryTitle(recordingHeaderKey, recordingHeaderTitle());
        if (m_callView)
            m_callView->refresh();
        return;
    }
    rebuildMenu();
}

void TrayController::run(const char *what, const std::function<void()> &operation)
{
    // Every optional command goes through here; `what` names the neighbour for the log when its
    // function is empty.
    if (operation) {
        operation();
        return;
    }
    const std::string name(what);
    // Each missing neighbour is logged once per controller, however often its row is chosen. Names
    // are compared by content, not by pointer.
    if (std::find(m_toldMissing.begin(), m_toldMissing.end(), name) == m_toldMissing.end()) {
        m_toldMissing.push_back(name);
        logger.notice(QStringLiteral("menu-bar row needs %1, which this build does not have yet").arg(QLatin1String(what)));
    }
}

std::shared_ptr<TrayActionItem> TrayController::add(const QString &title, const QString &symbol,
                                                             const QString &key, std::vector<Entry> &to,
                                                             std::function<void()> action)
{
    QPointer<TrayController> self(this);
    TrayActionItem::Context context{m_deps.authModel, m_deps.webSession, m_deps.scheduler, [self] {
                                           if (self)
                                               self->closePopover();
                                       }};
    // The empty check makes the item bind itself to the session current now, so a row built for
    // one account does not run for another.
    auto item = TrayActionItem::make(title, key, {}, std::move(action), std::move(context));
    item->setSymbol(symbol);
    // The row is a copy of the item's state. A caller that disables the returned item must set
    // `enabled` on the last row of `to` as well, before adding another.
    to.push_back(item->entry());
    if (!symbol.isEmpty())
        to.back().icon = TraySymbols::menuIcon(symbol);
    return item;
}

platform::StatusMenuEntry TrayController::submenu(const QString &title, const QString &symbol,
                                                        const QString &menuTitle, std::vector<Entry> rows) const
{
    Entry entry;
    entry.kind = Entry::Kind::Submenu;
    entry.title = title;
    entry.symbol = symbol;
    if (!symbol.isEmpty())
        entry.icon = TraySymbols::menuIcon(symbol);
    // `title` is the text of the row in the parent menu; `menuTitle` belongs to the menu that
    // opens from it.
    entry.submenuTitle = menuTitle;
    entry.children = std::move(rows);
    return entry;
}

void TrayController::rebuildMenu()
{
    if (!m_statusItem)
        return;
    // Both markers describe the old menu. Left set, they would make contentChanged() update a
    // header or view that the new menu may not have.
    m_hasRecordingHeader = false;
    m_callView.clear();
    const bool signedIn = isSignedIn();
    // The interface is asked about only for a signed-in user; with no isMessaging installed the
    // classic rows are built.
    const bool messaging = signedIn && m_deps.commands.isMessaging && m_deps.commands.isMessaging();
    TrayRecording *recording = m_deps.recording;
    TrayVoicePanel *voice = m_deps.voicePanel;
    QPointer<TrayController> self(this);
    // Commands run after the menu has closed; the controller may be gone.
    const auto command = [self](const char *where, auto fn) {
        // The command gets the controller as an argument, and only if it still exists, so the row
        // functions need not capture `this`.
        return zelm::guarded(logger, where, [self, fn] {
            if (self)
                fn(*self);
        });
    };
    std::vector<Entry> entries;

    // Live call.
    if (signedIn && messaging && voice->hasSession()) {
        // Remembered at build time and compared at the click, so a row kept from this call does
        // nothing to a later one.
        const auto callID = voice->menuCallID();
        const auto sameCall = [voice, callID] { return voice->menuCallID() == callID; };
        Entry row;
        row.kind = Entry::Kind::View;
        row.key = callRowKey;
        row.title = QStringLiteral("Diri Rezo");
        Scheduler *scheduler = m_deps.scheduler;
        // Run by the host when it needs the widget, not here. Storing the view in m_callView is
        // what lets contentChanged() refresh it while the menu is open.
        row.makeView = [self, voice, scheduler]() -> QWidget * {
            auto *view = new TrayCallView(*voice, *scheduler, [self] {
                if (self)
                    self->closePopover();
            });
            if (self)
                self->m_callView = view;
            return view;
        };
        // Where the host cannot show the row's widget, choosing it reveals.
        row.trigger = [self, voice, scheduler, callID] {
            if (self)
                self->closePopover();
            // The same steps as a press on the view: close, wait a turn, then reveal only if the
            // call is still this one.
            scheduler->schedule(Duration::zero(), [voice, callID] {
                if (voice->menuCallID() == callID)
                    voice->revealCall();
            });
        };
        entries.push_back(std::move(row));

        std::vector<Entry> callRows;
        // These rows capture the panel and not the controller, so they need no command() wrapper;
        // sameCall() is their guard.
        add(QStringLiteral("Show Call"), QStringLiteral("waveform"), {}, callRows, [voice, sameCall] {
            if (sameCall())
                voice->revealCall();
        });
        // The label shows the state at build time, while the action toggles whatever state holds
        // at the click.
        add(voice->muted() ? QStringLiteral("Unmute") : QStringLiteral("Mute"), QStringLiteral("mic.slash"), {},
            callRows, [voice, sameCall] {
                if (sameCall())
                    voice->toggleMuteFromMenu();
            });
        add(QStringLiteral("End Call"), QStringLiteral("phone.down"), {}, callRows, [voice, sameCall] {
            if (sameCall())
                voice->endCall();
        });
        entries.push_back(submenu(QStringLiteral("Call Controls"), {}, QStringLiteral("Call controls"),
                                  std::move(callRows)));
        entries.push_back(Entry::separator());
    }

    // Recording.
    if (signedIn && recording->state() != TrayRecorderState::Idle) {
        addRecordingControls(entries);
        entries.push_back(Entry::separator());
    }

    add(QStringLiteral("Open Zelm"), QStringLiteral("house"), QStringLiteral("o"), entries,
        command("TrayController::openZelm", [](TrayController &c) {
            // The window is brought up before navigating. This row is also there when signed out.
            c.run("the global shortcut manager", c.m_deps.commands.surfaceMainWindowOnActiveScreen);
            c.run("navigation", c.m_deps.commands.navigateHome);
        }));

    if (signedIn && m_deps.badge->badgeCount() > 0) {
        add(QStringLiteral("Notifications"), QStringLiteral("bell.badge"), {}, entries,
            command("TrayController::notifications", [](TrayController &c) {
                c.run("the main window manager", c.m_deps.commands.showOrRecreateMainWindow);
                const auto navigateTo = c.m_deps.commands.navigateTo;
                // An empty navigateTo is passed on as an empty function so that run() can log it.
                // Wrapped in the lambda it would look installed, and calling it would throw.
                c.run("navigation", navigateTo ? std::function<void()>([navigateTo] {
                    navigateTo(QStringLiteral("/approvals"));
                })
                                               : std::function<void()>());
            }));
    }

    if (signedIn) {
        add(QStringLiteral("Search Zelm"), QStringLiteral("magnifyingglass"), QStringLiteral("k"), entries,
            command("TrayController::search", [messaging](TrayController &c) {
                // Uses the interface the menu was built for, not the one at the click.
                if (messaging)
                    c.run("the web search panel", c.m_deps.commands.toggleSearchPanel);
                else
                    c.run("the quick-launch panel", c.m_deps.commands.toggleQuickLaunch);
            }));

        std::vector<Entry> newRows;
        if (messaging) {
            add(QStringLiteral("New thread"), QStringLiteral("square.and.pencil"), QStringLiteral("n"), newRows,
                command("TrayController::newThread", [](TrayController &c) {
                    c.run("the main window manager", c.m_deps.commands.showOrRecreateMainWindow);
                    const auto &cmds = c.m_deps.commands;
                    // True means the active tab has taken the message. If there is no active tab,
                    // or the command is not installed, the new-message page is opened by
                    // navigation instead.
                    if (cmds.newDesktopMessageInActiveTab && cmds.newDesktopMessageInActiveTab())
                        return;
                    const auto navigateTo = cmds.navigateTo;
                    c.run("navigation", navigateTo ? std::function<void()>([navigateTo] {
                        navigateTo(QStringLiteral("/messages?new=1"));
                    })
                                                   : std::function<void()>());
                }));
        } else {
            add(QStringLiteral("New Task"), QStringLiteral("checkmark.square"), QStringLiteral("t"), newRows,
                command("TrayController::newTask", [](TrayController &c) {
                    c.run("the main window manager", c.m_deps.commands.showOrRecreateMainWindow);
                    // The item's own account check has already passed by now and does not cover
                    // the wait below, so the session is noted here and compared again after the
                    // 300 ms. A sign-out or a change of account in that time drops the request.
                    const auto generation = c.m_deps.webSession->current();
                    QPointer<TrayController> later(&c);
                    c.m_deps.scheduler->schedule(300ms, [later, generation] {
                        if (!later || later->m_deps.webSession->current() != generation || !later->isSignedIn())
                            return;
                        later->m_deps.notifications->post(NotificationName::openComposerOverlay,
                                                          {{NotificationUserInfoKey::view, QStringLiteral("tasks")}});
                    });
                }));
            add(QStringLiteral("New Chat"), QStringLiteral("square.and.pencil"), QStringLiteral("n"), newRows,
                command("TrayController::newChat", [](TrayController &c) {
                    c.run("the main window manager", c.m_deps.commands.showOrRecreateMainWindow);
                    c.run("navigation", c.m_deps.commands.createAndOpenNewChat);
                }));
            add(QStringLiteral("New Document"), QStringLiteral("doc"), {}, newRows,
                command("TrayController::newDocument", [](TrayController &c) {
                    c.run("the main window manager", c.m_deps.commands.showOrRecreateMainWindow);
                    QPointer<TrayController> later(&c);
                    // Opening the document waits one more turn after the window was asked for; the
                    // controller is checked again because it may be gone by then.
                    c.m_deps.scheduler->schedule(Duration::zero(), [later] {
                        if (later)
                            later->run("navigation", later->m_deps.commands.createAndOpenDocument);
                    });
                }));
        }
        auto newRecording = add(QStringLiteral("New Recording"), QStringLiteral("mic"), QStringLiteral("r"),
                                newRows, [recording] { recording->startRecordingWithPermissions(); });
        // A call blocks recording only in the messaging interface. With the recorder idle and a
        // call live, messaging gives false and classic gives true.
        const bool recordingFree = canLeaveRecording() && !(messaging && voice->hasSession());
        newRecording->setEnabled(recordingFree);
        // Both are needed: the item's flag stops activate(), and this one greys out the copy
        // already placed in the row.
        newRows.back().enabled = recordingFree;
        entries.push_back(submenu(QStringLiteral("New"), QStringLiteral("plus"), QStringLiteral("New"),
                                  std::move(newRows)));

        std::vector<Entry> captureRows;
        // Makes one command per capture mode, with the mode fixed in the row.
        const auto capture = [command](platform::CaptureMode mode) {
            return command("TrayController::capture", [mode](TrayController &c) {
                const auto perform = c.m_deps.commands.performCapture;
                c.run("the quick-launch panel",
                      perform ? std::function<void()>([perform, mode] { perform(mode); }) : std::function<void()>());
            });
        };
        add(QStringLiteral("Selection"), QStringLiteral("crop"), {}, captureRows,
            capture(platform::CaptureMode::selection));
        add(QStringLiteral("Full Screen"), QStringLiteral("camera"), {}, captureRows,
            capture(platform::CaptureMode::fullScreen));
        entries.push_back(submenu(QStringLiteral("Capture"), QStringLiteral("viewfinder"), QStringLiteral("Capture"),
                                  std::move(captureRows)));
        entries.push_back(Entry::separator());
    }

    // Depends only on whether a function is set, so it is offered signed out as well.
    if (m_openSettings) {
        add(QStringLiteral("Settings\u2026"), QStringLiteral("gearshape"), QStringLiteral(","), entries,
            command("TrayController::settings", [](TrayController &c) {
                // It may have been removed since the menu was built.
                if (c.m_openSettings)
                    c.m_openSettings();
            }));
    }

    // Decides how Sign Out and Quit look. Their commands ask canLeaveRecording() again, because a
    // recording can start between the rebuild and the click.
    const bool mayLeave = canLeaveRecording();
    if (signedIn) {
        auto signOut = add(QStringLiteral("Sign Out"), QStringLiteral("rectangle.portrait.and.arrow.right"), {},
                           entries, command("TrayController::signOut", [](TrayController &c) {
                               // Only posts the request; nothing is signed out here.
                               if (c.canLeaveRecording())
                                   c.m_deps.notifications->post(NotificationName::signOutRequested);
                           }));
        signOut->setEnabled(mayLeave);
        entries.back().enabled = mayLeave;
    }
    entries.push_back(Entry::separator());
    auto quit = add(QStringLiteral("Quit Zelm"), QStringLiteral("power"), QStringLiteral("q"), entries,
                    command("TrayController::quit", [](TrayController &c) {
                        if (c.canLeaveRecording())
                            c.run("the quit controller", c.m_deps.commands.requestQuit);
                    }));
    quit->setEnabled(mayLeave);
    entries.back().enabled = mayLeave;

    // Replaces the whole menu in one step, so rows are never added to one already installed.
    m_statusItem->setMenu(platform::StatusMenu{QStringLiteral("Zelm"), std::move(entries)});
}

void TrayController::addRecordingControls(std::vector<Entry> &entries)
{
    TrayRecording *recording = m_deps.recording;
    const auto recordingID = recording->menuRecordingID();
    Entry header;
    header.kind = Entry::Kind::Header;
    header.key = recordingHeaderKey;
    header.title = recordingHeaderTitle();
    entries.push_back(std::move(header));
    // From here on contentChanged() may change the header's title in place.
    m_hasRecordingHeader = true;

    const auto sameRecording = [recording, recordingID] {
        // All four must hold: an id at build time, the same id now, a recorder that is not idle,
        // and none already stopping. So a second Done while the first is still stopping does
        // nothing, and neither do rows kept from an earlier recording.
        return recordingID && recording->menuRecordingID() == recordingID
            && recording->state() != TrayRecorderState::Idle && !recording->isStopping();
    };
    const bool paused = recording->state() == TrayRecorderState::Paused;
    add(QStringLiteral("Done"), QStringLiteral("checkmark"), {}, entries, [recording, sameRecording] {
        if (!sameRecording())
            return;
        recording->stopAndUpload();
        recording->hideTranscript();
    });
    // As with mute, the label is fixed at build time and the action toggles the state at the
    // click.
    add(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"), paused ? QStringLiteral("play") : QStringLiteral("pause"),
        {}, entries, [recording, sameRecording] {
            if (sameRecording())
                recording->togglePause();
        });
    add(QStringLiteral("Open Transcript"), QStringLiteral("text.alignleft"), {}, entries, [recording, sameRecording] {
        if (sameRecording())
            recording->showTranscript();
    });
    add(QStringLiteral("Discard Recording"), QStringLiteral("trash"), {}, entries, [recording, sameRecording] {
        if (!sameRecording())
            return;
        // Unlike Done, this cancels the recording instead of uploading it; the transcript is
        // hidden in both cases.
        recording->cancelRecording();
        recording->hideTranscript();
    });
}

void TrayController::refreshButton(const TrayButtonState &state)
{
    // Kept even when there is no status item to show it.
    m_buttonState = state;
    if (!m_statusItem)
        return;
    // 125 seconds give " 2:05 " and so a tool tip ending in 2:05. With no recording the title is
    // empty and the tool tip is the plain label.
    m_buttonTitle = state.recordingSeconds ? recordingTitle(*state.recordingSeconds / 60, *state.recordingSeconds % 60)
                                           : QString();
    m_statusItem->setToolTip(toolTip());
    refreshBadgeDot(state.hasBadge);
}

void TrayController::refreshBadgeDot(bool hasBadge)
{
    // The state may arrive often with the same badge, so the icon is set only when the dot appears
    // or goes.
    if (m_iconHasBadge == hasBadge)
        return;
    m_iconHasBadge = hasBadge;
    m_statusItem->setIcon(TrayIcon::icon(hasBadge));
}

} // namespace zelm

#include "moc_TrayController.cpp"
