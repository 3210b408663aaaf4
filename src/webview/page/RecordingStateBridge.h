#pragma once

#include "webview/page/RecordingStateBridgeDriver.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zelm::webview {

// {"state":"recording","durationMs":12000,"recoveryAvailable":false}: keys in
// this order, no spaces; the duration in whole seconds, times 1000.
QString recordingStateJSON(RecordingStateBridgeDriver::State state, double durationSeconds, bool recoveryAvailable);
QString recordingStateEventScript(const QString &json);

// What the tab's side of the recording-state bridge needs of its tab.
class RecordingStateBridgeHost {
public:
    virtual ~RecordingStateBridgeHost() = default;
    // The web view and its tab still exist.
    virtual bool hasWebViewAndTab() const = 0;
    // The tab host's active tab is this tab.
    virtual bool isActiveTab() const = 0;
    // The web view sits in a window that is visible (not hidden, minimised
    // or fully covered).
    virtual bool windowVisible() const = 0;
    // Fire and forget.
    virtual void evaluate(const QString &script) = 0;
};

// The recorder and the recording store, as the bridge reads them. Not
// hooks the root fills: the tab's own reads of the bridges it was handed,
// all three given where the tab makes its bridge.
struct RecordingStateSource {
    // The recorder's state (not optional).
    std::function<RecordingStateBridgeDriver::State()> state;
    // The running recording's length (not optional).
    std::function<double()> durationSeconds;
    // A recording waits for recovery (not optional).
    std::function<bool()> recoveryAvailable;
};

// The tab's side: builds the driver on the first completed load, decides
// whether the tab may publish, and sends "zelm:native-recording-state" to
// the page without repeating the text it sent last. The tab forwards changes
// of the recorder's state, the recovery flag and the active tab to
// `observedValueChanged()`, and window visibility changes to
// `refreshRecordingStateBridge()`. Main thread.
class RecordingStateBridge {
public:
    // An empty `scheduleTick` means the driver's one-second tick on `scheduler`.
    RecordingStateBridge(RecordingStateBridgeHost &host, RecordingStateSource source, Scheduler &scheduler,
                         RecordingStateBridgeDriver::ScheduleTick scheduleTick = {});
    ~RecordingStateBridge();

    // At the end of every completed main-frame load.
    void setupRecordingStateBridge();
    void refreshRecordingStateBridge();
    void observedValueChanged();
    bool canPushRecordingState() const;
    void pushRecordingStateIfNeeded();
    // The page asked for the state: the next push sends it even when unchanged.
    void resendRecordingState();
    // The tab is being removed.
    void prepareForRemoval();

    RecordingStateBridgeDriver *driver() const { return m_driver.get(); }
    std::optional<QString> lastRecordingStateJSON() const { return m_lastRecordingStateJSON; }

private:
    RecordingStateBridgeHost &m_host;
    RecordingStateSource m_source;
    Scheduler &m_scheduler;
    RecordingStateBridgeDriver::ScheduleTick m_scheduleTick;
    std::unique_ptr<RecordingStateBridgeDriver> m_driver;
    std::optional<QString> m_lastRecordingStateJSON;
    std::shared_ptr<RecordingStateBridge *> m_self;
};

} // namespace zelm::webview
