#pragma once

#include "core/Clock.h"
#include "searchpanel/SearchPageEvent.h"
#include "searchpanel/SearchPanelEnvironment.h"
#include "searchpanel/SearchPanelRecorder.h"

#include <QString>

#include <memory>
#include <optional>

namespace zelm::webview {
class RecordingStateBridgeDriver;
}

namespace zelm::searchpanel {

class SearchPageHost;
class SearchPanelWindow;

// The app's state as the search page shows it: the theme (the window's
// looks too), the voice call and the recording's state and clock. Main
// thread.
class SearchPageMirror {
public:
    // What the mirror needs of the panel it serves.
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool isCurrentSession() const = 0;
        virtual bool isVisible() const = 0;
        virtual void dispatch(SearchPageEvent event, const QString &json) = 0;
    };

    // Every argument outlives the mirror.
    SearchPageMirror(Host &host, const SearchPanelEnvironment &env, SearchPanelRecorder &recorder,
                     Scheduler &scheduler, SearchPanelWindow &window, SearchPageHost &page);
    ~SearchPageMirror();

    // The stored theme, "system" when it is none of the three.
    QString storedTheme() const;
    void applyTheme(const QString &theme);
    void updateVoiceState(const QString &json);

    // The page is ready: the recording's state follows the recorder.
    void startRecordingState();
    // The page asked for the recording's state again.
    void repushRecordingState();
    // Whether the page may see the recording changed (the panel showed or hid).
    void refreshRecordingState();
    // The recorder's state or the recordings awaiting recovery changed.
    void recordingStateChanged();
    // A new document has seen no recording state yet.
    void documentStarted();
    // The panel goes.
    void stop();

private:
    void publishRecordingState();

    Host &m_host;
    const SearchPanelEnvironment &m_env;
    SearchPanelRecorder &m_recorder;
    Scheduler &m_scheduler;
    SearchPanelWindow &m_window;
    SearchPageHost &m_page;
    std::unique_ptr<webview::RecordingStateBridgeDriver> m_recordingDriver;
    std::optional<QString> m_lastRecordingStateJSON;
};

} // namespace zelm::searchpanel
