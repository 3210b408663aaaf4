#pragma once

#include <QLabel>
#include <QToolButton>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

namespace zelm {

class TrayVoicePanel;
class Scheduler;

// The live-call row at the top of the status menu: "Diri Rezo", a one-line
// status, mute and end buttons. Made for one call; once that call has gone
// it reads "Call ended" and does nothing. Main thread.
class TrayCallView : public QWidget {
    Q_OBJECT
public:
    // `closeMenu` cancels the tracking of the menu holding the row.
    TrayCallView(TrayVoicePanel &voicePanel, Scheduler &scheduler, std::function<void()> closeMenu,
                    QWidget *parent = nullptr);

    void refresh();
    void toggleMute();
    void endCall();

    const std::optional<QUuid> &callID() const { return m_callID; }
    QLabel &title() { return *m_title; }
    QLabel &subtitle() { return *m_subtitle; }
    QToolButton &muteButton() { return *m_mute; }
    QToolButton &endButton() { return *m_end; }
    // The symbol names the buttons show.
    const QString &muteSymbol() const { return m_muteSymbol; }
    static QString endSymbol() { return QStringLiteral("phone.down.fill"); }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool isSameCall() const;

    TrayVoicePanel &m_voicePanel;
    Scheduler &m_scheduler;
    std::function<void()> m_closeMenu;
    QLabel *m_title;
    QLabel *m_subtitle;
    QToolButton *m_mute;
    QToolButton *m_end;
    std::optional<QUuid> m_callID;
    QString m_muteSymbol;
};

} // namespace zelm
