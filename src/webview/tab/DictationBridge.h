#pragma once

class QObject;

namespace zelm::webview {

// Dictation into a web view. Main thread.
class DictationBridge {
public:
    virtual ~DictationBridge() = default;

    // The speech model is installed (read when a web view is made).
    virtual bool available() const = 0;
    // A dictation writes into `view` now.
    virtual bool targets(const QObject *view) const = 0;
    virtual void start(QObject *view) = 0;
    virtual void stop() = 0;
    virtual void cancel() = 0;
};

} // namespace zelm::webview
