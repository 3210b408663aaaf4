/*
 * Connects a recording session to its transcript window. Changes of the transcript or the recorder
 * state lead to refresh(), which reads the current state from the session and pushes it into the
 * panel, if there is one. In the other direction the panel's buttons reach the session through
 * callbacks set in show(). The guarded pointer m_panel doubles as the shown flag, so it is cleared
 * as soon as the window is hidden.
 */
#include "recording/overlay/TranscriptOverlay.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "recording/overlay/TranscriptFormatting.h"
#include "recording/overlay/TranscriptPanel.h"
#include "recording/session/RecordingSession.h"
#include "recording/speech/SpeechTranscriber.h"

#include <QGuiApplication>
#include <QScreen>

namespace zelm::recording {

namespace {
const Logger logger("recording");
}

// The connections stay for the life of the overlay; without a panel refresh() returns at once.
TranscriptOverlay::TranscriptOverlay(RecordingSession &session, QObject *parent) : QObject(parent), m_session(session)
{
    SpeechTranscriber &transcriber = session.transcriber();
    connectGuarded(&transcriber, &SpeechTranscriber::displayTextChanged, this, logger, "TranscriptOverlay::text",
                   [this] { refresh(); });
    connectGuarded(&session.recorder(), &AudioRecorder::stateChanged, this, logger, "TranscriptOverlay::state",
                   [this](AudioRecorder::State) { refresh(); });
}

// The panel has no parent widget that would delete it. A null pointer is fine here.
TranscriptOverlay::~TranscriptOverlay()
{
    delete m_panel.data();
}

void TranscriptOverlay::show()
{
    if (!m_panel) {
        // A hidden panel lives on until the event loop deletes it, possibly longer than the
        // overlay, so the callbacks check a guarded pointer instead of capturing this.
        QPointer<TranscriptOverlay> self(this);
        TranscriptPanel::Actions actions;
        actions.close = [self] {
            if (self)
                self->hide();
        };
        actions.discard = [self] {
            if (!self)
                return;
            self->m_session.cancelRecording();
            self->hide();
        };
        actions.togglePause = [self] {
            if (self)
                self->m_session.togglePause();
        };
        actions.done = [self] {
            if (!self)
                return;
            self->m_session.stopAndUpload();
            self->hide();
        };
        m_panel = new TranscriptPanel(std::move(actions));
        m_panel->setColorScheme(m_scheme);
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            m_panel->setGeometry(area.center().x() - TranscriptPanel::defaultWidth / 2, area.top() + 12,
                                 TranscriptPanel::defaultWidth, TranscriptPanel::defaultHeight);
        }
        // The signals report later changes only, so a panel opened in mid-recording needs the
        // present text now.
        refresh();
    }
    m_panel->show();
    m_panel->raise();
    // The panel is set to show without activating; Escape and its shortcuts need it active and
    // focused.
    m_panel->activateWindow();
    m_panel->setFocus();
}

void TranscriptOverlay::hide()
{
    if (TranscriptPanel *panel = m_panel.data()) {
        // Forgotten before closing, so that a nested hide() finds nothing left to do.
        m_panel.clear();
        panel->close();
        // Deferred because hide() can run inside a click handler of this very panel.
        panel->deleteLater();
    }
}

void TranscriptOverlay::setColorScheme(ColorScheme scheme)
{
    // Kept for panels made later, which receive it in show().
    m_scheme = scheme;
    if (m_panel)
        m_panel->setColorScheme(scheme);
}

void TranscriptOverlay::refresh()
{
    if (!m_panel)
        return;
    const SpeechTranscriber &transcriber = m_session.transcriber();
    // Only the finalised text is laid out in paragraphs; the volatile part goes in as it is.
    m_panel->setTranscript(TranscriptFormatting::formatForDisplay(transcriber.finalizedText()),
                           transcriber.volatileText());
    m_panel->setPaused(m_session.recorder().state() == AudioRecorder::State::paused);
}

} // namespace zelm::recording

#include "moc_TranscriptOverlay.cpp"
