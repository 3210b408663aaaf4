#pragma once

#include "design/ColorScheme.h"

#include <QObject>
#include <QPointer>

namespace zelm::recording {

class RecordingSession;
class TranscriptPanel;

// Owns the transcript window of the running recording: made on the first
// show, placed centred 12 px below the top of the screen's available area,
// closed and forgotten on hide (the next show makes it afresh). It follows
// the session's transcriber and recorder while shown; it does not watch the
// recording end. Main thread.
class TranscriptOverlay : public QObject {
    Q_OBJECT
public:
    explicit TranscriptOverlay(RecordingSession &session, QObject *parent = nullptr);
    ~TranscriptOverlay() override;

    void show();
    void hide();
    bool isShown() const { return bool(m_panel); }
    TranscriptPanel *panel() const { return m_panel; }
    void setColorScheme(ColorScheme scheme);

private:
    void refresh();

    RecordingSession &m_session;
    ColorScheme m_scheme = ColorScheme::light;
    QPointer<TranscriptPanel> m_panel;
};

} // namespace zelm::recording
