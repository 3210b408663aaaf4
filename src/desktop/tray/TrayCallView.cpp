/*
 * Builds and drives the call row: two labels, mute and end buttons, laid out by hand in a fixed
 * size. The call's id is taken at construction, and the actions compare it with the panel's
 * current id, so a row left over from one call cannot act on the next. refresh() reads the panel
 * afresh and sets status text, enabled state and mute icon together; the row keeps no copy of the
 * call's state.
 */
#include "desktop/tray/TrayCallView.h"

#include "desktop/tray/TrayIcon.h"
#include "desktop/tray/TraySymbols.h"
#include "desktop/tray/TrayVoicePanel.h"
#include "core/Clock.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QMouseEvent>
#include <QPalette>

namespace zelm {

namespace {
const Logger logger("menu-bar");

constexpr int rowHeight = 52;

// Frames given with the origin at the bottom left, as the row is specified.
QRect frame(int x, int y, int width, int height)
{
    // Flips y to Qt's top-left origin. The title's (16, 27, 190, 18) lands at top 52 - 27 - 18 =
    // 7, and the subtitle's (16, 9, 190, 16) at 27, just below it.
    return QRect(x, rowHeight - y - height, width, height);
}

// "connected" → "Connected", "not connected" → "Not Connected".
QString capitalised(const QString &text)
{
    // Only the first character after whitespace is changed; the rest keeps its case.
    QString result = text;
    bool atWordStart = true;
    for (QChar &c : result) {
        if (c.isSpace()) {
            atWordStart = true;
        } else {
            if (atWordStart)
                c = c.toUpper();
            atWordStart = false;
        }
    }
    return result;
}

void setSymbol(QToolButton &button, const QString &symbol, const QString &fallbackText)
{
    const QIcon icon = TraySymbols::icon(symbol);
    button.setIcon(icon);
    button.setText(fallbackText);
    // Without an icon for the symbol the button shows its text instead, so it is never blank.
    button.setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
}
} // namespace

TrayCallView::TrayCallView(TrayVoicePanel &voicePanel, Scheduler &scheduler,
                                 std::function<void()> closeMenu, QWidget *parent)
    : QWidget(parent)
    , m_voicePanel(voicePanel)
    , m_scheduler(scheduler)
    , m_closeMenu(std::move(closeMenu))
    , m_title(new QLabel(QStringLiteral("Diri Rezo"), this))
    , m_subtitle(new QLabel(this))
    , m_mute(new QToolButton(this))
    , m_end(new QToolButton(this))
    , m_callID(voicePanel.menuCallID())
{
    setFixedSize(320, rowHeight);
    m_title->setGeometry(frame(16, 27, 190, 18));
    m_subtitle->setGeometry(frame(16, 9, 190, 16));
    QFont small = m_subtitle->font();
    // Scales from the inherited size, so a 13 point font gives 11 points.
    small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
    m_subtitle->setFont(small);
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);

    for (QToolButton *button : {m_mute, m_end}) {
        button->setAutoRaise(true);
        button->setIconSize(QSize(16, 16));
    }
    m_mute->setGeometry(frame(238, 13, 30, 28));
    m_end->setGeometry(frame(274, 13, 30, 28));
    connectGuarded(m_mute, &QToolButton::clicked, this, logger, "TrayCallView::mute", [this] { toggleMute(); });
    connectGuarded(m_end, &QToolButton::clicked, this, logger, "TrayCallView::end", [this] { endCall(); });

    setSymbol(*m_end, endSymbol(), QStringLiteral("End"));
    // Red like the badge dot, in whatever palette the menu has.
    const QIcon red = TraySymbols::tintedIcon(endSymbol(), TrayIcon::badgeRed);
    // Replaces the plain icon only when a tinted one exists; otherwise the result of setSymbol()
    // stays, icon or text.
    if (!red.isNull())
        m_end->setIcon(red);
    // Colours the "End" text too, for the case where no icon is shown.
    QPalette endPalette = m_end->palette();
    endPalette.setColor(QPalette::ButtonText, TrayIcon::badgeRed);
    m_end->setPalette(endPalette);
    m_end->setToolTip(QStringLiteral("End call"));
    m_end->setAccessibleName(QStringLiteral("End call"));

    refresh();
}

bool TrayCallView::isSameCall() const
{
    return m_voicePanel.menuCallID() == m_callID;
}

void TrayCallView::refresh()
{
    QString text = QStringLiteral("Call ended");
    bool live = false;
    // The id alone is not enough: two empty ids compare equal, so a row made without a call would
    // pass isSameCall(). hasSession() rules that out.
    if (isSameCall() && m_voicePanel.hasSession()) {
        live = true;
        text = m_voicePanel.ending() ? QStringLiteral("Ending\u2026") : capitalised(m_voicePanel.connectionState());
    }
    m_subtitle->setText(text);
    // Both buttons go dead as soon as the call is ending, so it cannot be ended twice or muted
    // from here on its way out.
    const bool enabled = live && !m_voicePanel.ending();
    m_mute->setEnabled(enabled);
    m_end->setEnabled(enabled);

    const bool muted = m_voicePanel.muted();
    m_muteSymbol = muted ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic");
    const QString label = muted ? QStringLiteral("Unmute") : QStringLiteral("Mute");
    setSymbol(*m_mute, m_muteSymbol, label);
    m_mute->setToolTip(label);
    m_mute->setAccessibleName(label);
}

void TrayCallView::toggleMute()
{
    // The menu stays open; the panel's state notification refreshes the row.
    if (isSameCall())
        m_voicePanel.toggleMuteFromMenu();
}

void TrayCallView::endCall()
{
    // A leftover row must not hang up a newer call.
    if (!isSameCall())
        return;
    if (m_closeMenu)
        m_closeMenu();
    m_voicePanel.endCall();
}

void TrayCallView::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps it from travelling on to the parent widget.
    event->accept();
    if (m_closeMenu)
        m_closeMenu();
    // The view may be gone with the menu by then; the panel is not.
    TrayVoicePanel *panel = &m_voicePanel;
    const auto callID = m_callID;
    // Captures the panel and the id, not the view. The id is compared again when the turn comes,
    // since the call may have changed in the meantime.
    m_scheduler.schedule(Duration::zero(), [panel, callID] {
        if (panel->menuCallID() == callID)
            callSafely(logger, "call row reveal", [panel] { panel->revealCall(); });
    });
}

} // namespace zelm

#include "moc_TrayCallView.cpp"
