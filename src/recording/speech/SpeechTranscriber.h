#pragma once

#include "core/TaskGuard.h"
#include "recording/speech/SpeechFeeder.h"
#include "recording/speech/SpeechTranscriberOptions.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zelm::recording {

class SpeechAnalyzerHelper;

// Live speech-to-text on the main thread: a caller starts a session, gets a
// feeder for its capture tap, and reads the accumulated final text and the
// latest hypothesis as they change. One session at a time; each client owns
// its own transcriber.
class SpeechTranscriber : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString finalizedText READ finalizedText NOTIFY finalizedTextChanged)
    Q_PROPERTY(QString volatileText READ volatileText NOTIFY volatileTextChanged)
    Q_PROPERTY(QString displayText READ displayText NOTIFY displayTextChanged)
    Q_PROPERTY(bool permissionDenied READ permissionDenied NOTIFY permissionDeniedChanged)
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY hasSessionChanged)

public:
    // Receives text on the main thread.
    using TextCallback = std::function<void(const QString &)>;

    explicit SpeechTranscriber(QObject *parent = nullptr);
    explicit SpeechTranscriber(SpeechTranscriberOptions options, QObject *parent = nullptr);
    ~SpeechTranscriber() override;

    // The recogniser's model is installed and the locale's language is
    // English (the only model there is).
    bool isAvailable() const;

    // Recognition runs on this machine and asks nobody: answers whether the
    // recogniser's model is installed, and clears permissionDenied.
    QCoro::Task<bool> requestAuthorization();

    // Begins a session: clears both texts and loads the model before any
    // audio exists. No feeder when the transcriber is unavailable or the
    // session was cancelled or replaced while it loaded. Throws SpeechError
    // when the model does not load (the half-built session then stays until
    // the next start, stop or cancel). `onFinalized` receives the whole final
    // text after each final result, `onVolatile` each hypothesis and "" after
    // every final result.
    QCoro::Task<std::optional<SpeechFeeder>> start(TextCallback onFinalized = {}, TextCallback onVolatile = {});

    // Drains the session (audio already fed is still recognised) and returns
    // the transcript trimmed; both texts are then cleared. Without a session
    // returns the current display text trimmed and changes nothing.
    QCoro::Task<QString> stop();

    // Ends the session at once: nothing more is delivered, both texts are
    // cleared. Without a session does nothing.
    void cancel();

    const QString &finalizedText() const { return m_finalizedText; }
    const QString &volatileText() const { return m_volatileText; }
    bool permissionDenied() const { return m_permissionDenied; }
    bool hasSession() const { return m_helper != nullptr; }
    // Final text plus the current hypothesis, one space between.
    QString displayText() const;

signals:
    void finalizedTextChanged();
    void volatileTextChanged();
    void displayTextChanged();
    void permissionDeniedChanged();
    void hasSessionChanged();

private:
    void setFinalizedText(const QString &text);
    void setVolatileText(const QString &text);
    void setPermissionDenied(bool denied);
    // Takes the session out (releasing it tears it down).
    std::shared_ptr<SpeechAnalyzerHelper> takeHelper();

    SpeechTranscriberOptions m_options;
    QString m_finalizedText;
    QString m_volatileText;
    bool m_permissionDenied = false;
    std::shared_ptr<SpeechAnalyzerHelper> m_helper;
    TaskGuard m_guard;
};

} // namespace zelm::recording
