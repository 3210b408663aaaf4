/*
 * Builds the whole sidebar column and keeps it in step with SidebarModel. The constructor makes
 * the widgets once; after that a model change queues one rebuild, which turns the model's state
 * into SidebarRow values and hands them to four SidebarListViews for navigation, pinned threads,
 * recents and footer. Clicks travel the other way: the rows and menus carry handlers that call the
 * model, or the owner's hooks in m_actions for what lies outside it. Avatars load on demand and
 * queue a rebuild when they arrive. Showing the view starts the model's subscriptions; hiding or
 * destroying it stops them.
 */
#include "sidebar/views/SidebarView.h"
#include "core/PlainLabel.h"

#include "sidebar/NavRules.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/TeamNavRouting.h"
#include "sidebar/views/GlassCard.h"
#include "sidebar/views/SidebarBetaPopover.h"
#include "sidebar/views/SidebarIconButton.h"
#include "sidebar/views/SidebarListView.h"
#include "sidebar/views/SidebarPainting.h"
#include "sidebar/views/WindowDragArea.h"

#include "core/GuardedConnection.h"
#include "desktop/tray/TrayRecording.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/ThinScrollBar.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEnterEvent>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace zelm::sidebar {

namespace {

const Logger logger("sidebar");

// The account button: avatar, display name; hover and press fills; opens
// the account menu above itself.
class AccountButton final : public QAbstractButton {
public:
    explicit AccountButton(QWidget *parent) : QAbstractButton(parent)
    {
        // Reached by Tab but not by a mouse click, so clicking the button does not leave the focus
        // ring drawn on it.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(QStringLiteral("Account menu"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(36);
    }
    // Takes all that is drawn in one call, from rebuildFooter(). A null avatar leaves the initials
    // showing.
    void set(const QString &name, const QString &initials, const QImage &avatar, ColorScheme scheme)
    {
        m_name = name;
        m_initials = initials;
        m_avatar = avatar;
        m_scheme = scheme;
        update();
    }
    QString name() const { return m_name; }
    QString initials() const { return m_initials; }
    // The desktop asks for button shapes: a thin outline at rest.
    void setShowsPersistentOutline(bool shows)
    {
        if (shows == m_persistentOutline)
            return;
        m_persistentOutline = shows;
        update();
    }
    bool showsPersistentOutline() const { return m_persistentOutline; }

protected:
    // Return and Enter open the menu as Space does.
    void keyPressEvent(QKeyEvent *event) override
    {
        // Repeats from a held key go to the base class instead, so holding Return does not click
        // over and over.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
            event->accept();
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void enterEvent(QEnterEvent *event) override
    {
        m_hovered = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        m_hovered = false;
        update();
        QAbstractButton::leaveEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half of the 1.5 wide focus pen: the stroke is centred on the path, so with this inset it
        // covers 0 to 1.5 and is not cut off at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        const QColor fg = SemanticColors::foreground().resolve(m_scheme);
        // A press outranks hover: 0.14 of the foreground while down, 0.08 under the pointer alone.
        if (isDown() || m_hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(painting::withAlpha(fg, isDown() ? 0.14 : 0.08));
            p.drawPath(continuousRoundedRect(r, 8));
        }
        // The focus ring replaces the persistent outline, since both follow the same path.
        if (hasFocus()) {
            p.setPen(QPen(SemanticColors::accent().resolve(m_scheme), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawPath(continuousRoundedRect(r, 8));
        } else if (m_persistentOutline) {
            p.setPen(QPen(SemanticColors::divider().resolve(m_scheme), 1));
            p.setBrush(Qt::NoBrush);
            p.drawPath(continuousRoundedRect(r, 8));
        }
        // With the fixed height of 36 the circle spans 6 to 34 across and 4 to 32 down.
        const QRectF circle(6, (height() - 28) / 2.0, 28, 28);
        p.setPen(Qt::NoPen);
        p.setBrush(painting::withAlpha(SemanticColors::tertiaryForeground().resolve(m_scheme), 0.2));
        p.drawEllipse(circle);
        p.setFont(painting::font(this, 10, QFont::Medium));
        p.setPen(SemanticColors::secondaryForeground().resolve(m_scheme));
        p.drawText(circle, Qt::AlignCenter, m_initials);
        // The initials are already painted at this point and the avatar goes over them, so they
        // serve as the placeholder until an image has loaded.
        if (!m_avatar.isNull()) {
            QPainterPath clip;
            clip.addEllipse(circle);
            // The clip has to be undone before the name is drawn, or the name, which lies outside
            // the circle, would vanish.
            p.save();
            p.setClipPath(clip);
            p.drawImage(circle, m_avatar);
            p.restore();
        }
        p.setFont(painting::font(this, 13, QFont::Medium));
        p.setPen(fg);
        // The circle ends at 34, so the name starts at 42 and keeps 6 free on the right: a button
        // 200 wide leaves 200 - 34 - 8 - 6 = 152 for it. Longer names are cut with an ellipsis.
        const QRect text(int(circle.right()) + 8, 0, width() - int(circle.right()) - 8 - 6, height());
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(m_name, Qt::ElideRight, text.width()));
    }

private:
    QString m_name;
    QString m_initials;
    QImage m_avatar;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_hovered = false;
    bool m_persistentOutline = false;
};

// The small "BETA" capsule beside the account button.
class BetaPill final : public QWidget {
public:
    explicit BetaPill(QWidget *parent) : QWidget(parent)
    {
        setAccessibleName(QStringLiteral("Beta"));
        setFixedSize(36, 16);
    }
    void setColorScheme(ColorScheme scheme)
    {
        m_scheme = scheme;
        update();
    }
    // Optional; told true when the pointer enters and false when it leaves. SidebarView's
    // constructor sets it to drive the beta card.
    std::function<void(bool)> onHover;

protected:
    void enterEvent(QEnterEvent *event) override
    {
        QWidget::enterEvent(event);
        if (onHover)
            callSafely(logger, "BetaPill::enter", [this] { onHover(true); });
    }
    void leaveEvent(QEvent *event) override
    {
        QWidget::leaveEvent(event);
        if (onHover)
            callSafely(logger, "BetaPill::leave", [this] { onHover(false); });
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor tone = SemanticColors::tertiaryForeground().resolve(m_scheme);
        p.setPen(Qt::NoPen);
        p.setBrush(painting::withAlpha(tone, 0.15));
        // A radius of half the height, 8 of 16, makes the ends full half circles.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        QFont f = painting::font(this, 9, QFont::DemiBold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        p.setFont(f);
        p.setPen(tone);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("BETA"));
    }

private:
    ColorScheme m_scheme = ColorScheme::light;
};

// Adds an entry that runs `fn` when chosen. The icon's name is stored as the action's data, not
// set as a QIcon, so whatever draws the menu has to look it up there. The connection's context is
// `menu`, so the handler and what it captured last no longer than the menu.
QAction *addItem(QMenu *menu, const QString &title, const QString &icon, std::function<void()> fn)
{
    QAction *action = menu->addAction(plainLabel(title));
    if (!icon.isEmpty())
        action->setData(icon);
    QObject::connect(action, &QAction::triggered, menu, guarded(logger, "SidebarView::menuItem", std::move(fn)));
    return action;
}

QAction *addToggle(QMenu *menu, const QString &title, bool checked, std::function<void(bool)> fn)
{
    QAction *action = menu->addAction(plainLabel(title));
    action->setCheckable(true);
    action->setChecked(checked);
    // Connected after setChecked(), so giving the toggle its starting state does not call `fn` as
    // if the user had changed it.
    QObject::connect(action, &QAction::toggled, menu, guarded(logger, "SidebarView::menuToggle", std::move(fn)));
    return action;
}

} // namespace

// Builds the column from top to bottom, wires the buttons, then listens to the model and fills the
// lists. The order matters at the end: rebuild() writes to the bell, the four lists and the
// account button, so all of them must exist by then. The model is held by reference and must
// outlive the view, whose destructor still calls it.
SidebarView::SidebarView(SidebarModel &model, Actions actions, QWidget *parent)
    : QWidget(parent), m_model(model), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(minimumWidth);
    setMaximumWidth(maximumWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QHBoxLayout;
    m_header->setContentsMargins(8, 6, 8, 2);
    m_header->setSpacing(2);
    // The stretch is item 0 of the header and pushes the buttons to the right;
    // setAttentionWidget() counts on it staying first.
    m_header->addStretch(1);
    // The icon buttons and lists made here share the model's scheduler, so their timing runs on
    // the same clock as the model's.
    Scheduler &clock = m_model.scheduler();
    m_bell = new SidebarIconButton(QStringLiteral("bell"), 16, QSize(24, 28), QStringLiteral("Notifications"), this,
                                   clock);
    m_toggle = new SidebarIconButton(QStringLiteral("sidebar-left"), 16, QSize(24, 28), QStringLiteral("Hide Sidebar"),
                                     this, clock);
    m_header->addWidget(m_bell);
    m_header->addWidget(m_toggle);
    column->addLayout(m_header);
    connect(m_bell, &QAbstractButton::clicked, this,
            guarded(logger, "SidebarView::notifications", [this] { m_model.openApprovals(); }));
    // Hooks in m_actions may be empty, so a hook is tested before it is called.
    connect(m_toggle, &QAbstractButton::clicked, this, guarded(logger, "SidebarView::toggle", [this] {
                if (m_actions.toggleSidebar)
                    m_actions.toggleSidebar();
            }));

    // The running recording's line, between the header and the rows.
    m_recordingLine = new QWidget(this);
    m_recordingLine->setObjectName(QStringLiteral("sidebarRecording"));
    auto *recordingRow = new QHBoxLayout(m_recordingLine);
    recordingRow->setContentsMargins(14, 10, 8, 10);
    recordingRow->setSpacing(6);
    // Item 0 of the line until setRecording() puts a status widget in front of it.
    recordingRow->addStretch(1);
    m_recordingPause = new SidebarIconButton(QStringLiteral("pause"), 13, QSize(24, 24),
                                             QStringLiteral("Pause recording"), m_recordingLine, clock);
    m_recordingStop = new SidebarIconButton(QStringLiteral("stop"), 13, QSize(24, 24),
                                            QStringLiteral("Stop and save recording"), m_recordingLine, clock);
    m_recordingStop->setDangerTint(true);
    m_recordingMore = new SidebarIconButton(QStringLiteral("more-horizontal"), 13, QSize(24, 24), QStringLiteral("More"),
                                            m_recordingLine, clock);
    for (SidebarIconButton *button : {m_recordingPause, m_recordingStop, m_recordingMore})
        recordingRow->addWidget(button);
    // Hidden from the start; refreshRecordingLine() shows it once a recording leaves the idle
    // state.
    m_recordingLine->hide();
    column->addWidget(m_recordingLine);
    // m_recording is null until setRecording() has been called, so the recording handlers test it
    // first.
    connect(m_recordingPause, &QAbstractButton::clicked, this, guarded(logger, "SidebarView::recordingPause", [this] {
                if (m_recording)
                    m_recording->togglePause();
            }));
    connect(m_recordingStop, &QAbstractButton::clicked, this, guarded(logger, "SidebarView::recordingStop", [this] {
                if (m_recording)
                    m_recording->stopAndUpload();
            }));
    connect(m_recordingMore, &QAbstractButton::clicked, this, guarded(logger, "SidebarView::recordingMore", [this] {
                // The point is the button's bottom left corner in screen coordinates, so the menu
                // opens below it.
                popUp(buildRecordingMenu(), m_recordingMore->mapToGlobal(QPoint(0, m_recordingMore->height())));
            }));

    // The navigation list sits in the column itself, outside the scroll area below, so it stays in
    // place while the threads scroll.
    m_nav = new SidebarListView(clock, this);
    m_nav->setObjectName(QStringLiteral("sidebarNavigation"));
    column->addSpacing(6);
    column->addWidget(m_nav);
    column->addSpacing(6);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the holder grow to the viewport when the rows are shorter than it; that spare height is
    // what the drag area at the end receives.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *threadsHolder = new QWidget;
    threadsHolder->setAutoFillBackground(false);
    auto *threadsColumn = new QVBoxLayout(threadsHolder);
    threadsColumn->setContentsMargins(0, 0, 0, 6);
    m_threads = new SidebarListView(clock, threadsHolder);
    m_threads->setObjectName(QStringLiteral("sidebarThreads"));
    // The same gap between the pinned and recents lists as between rows, so the two lists read as
    // one.
    threadsColumn->setSpacing(SidebarListView::rowSpacing);
    threadsColumn->addWidget(m_threads);
    m_recents = new SidebarListView(clock, threadsHolder);
    m_recents->setObjectName(QStringLiteral("sidebarRecents"));
    threadsColumn->addWidget(m_recents);
    // The empty space below the last row moves the window.
    m_dragArea = new WindowDragArea(threadsHolder);
    // The one item here with a stretch factor, so the leftover height goes to it and not to the
    // lists.
    threadsColumn->addWidget(m_dragArea, 1);
    m_scroll->setWidget(threadsHolder);
    // setWidget() turns the background on; the sidebar's own shows through.
    threadsHolder->setAutoFillBackground(false);
    // Holds until setColorScheme() puts the thin scroll bar's style sheet in its place.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    column->addWidget(m_scroll, 1);

    m_footer = new SidebarListView(clock, this);
    m_footer->setObjectName(QStringLiteral("sidebarFooter"));
    column->addWidget(m_footer);
    auto *accountRow = new QHBoxLayout;
    accountRow->setContentsMargins(8, 0, 4, 10);
    accountRow->setSpacing(4);
    auto *account = new AccountButton(this);
    m_account = account;
    accountRow->addWidget(account, 1);
    auto *pill = new BetaPill(this);
    accountRow->addWidget(pill);
    // The pill and the card both report their hover to m_beta, which alone decides whether the
    // card is visible and answers through visibleChanged. Code that wants the card gone goes
    // through dismiss(), as the feedback link does, so that this state and the widget agree.
    m_beta = new BetaPopoverVisibility(m_model.scheduler(), this);
    m_betaCard = new BetaPopoverCard(this);
    m_betaCard->hide();
    pill->onHover = [this](bool hovered) { m_beta->setPillHovered(hovered); };
    connect(m_betaCard, &BetaPopoverCard::hoverChanged, this,
            guarded(logger, "SidebarView::betaCardHover", [this](bool hovered) { m_beta->setCardHovered(hovered); }));
    connect(m_betaCard, &BetaPopoverCard::feedbackRequested, this, guarded(logger, "SidebarView::betaFeedback", [this] {
                m_beta->dismiss();
                if (m_actions.openFeedback)
                    m_actions.openFeedback();
            }));
    connect(m_beta, &BetaPopoverVisibility::visibleChanged, this,
            guarded(logger, "SidebarView::betaVisible", [this, pill](bool visible) {
                if (!visible) {
                    m_betaCard->hide();
                    return;
                }
                // Sized first, because the position below is worked out from the card's width and
                // height.
                m_betaCard->adjustSize();
                const QPoint at = pill->mapToGlobal(QPoint(0, 0));
                // Centres the card on the pill's left edge and ends it 6 above the pill: with the
                // pill at (200, 700) and a card of 240 x 100 it goes to (80, 594).
                m_betaCard->move(at.x() - m_betaCard->width() / 2, at.y() - m_betaCard->height() - 6);
                m_betaCard->show();
            }));
    auto *feedback = new SidebarIconButton(QStringLiteral("bug-01"), 16, QSize(28, 28), QStringLiteral("Send Feedback"),
                                           this, clock);
    feedback->setObjectName(QStringLiteral("sidebarFeedback"));
    feedback->setCornerRadius(5);
    accountRow->addWidget(feedback);
    column->addLayout(accountRow);
    connect(feedback, &QAbstractButton::clicked, this, guarded(logger, "SidebarView::feedback", [this] {
                if (m_actions.openFeedback)
                    m_actions.openFeedback();
            }));
    connect(account, &QAbstractButton::clicked, this, guarded(logger, "SidebarView::account", [this] {
                // A new menu for each click, so its name, teams and theme check mark are current.
                QMenu *menu = buildAccountMenu();
                const QPoint top = m_account->mapToGlobal(QPoint(0, 0));
                menu->adjustSize();
                // The menu opens upwards, which needs its height beforehand: a button top at 700
                // and a menu 300 high give 700 - 304 = 396, leaving a gap of 4.
                popUp(menu, top - QPoint(0, menu->sizeHint().height() + 4));
            }));

    // Goes through the queue rather than straight to rebuild(), so a burst of changes costs one
    // pass.
    connectGuarded(&m_model, &SidebarModel::changed, this, logger, "SidebarView::modelChanged",
                   [this] { scheduleRebuild(); });
    connectGuarded(&m_model, &SidebarModel::threadActionErrorChanged, this, logger, "SidebarView::actionError",
                   [this](const std::optional<QString> &message) {
                       // No message means there is nothing to report; a box that is already open
                       // is left alone.
                       if (message)
                           showError(*message);
                   });
    // Called directly, so the lists have their rows before the view is first shown.
    rebuild();
}

SidebarView::~SidebarView()
{
    m_model.stopSubscriptions();
}

void SidebarView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Restoring a minimised window also brings a show event while the subscriptions are still
    // running, as hideEvent() keeps them then; the test avoids starting them twice.
    if (!m_model.isSubscribed())
        m_model.startSubscriptions();
}

void SidebarView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only a real leave (not a minimised window) ends the subscriptions.
    if (!event->spontaneous())
        m_model.stopSubscriptions();
}

void SidebarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::sidebarBackground().resolve(m_scheme));
}

void SidebarView::setColorScheme(ColorScheme scheme)
{
    // Stored before the calls below, because rebuild() and paintEvent() read it.
    m_scheme = scheme;
    m_scroll->setStyleSheet(thinScrollBarStyleSheet(SemanticColors::tertiaryForeground().resolve(scheme)));
    for (SidebarListView *list : {m_nav, m_threads, m_recents, m_footer})
        list->setColorScheme(scheme);
    // The search goes through all levels, so the buttons on the recording line are included.
    for (auto *button : findChildren<SidebarIconButton *>())
        button->setColorScheme(scheme);
    // BetaPill has no Q_OBJECT, so findChildren() cannot look for it by type; the widgets are
    // tried one by one with dynamic_cast.
    for (QWidget *child : findChildren<QWidget *>())
        if (auto *pill = dynamic_cast<BetaPill *>(child))
            pill->setColorScheme(scheme);
    m_betaCard->setColorScheme(scheme);
    // The account button receives its scheme through rebuildFooter(), so without this pass it
    // would keep the old colours.
    rebuild();
    update();
}

void SidebarView::setAccessibility(SidebarAccessibility access)
{
    // Kept as well as passed on, because the rename sheet makes its close button later and sets it
    // up from this value.
    m_access = access;
    for (SidebarListView *list : {m_nav, m_threads, m_recents, m_footer})
        list->setAccessibility(access);
    for (auto *button : findChildren<SidebarIconButton *>())
        button->setAccessibility(access);
    // The cast holds because the constructor, which knows the concrete type, is where m_account is
    // set to an AccountButton.
    static_cast<AccountButton *>(m_account)->setShowsPersistentOutline(access.showButtonShapes);
}

bool SidebarView::accountButtonShowsOutline() const
{
    return static_cast<AccountButton *>(m_account)->showsPersistentOutline();
}

// Puts `widget` at the left of the header's buttons and deletes the one it replaces; null just
// removes the current one. The old widget goes through deleteLater(), so it may be replaced from
// within one of its own signals.
void SidebarView::setAttentionWidget(QWidget *widget)
{
    if (m_attention)
        m_attention->deleteLater();
    m_attention = widget;
    // Position 1 is directly after the stretch.
    if (widget)
        m_header->insertWidget(1, widget);
}

void SidebarView::setUpdateIndicator(QWidget *widget)
{
    if (m_updateIndicator)
        m_updateIndicator->deleteLater();
    m_updateIndicator = widget;
    // The place is looked up rather than fixed, because the attention widget may or may not be in
    // the row; the indicator lands just before the toggle either way.
    if (widget)
        m_header->insertWidget(m_header->indexOf(m_toggle), widget);
}

// Records the state and renames the toggle for what its next click will do. The view does not hide
// itself here.
void SidebarView::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    m_toggle->setHelp(collapsed ? QStringLiteral("Show Sidebar") : QStringLiteral("Hide Sidebar"));
}

// Attaches the recording that the line shows and controls, with an optional status widget at its
// left. Calling it again replaces both: the former recording is disconnected and the former status
// widget deleted. The line takes `status` over as its child.
void SidebarView::setRecording(TrayRecording &recording, QWidget *status)
{
    if (m_recording)
        disconnect(m_recording, nullptr, this, nullptr);
    m_recording = &recording;
    auto *row = static_cast<QHBoxLayout *>(m_recordingLine->layout());
    // On the first call item 0 is the stretch, whose widget() is null, so nothing is deleted then.
    if (QLayoutItem *first = row->itemAt(0); first && first->widget())
        first->widget()->deleteLater();
    if (status) {
        status->setParent(m_recordingLine);
        row->insertWidget(0, status);
    }
    connectGuarded(&recording, &TrayRecording::changed, this, logger, "SidebarView::recordingChanged",
                   [this] { refreshRecordingLine(); });
    // The recording may already be running, and `changed` tells of later changes only.
    refreshRecordingLine();
}

void SidebarView::refreshRecordingLine()
{
    // With no recording attached the line behaves as when idle and stays hidden.
    const TrayRecorderState state = m_recording ? m_recording->state() : TrayRecorderState::Idle;
    // Idle takes no space at all.
    m_recordingLine->setVisible(state != TrayRecorderState::Idle);
    // Paused is the one state that offers resuming; any other visible state shows the pause icon.
    // The button itself always calls togglePause(), so icon and tip must follow the state.
    const bool paused = state == TrayRecorderState::Paused;
    m_recordingPause->setIcon(paused ? QStringLiteral("play") : QStringLiteral("pause"));
    m_recordingPause->setHelp(paused ? QStringLiteral("Resume recording") : QStringLiteral("Pause recording"));
}

QMenu *SidebarView::buildRecordingMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("recordingMenu"));
    // Discarded without upload and without asking.
    addItem(menu, QStringLiteral("Delete recording"), {}, [this] {
        if (m_recording)
            m_recording->cancelRecording();
    });
    return menu;
}

// Collapses several requests into one: the first queues a rebuild for the next turn of the event
// loop and later ones return at once. Three model changes in one handler therefore give a single
// rebuild. The timer is bound to this view, so it does not fire after the view is destroyed.
void SidebarView::scheduleRebuild()
{
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, guarded(logger, "SidebarView::rebuild", [this] { rebuild(); }));
}

void SidebarView::rebuild()
{
    // Cleared before the work starts, so a change raised during the rebuild queues another pass
    // instead of being lost.
    m_rebuildQueued = false;
    refreshHeader();
    rebuildNavigation();
    rebuildThreads();
    rebuildFooter();
}

// Shows the approval count on the bell in three ways: a dot, a tip and an accessible name. A count
// of 0 gives the plain "Notifications", 1 gives "Notifications (1 pending)".
void SidebarView::refreshHeader()
{
    const std::int64_t count = m_model.approvalCount();
    m_bell->setShowsDot(count >= 1);
    const QString n = QString::number(count);
    m_bell->setToolTip(count < 1 ? QStringLiteral("Notifications") : QStringLiteral("Notifications (%1 pending)").arg(n));
    m_bell->setAccessibleName(count < 1 ? QStringLiteral("Notifications")
                                        : QStringLiteral("Notifications, %1 pending").arg(n));
}

// Makes the complete navigation list anew: Search, New and a gap, then the model's items in their
// order, with the children of an expanded group straight after it. Nothing is patched in place, so
// any state a row shows has to be read from the model here.
void SidebarView::rebuildNavigation()
{
    std::vector<SidebarRow> rows;
    SidebarRow search;
    search.id = QStringLiteral("action-search");
    search.title = QStringLiteral("Search");
    search.icon = QStringLiteral("search-01");
    search.onClick = [this] { m_model.handleSelection(QStringLiteral("action-search")); };
    rows.push_back(std::move(search));

    SidebarRow create;
    create.id = QStringLiteral("action-new");
    create.title = QStringLiteral("New");
    create.icon = QStringLiteral("add-circle");
    create.hasChevron = true;
    create.chevronHelp = QStringLiteral("New");
    create.onClick = [this] {
        if (m_actions.openComposerOverlay)
            m_actions.openComposerOverlay(QStringLiteral("threads"));
    };
    create.onChevron = [this] {
        // New is the second row pushed above, after Search. A row added before it must raise this
        // index, or the menu opens at the wrong row.
        const int index = 1;
        popUp(buildNewMenu(), m_nav->mapToGlobal(m_nav->chevronRect(index).bottomLeft()));
    };
    rows.push_back(std::move(create));

    SidebarRow gap;
    gap.kind = SidebarRow::Kind::gap;
    // 12 less the spacing of 4 makes this row 8 high.
    gap.height = 12 - SidebarListView::rowSpacing;
    rows.push_back(std::move(gap));

    for (const NavItem &item : m_model.navItems()) {
        // The team item supplies only its id and its place in the list; label, active state and
        // children come from the model's team state instead.
        if (item.id == QLatin1String("team")) {
            SidebarRow team;
            team.kind = SidebarRow::Kind::group;
            team.id = item.id;
            team.title = m_model.teamLabel();
            const bool active = m_model.teamRowActive();
            team.selected = active;
            // Active group rows are marked by the background of the whole row, set on the next
            // line, in place of the selected surface.
            team.drawsSelectedSurface = false;
            team.backgroundActive = active;
            team.hasChevron = m_model.teamShowsToggle();
            team.expanded = m_model.teamSubnavExpanded();
            team.chevronHelp = (team.expanded ? QStringLiteral("Collapse ") : QStringLiteral("Expand ")) + team.title;
            team.icon = QStringLiteral("user-circle");
            if (const SidebarSquare *square = m_model.activeTeamSquare(); square && square->avatarImageUrl) {
                const QUrl url(*square->avatarImageUrl);
                // The same scheme test as in loadAvatar(); a URL that fails it keeps the plain
                // icon. The avatar may still be null here, and the rebuild that follows its
                // loading fills it in.
                if (url.isValid() && url.scheme() == QLatin1String("https")) {
                    team.roundAvatar = true;
                    team.avatar = avatar(*square->avatarImageUrl);
                    team.iconOpacity = active ? 1 : 0.45;
                }
            }
            team.onClick = [this] { m_model.openTeamRow(); };
            team.onChevron = [this] { m_model.toggleTeamSubnav(); };
            rows.push_back(std::move(team));
            // Both conditions are needed: a team without a chevron shows no children even if its
            // expanded flag is set.
            if (m_model.teamShowsToggle() && m_model.teamSubnavExpanded()) {
                const std::optional<QString> activeHref = m_model.activeTeamSubnavHref();
                for (const TeamSubnavRow &sub : m_model.teamSubnavItems()) {
                    SidebarRow child;
                    child.kind = SidebarRow::Kind::child;
                    child.id = sub.id;
                    child.title = sub.title;
                    child.height = 32;
                    child.indented = true;
                    child.selected = activeHref && *activeHref == sub.href;
                    // The href is copied into the handler, since `sub` is gone by the time of a
                    // click.
                    child.onClick = [this, href = sub.href] { m_model.openTeamSubnav(href); };
                    rows.push_back(std::move(child));
                }
            }
            continue;
        }
        // Items without children end here. Below this block isGroup() holds, and the dereferences
        // of item.children rely on that.
        if (!item.isGroup()) {
            SidebarRow row;
            row.id = item.id;
            row.title = item.label;
            row.icon = NavRules::navItemIcon(item.icon);
            row.selected = m_model.selection() && *m_model.selection() == item.id;
            row.badge = NavRules::badgeCount(item.badgeCount);
            row.destructiveBadge = NavRules::isDestructiveBadge(item.badgeVariant);
            row.onClick = [this, id = item.id] { m_model.handleSelection(id); };
            rows.push_back(std::move(row));
            continue;
        }
        const bool expanded = m_model.isGroupExpanded(item.id);
        const bool active = m_model.isGroupActive(item);
        SidebarRow group;
        group.kind = SidebarRow::Kind::group;
        group.id = item.id;
        group.title = item.label;
        group.icon = NavRules::navItemIcon(item.icon);
        group.selected = active;
        group.drawsSelectedSurface = false;
        group.backgroundActive = active;
        group.hasChevron = true;
        group.expanded = expanded;
        group.chevronHelp = (expanded ? QStringLiteral("Collapse ") : QStringLiteral("Expand ")) + item.label;
        // A collapsed group carries a badge worked out from its children. Once expanded it has
        // none, because the children show their own.
        if (!expanded) {
            const NavRules::GroupBadge badge = NavRules::groupBadge(*item.children);
            group.badge = badge.count;
            group.destructiveBadge = NavRules::isDestructiveBadge(badge.variant);
        }
        // Captures a copy of the item, as the handler outlives this loop and the model may replace
        // its list in the meantime.
        group.onClick = [this, item] { m_model.openGroup(item); };
        group.onChevron = [this, id = item.id] { m_model.toggleGroup(id); };
        rows.push_back(std::move(group));
        if (!expanded)
            continue;
        const std::optional<QString> activeChild = m_model.activeChildRoute(item);
        // Children are selected by route, compared with the one route the model calls active for
        // this group; with no active route none is selected.
        for (const NavChild &c : *item.children) {
            SidebarRow child;
            child.kind = SidebarRow::Kind::child;
            child.id = c.id;
            child.title = c.label;
            child.height = 32;
            child.indented = true;
            child.selected = activeChild && *activeChild == c.route;
            child.badge = NavRules::badgeCount(c.badgeCount);
            child.destructiveBadge = NavRules::isDestructiveBadge(c.badgeVariant);
            child.onClick = [this, c] { m_model.openChild(c); };
            rows.push_back(std::move(child));
        }
    }
    m_nav->setRows(std::move(rows));
}

// Fills the two thread lists. The pinned list is rebuilt only when something it depends on has
// changed, while recents are made anew on each call. The local lambdas build the kinds of row that
// both sections share.
void SidebarView::rebuildThreads()
{
    std::vector<SidebarRow> rows;
    // Both paths matter for selection: thread rows compare with the current path, pinned tasks
    // with the effective one.
    const QString path = m_model.currentPath();
    const QString effective = m_model.effectivePath();
    // The rows' handlers share their section's list: one copy per rebuild,
    // not one per row, so thousands of threads rebuild quickly.
    using Threads = std::shared_ptr<const std::vector<SidebarThread>>;
    const auto threadRow = [&](const Threads &list, std::size_t index, bool isPinned) {
        const SidebarThread &thread = (*list)[index];
        SidebarRow row;
        row.kind = SidebarRow::Kind::thread;
        row.id = thread._id;
        row.title = NavRules::threadDisplayTitle(thread);
        row.height = 32;
        row.selected = NavRules::isThreadSelected(thread, path);
        row.unread = thread.unread();
        row.pinned = isPinned;
        row.trailingGlyphs = NavRules::threadTrailingGlyphs(thread);
        // The handler holds the shared list and an index. The list is const and stays alive as
        // long as a handler refers to it, so the index remains valid even after a newer rebuild
        // has replaced the rows.
        row.onClick = [this, list, index] { m_model.openThread((*list)[index]); };
        row.onMenu = [this, list, index, isPinned](const QPoint &at) {
            popUp(buildThreadMenu((*list)[index], isPinned), at);
        };
        return row;
    };
    const auto header = [&](const QString &title, bool recents) {
        SidebarRow row;
        row.kind = SidebarRow::Kind::sectionHeader;
        row.title = title;
        row.height = 28;
        // Controls and their names are parallel lists, so an entry added to one needs its partner
        // in the other.
        row.headerControls << QStringLiteral("sliders-horizontal");
        row.headerControlNames << title + QStringLiteral(" options");
        if (recents) {
            row.headerControls << QStringLiteral("plus");
            row.headerControlNames << QStringLiteral("New chat");
        }
        row.onHeaderControl = [this, recents](int control, const QPoint &at) {
            // The index follows the order above: 0 is the options button in both sections, 1 the
            // plus that only recents have.
            if (control == 0)
                popUp(buildSectionMenu(recents), at);
            else if (m_actions.openComposerOverlay)
                m_actions.openComposerOverlay(QStringLiteral("threads"));
        };
        return row;
    };
    const auto emptyText = [] {
        SidebarRow row;
        row.kind = SidebarRow::Kind::emptyText;
        row.title = QStringLiteral("No threads yet");
        row.height = 28;
        return row;
    };

    // Filters never touch the pinned rows: they are rebuilt only when the
    // lists or the path change.
    const bool showsPinned = m_model.showsPinnedSection();
    // A value the pinned rows start to depend on must join this comparison and the PinnedRows
    // stored below, or the list goes on showing old rows. The paths are here because they decide
    // which row is selected.
    if (!m_pinnedRows.built || m_pinnedRows.revision != m_model.pinnedRevision() || m_pinnedRows.path != path
        || m_pinnedRows.effectivePath != effective || m_pinnedRows.shown != showsPinned) {
        std::vector<SidebarRow> pinnedRows;
        if (showsPinned) {
            pinnedRows.push_back(header(QStringLiteral("Pinned"), false));
            // Pinned tasks come first, the pinned threads after them under the same header.
            const std::vector<PinnedTask> tasks = m_model.pinnedTasksShown();
            for (const PinnedTask &task : tasks) {
                SidebarRow row;
                row.kind = SidebarRow::Kind::pinnedTask;
                row.id = task._id;
                row.title = task.displayTitle();
                row.height = 32;
                row.selected = effective == TeamNavRouting::pathWithoutQuery(task.href());
                row.trailingGlyphs << QStringLiteral("checkmark-square-02");
                row.onClick = [this, task] { m_model.openPinnedTask(task); };
                row.onMenu = [this, task](const QPoint &at) { popUp(buildPinnedTaskMenu(task), at); };
                pinnedRows.push_back(std::move(row));
            }
            const Threads pinned = std::make_shared<const std::vector<SidebarThread>>(m_model.pinnedShown());
            // Room for the rows so far, the threads and one possible "No threads yet" line.
            pinnedRows.reserve(pinnedRows.size() + pinned->size() + 1);
            for (std::size_t i = 0; i < pinned->size(); ++i)
                pinnedRows.push_back(threadRow(pinned, i, true));
            // The placeholder appears only if the section has neither tasks nor threads.
            if (pinned->empty() && tasks.empty())
                pinnedRows.push_back(emptyText());
        }
        // Remembers what these rows were built from, so the next rebuild with the same values
        // skips this block.
        m_pinnedRows = PinnedRows{m_model.pinnedRevision(), path, effective, showsPinned, true};
        m_threads->setRows(std::move(pinnedRows));
        m_threads->setVisible(showsPinned);
    }
    if (m_model.showsRecentsSection()) {
        rows.push_back(header(QStringLiteral("Recents"), true));
        const Threads recents = std::make_shared<const std::vector<SidebarThread>>(m_model.recentsShown());
        for (std::size_t i = 0; i < recents->size(); ++i)
            rows.push_back(threadRow(recents, i, false));
        if (recents->empty())
            rows.push_back(emptyText());
    }
    m_recents->setRows(std::move(rows));
    // The header counts as a row, so a shown section stays visible even without threads; with the
    // section off the list is empty and hidden.
    m_recents->setVisible(!m_recents->rows().empty());
}

// Returns the image if it has arrived and otherwise a null one, having started the load. Callers
// need not wait or ask again: the finished load queues a rebuild, and that calls this once more.
QImage SidebarView::avatar(const std::optional<QString> &url) const
{
    if (!url)
        return {};
    // Loading changes the request set, hence the const_cast. It runs before the lookup, so an
    // image delivered during the call is returned straight away.
    const_cast<SidebarView *>(this)->loadAvatar(*url);
    return m_avatars.value(*url);
}

void SidebarView::loadAvatar(const QString &text)
{
    const QUrl url(text);
    // Avatars come over https only.
    if (!m_actions.loadImage || !url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()
        || m_avatarRequests.contains(text))
        return;
    // Noted before the request goes out, so rebuilds during the load do not ask again. The entry
    // stays after a failure too, so a URL is requested once in the view's lifetime.
    m_avatarRequests.insert(text);
    // The callback can come after the view has been destroyed; the QPointer is null then.
    QPointer<SidebarView> self = this;
    m_actions.loadImage(url, this, [self, text](QImage image) {
        // A failed load stores nothing, which leaves the initials or the icon in place.
        if (!self || image.isNull())
            return;
        self->m_avatars.insert(text, image);
        self->scheduleRebuild();
    });
}

// Fills the footer with up to two tiles, the share module and the agent, and refreshes the account
// button below them. Both tiles are optional; with neither the list is empty.
void SidebarView::rebuildFooter()
{
    std::vector<SidebarRow> rows;
    if (const std::optional<FooterModule> share = m_model.shareModule()) {
        SidebarRow row;
        row.kind = SidebarRow::Kind::footerTile;
        row.id = QStringLiteral("shareZelm");
        row.title = share->title;
        row.subtitle = share->subtitle.value_or(QString());
        row.icon = NavRules::footerModuleIcon(share->icon);
        row.height = 40;
        row.drawsSelectedSurface = true;
        // The module is copied into the handler, because `share` ends with this block.
        row.onClick = [this, module = *share] { m_model.openFooterModule(module); };
        rows.push_back(std::move(row));
    }
    if (const std::optional<NimbetRowState> &agent = m_model.nimbetRow()) {
        SidebarRow row;
        row.kind = SidebarRow::Kind::footerTile;
        row.id = QStringLiteral("nimbet");
        row.title = agent->name;
        row.subtitle = agent->email;
        row.height = 40;
        if (agent->avatarUrl && !agent->avatarUrl->isEmpty())
            row.avatar = avatar(agent->avatarUrl);
        row.onClick = [this] { m_model.navigate(QStringLiteral("/assistant/settings")); };
        rows.push_back(std::move(row));
    }
    // Gaps go around the tiles only if there are any: two tiles become gap, share, agent, gap, and
    // none leaves zero rows instead of two stray gaps.
    if (!rows.empty()) {
        SidebarRow divider;
        divider.kind = SidebarRow::Kind::gap;
        divider.id = QStringLiteral("divider");
        divider.height = 8;
        // Inserts a copy, so the same divider can be appended afterwards.
        rows.insert(rows.begin(), divider);
        rows.push_back(divider);
    }
    m_footer->setRows(std::move(rows));
    // The one place that feeds the account button, so a change of name, avatar or scheme reaches
    // it through a rebuild.
    static_cast<AccountButton *>(m_account)->set(m_model.userDisplayName(), m_model.userInitials(),
                                                 avatar(m_model.resolvedAvatarUrl()), m_scheme);
}

// Shows a menu from one of the builders below and has it deleted when it closes, so a menu is made
// for one showing and must not be kept. popup() returns at once; the choice arrives later through
// the actions' handlers.
void SidebarView::popUp(QMenu *menu, const QPoint &globalPos)
{
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

// The handlers hold their own copy of the thread, since the lists may be rebuilt while the menu is
// open. Rename and Delete ask the user first; the others call the model directly.
QMenu *SidebarView::buildThreadMenu(const SidebarThread &thread, bool isPinned)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("threadMenu"));
    addItem(menu, QStringLiteral("Rename"), QStringLiteral("pencil"), [this, thread] { requestRename(thread); });
    // Decided by the section the row was in, not by the thread's own data.
    if (isPinned)
        addItem(menu, QStringLiteral("Unpin"), {}, [this, thread] { m_model.unpinThread(thread); });
    else
        addItem(menu, QStringLiteral("Pin"), {}, [this, thread] { m_model.pinThread(thread); });
    if (thread.unread())
        addItem(menu, QStringLiteral("Mark as read"), {}, [this, thread] { m_model.markThreadRead(thread); });
    else
        addItem(menu, QStringLiteral("Mark as unread"), {}, [this, thread] { m_model.markThreadUnread(thread); });
    menu->addSeparator();
    addItem(menu, QStringLiteral("Delete"), {}, [this, thread] { requestDelete(thread); });
    return menu;
}

QMenu *SidebarView::buildPinnedTaskMenu(const PinnedTask &task)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pinnedTaskMenu"));
    addItem(menu, QStringLiteral("Unpin"), {}, [this, task] { m_model.unpinTask(task); });
    return menu;
}

// The options menu of a section header. Recents get "Mark all as read" and four filters above the
// entry that both sections share. It is built for each opening, so the check marks show the
// current preferences.
QMenu *SidebarView::buildSectionMenu(bool recents)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(recents ? QStringLiteral("recentsOptions") : QStringLiteral("pinnedOptions"));
    SidebarThreadPrefs &prefs = m_model.prefs();
    // Makes a toggle's handler from a setter and a preference key: it changes the model's
    // preferences first and then reports the same value through the setUiPref hook, if there is
    // one. The lambda keeps a reference to the preferences, which belong to the model and not to
    // this menu.
    const auto bind = [this, &prefs](void (SidebarThreadPrefs::*setter)(bool), SidebarUiPref pref) {
        return [this, &prefs, setter, pref](bool value) {
            (prefs.*setter)(value);
            if (m_actions.setUiPref)
                m_actions.setUiPref(pref, value);
        };
    };
    if (recents) {
        addItem(menu, QStringLiteral("Mark all as read"), {}, [this] { m_model.markAllThreadsRead(); });
        menu->addSeparator();
        addToggle(menu, QStringLiteral("Unread"), prefs.filterUnread(),
                  bind(&SidebarThreadPrefs::setFilterUnread, SidebarUiPref::showUnread));
        addToggle(menu, QStringLiteral("Read"), prefs.filterRead(),
                  bind(&SidebarThreadPrefs::setFilterRead, SidebarUiPref::showRead));
        menu->addSeparator();
        addToggle(menu, QStringLiteral("Threads from tasks"), prefs.filterTasks(),
                  bind(&SidebarThreadPrefs::setFilterTasks, SidebarUiPref::includeTaskThreads));
        addToggle(menu, QStringLiteral("Threads from recordings"), prefs.filterRecordings(),
                  bind(&SidebarThreadPrefs::setFilterRecordings, SidebarUiPref::includeRecordingThreads));
        menu->addSeparator();
    }
    // Two settings move together: the section is switched off in the sidebar's preferences, and
    // the matching Home preference is reported as true.
    addItem(menu, QStringLiteral("Show in Home"), {}, [this, &prefs, recents] {
        if (recents)
            prefs.setShowRecents(false);
        else
            prefs.setShowPinned(false);
        if (m_actions.setUiPref)
            m_actions.setUiPref(recents ? SidebarUiPref::recentThreadsOnHome : SidebarUiPref::pinnedOnHome, true);
    });
    return menu;
}

// The menu of the New row's chevron. Task and chat open the same composer overlay and differ only
// in the name passed; "threads" is also what a click on the row itself passes.
QMenu *SidebarView::buildNewMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("newMenu"));
    addItem(menu, QStringLiteral("New task"), {}, [this] {
        if (m_actions.openComposerOverlay)
            m_actions.openComposerOverlay(QStringLiteral("tasks"));
    });
    addItem(menu, QStringLiteral("New chat"), {}, [this] {
        if (m_actions.openComposerOverlay)
            m_actions.openComposerOverlay(QStringLiteral("threads"));
    });
    addItem(menu, QStringLiteral("New document"), {}, [this] {
        if (m_actions.createDocument)
            m_actions.createDocument();
    });
    addItem(menu, QStringLiteral("New recording"), {}, [this] {
        if (m_actions.startRecording)
            m_actions.startRecording();
    });
    return menu;
}

// Built for each opening from the model's user and teams. Entries lead to one of three places: a
// path inside the app through the model, a page opened outside it, or a hook of the owner.
// Submenus are children of the menu and are deleted with it.
QMenu *SidebarView::buildAccountMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("accountMenu"));
    const auto navigate = [this](const QString &path) { return [this, path] { m_model.navigate(path); }; };
    const auto external = [this](const QString &path) {
        return [this, path] {
            // The paths start with a slash, so resolving keeps the scheme and host of siteOrigin
            // and replaces its path.
            if (m_actions.openExternal)
                m_actions.openExternal(m_actions.siteOrigin.resolved(QUrl(path)));
        };
    };
    // The name and the mail address are disabled entries: they serve as labels and cannot be
    // chosen.
    menu->addAction(plainLabel(m_model.userDisplayName()))->setEnabled(false);
    if (const std::optional<QString> mail = m_model.userEmail(); mail && !mail->isEmpty())
        menu->addAction(plainLabel(*mail))->setEnabled(false);
    menu->addSeparator();
    addItem(menu, QStringLiteral("Profile"), {}, navigate(QStringLiteral("/profile")));
    addItem(menu, QStringLiteral("Integrations"), {}, external(QStringLiteral("/integrations")));
    QMenu *teams = menu->addMenu(QStringLiteral("Teams"));
    // The placeholder is disabled as well, and "Create a team" below it is there either way.
    if (m_model.teamSquares().empty())
        teams->addAction(QStringLiteral("No teams yet"))->setEnabled(false);
    for (const SidebarSquare &square : m_model.teamSquares())
        addItem(teams, square.name, {}, navigate(QStringLiteral("/?teamModal=") + square._id));
    teams->addSeparator();
    addItem(teams, QStringLiteral("Create a team"), {}, [this] {
        if (m_actions.createTeam)
            m_actions.createTeam();
    });
    menu->addSeparator();
    addItem(menu, QStringLiteral("Logs"), {}, navigate(QStringLiteral("/logs")));
    QMenu *more = menu->addMenu(QStringLiteral("More"));
    QMenu *theme = more->addMenu(QStringLiteral("Theme"));
    // Without a theme hook, "system" is the entry that gets the check mark.
    const QString current = m_actions.theme ? m_actions.theme() : QStringLiteral("system");
    for (const auto &[value, label] : {std::pair{"system", "System"}, {"light", "Light"}, {"dark", "Dark"}}) {
        QAction *item = addItem(theme, QString::fromLatin1(label), {}, [this, v = QString::fromLatin1(value)] {
            if (m_actions.selectTheme)
                m_actions.selectTheme(v);
        });
        item->setCheckable(true);
        // The check mark comes from the theme read above. A click needs no update of the other
        // entries, because the menu is thrown away after it closes.
        item->setChecked(current == QLatin1String(value));
    }
    addItem(more, QStringLiteral("Learn Center"), {}, external(QStringLiteral("/learn")));
    addItem(more, QStringLiteral("Docs"), {}, external(QStringLiteral("/docs")));
    addItem(more, QStringLiteral("Updates"), {}, external(QStringLiteral("/updates")));
    QMenu *legal = more->addMenu(QStringLiteral("Legal"));
    addItem(legal, QStringLiteral("Terms of Service"), {}, external(QStringLiteral("/terms-of-service")));
    addItem(legal, QStringLiteral("Privacy Policy"), {}, external(QStringLiteral("/privacy-policy")));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Settings"), {}, navigate(QStringLiteral("/settings")));
    addItem(menu, QStringLiteral("Sign Out"), {}, [this] {
        if (m_actions.signOut)
            m_actions.signOut();
    });
    return menu;
}

// Opens a window-modal sheet to rename one thread and returns at once; the saving happens in the
// handlers. A sheet left from an earlier request is deleted first, so one is open at a time.
void SidebarView::requestRename(const SidebarThread &thread)
{
    if (m_renameDialog)
        m_renameDialog->deleteLater();
    // A sheet: no frame of its own, the content on a glass card.
    auto *dialog = new QDialog(this, Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setObjectName(QStringLiteral("renameThread"));
    dialog->setWindowTitle(QStringLiteral("Rename thread"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    auto *sheet = new QVBoxLayout(dialog);
    sheet->setContentsMargins(0, 0, 0, 0);
    auto *card = new GlassCard(dialog);
    card->setObjectName(QStringLiteral("renameCard"));
    card->setColorScheme(m_scheme);
    card->setFixedWidth(420);
    // The field and buttons in the card's scheme, not the desktop's.
    QPalette colours = card->palette();
    const QColor foreground = SemanticColors::foreground().resolve(m_scheme);
    const QColor surface = SemanticColors::secondaryBackground().resolve(m_scheme);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        colours.setColor(role, foreground);
    for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Button})
        colours.setColor(role, surface);
    // Must follow the loops: setColor() without a group writes the disabled group too and would
    // overwrite this dimmer text, which is what shows that Save is not available.
    colours.setColor(QPalette::Disabled, QPalette::ButtonText, SemanticColors::tertiaryForeground().resolve(m_scheme));
    card->setPalette(colours);
    sheet->addWidget(card);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    // The title and its line on the left, the close button on the right.
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Rename thread"), card);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(painting::font(card, 16, QFont::DemiBold));
    auto *subtitle = new QLabel(QStringLiteral("Enter a new name for this conversation."), card);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setFont(painting::font(card, 12));
    QPalette secondary = subtitle->palette();
    secondary.setColor(QPalette::WindowText, SemanticColors::secondaryForeground().resolve(m_scheme));
    subtitle->setPalette(secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    auto *close = new SidebarIconButton(QStringLiteral("cancel-01"), 12, QSize(20, 20), QStringLiteral("Close"), card);
    close->setObjectName(QStringLiteral("close"));
    close->setIconColorRole(true);
    close->setColorScheme(m_scheme);
    close->setAccessibility(m_access);
    // Keeps Tab moving between the field and the buttons; from the keyboard, Escape closes the
    // dialog already.
    close->setFocusPolicy(Qt::NoFocus);
    header->addWidget(close, 0, Qt::AlignTop);
    layout->addLayout(header);
    auto *field = new QLineEdit(card);
    field->setObjectName(QStringLiteral("name"));
    // The field starts with the title, selected, to edit or type over.
    field->setText(thread.title);
    field->selectAll();
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(card);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    // Return in the field presses Save, as long as it is enabled.
    save->setDefault(true);
    // Only a blank name has nothing to save: the unchanged title saves too,
    // which cleans up blanks around a title.
    const auto savable = [field] { return !field->text().trimmed().isEmpty(); };
    // textChanged reports later edits only, so a thread whose title is blank needs this first
    // check to start with Save disabled.
    save->setEnabled(savable());
    connect(field, &QLineEdit::textChanged, save,
            guarded(logger, "SidebarView::renameEdited", [save, savable] { save->setEnabled(savable()); }));
    layout->addWidget(buttons);
    // Cancel, the close button and Escape all end in reject(), which saves nothing.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(close, &QAbstractButton::clicked, dialog, &QDialog::reject);
    // Save is not wired straight to accept(), so this handler can refuse to close. It holds a copy
    // of the thread, because the caller's reference may be gone before the user answers.
    connect(buttons, &QDialogButtonBox::accepted, dialog, guarded(logger, "SidebarView::rename", [this, dialog, field,
                                                                                                   thread] {
                // A blank name saves nothing and keeps the sheet open.
                const QString name = field->text().trimmed();
                // Tests the trimmed text again, so the rule holds even if the button's state were
                // to lag behind: "  Plans " saves as "Plans", and three spaces save nothing.
                if (name.isEmpty())
                    return;
                m_model.renameThread(thread, name);
                dialog->accept();
            }));
    m_renameDialog = dialog;
    dialog->open();
}

// Asks before deleting and returns at once; the model is called only from the Delete button's own
// click. As with renaming, a box left from an earlier request is removed first.
void SidebarView::requestDelete(const SidebarThread &thread)
{
    if (m_deleteBox)
        m_deleteBox->deleteLater();
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete thread?"),
                                QStringLiteral("Delete thread?"), QMessageBox::NoButton, this);
    box->setInformativeText(QStringLiteral("This conversation will be permanently deleted."));
    box->setObjectName(QStringLiteral("deleteThread"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The only button with the reject role, which makes it the one that Escape presses.
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    // Captures the thread by value, since the box stays open after this method has returned.
    connect(remove, &QPushButton::clicked, this,
            guarded(logger, "SidebarView::delete", [this, thread] { m_model.deleteThread(thread); }));
    m_deleteBox = box;
    box->open();
}

// Reports a failed thread action in a box that does not block. While one is open, a further error
// replaces its text instead of stacking a second box on top.
void SidebarView::showError(const QString &message)
{
    if (m_errorBox) {
        m_errorBox->setInformativeText(message);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Something went wrong"),
                                QStringLiteral("Something went wrong"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("threadActionError"));
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    // `finished` comes however the box is closed, by the button or by Escape, so the model's error
    // is cleared in either case.
    connect(box, &QMessageBox::finished, this,
            guarded(logger, "SidebarView::errorClosed", [this] { m_model.clearThreadActionError(); }));
    m_errorBox = box;
    box->open();
}

} // namespace zelm::sidebar

#include "moc_SidebarView.cpp"
