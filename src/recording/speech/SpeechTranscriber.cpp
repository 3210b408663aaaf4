#include "recording/speech/SpeechTranscriber.h"

#include "recording/speech/SpeechAnalyzerHelper.h"
#include "recording/speech/SpeechConsole.h"
#include "recording/speech/SpeechDecoder.h"

#include <QPointer>

#include <utility>

namespace zelm::recording {

SpeechTranscriber::SpeechTranscriber(QObject *parent)
    : SpeechTranscriber(SpeechTranscriberOptions{}, parent)
{
}

SpeechTranscriber::SpeechTranscriber(SpeechTranscriberOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
}

SpeechTranscriber::~SpeechTranscriber()
{
    // A stop resumed by the teardown below must see its owner gone.
    m_guard.cancelAll();
    if (auto helper = std::exchange(m_helper, nullptr))
        helper->cancelSync();
}

bool SpeechTranscriber::isAvailable() const
{
    const QLocale locale = m_options.locale.value_or(QLocale());
    // The C locale ("C.UTF-8" of a bare system) speaks English too.
    const bool english = locale.language() == QLocale::English || locale.language() == QLocale::C;
    return english && SpeechDecoder::isModelInstalled(m_options.modelDirectory);
}

QCoro::Task<bool> SpeechTranscriber::requestAuthorization()
{
    // Nobody is asked; recognition is possible exactly when the model is
    // there, which is what the permissions model shows for it too.
    setPermissionDenied(false);
    co_return SpeechDecoder::isModelInstalled(m_options.modelDirectory);
}

QCoro::Task<std::optional<SpeechFeeder>> SpeechTranscriber::start(TextCallback onFinalized, TextCallback onVolatile)
{
    auto life = m_guard.life();
    if (!isAvailable())
        co_return std::nullopt;
    setFinalizedText(QString());
    setVolatileText(QString());
    auto helper = std::make_shared<SpeechAnalyzerHelper>(m_options);
    auto previous = std::exchange(m_helper, helper);
    if (previous)
        previous->cancelSync();
    else
        emit hasSessionChanged();

    QPointer<SpeechTranscriber> self(this);
    auto finalized = [self, onFinalized = std::move(onFinalized)](const QString &text) {
        if (self)
            self->setFinalizedText(text);
        if (onFinalized)
            onFinalized(text);
    };
    auto hypothesis = [self, onVolatile = std::move(onVolatile)](const QString &text) {
        if (self)
            self->setVolatileText(text);
        if (onVolatile)
            onVolatile(text);
    };
    auto starting = helper->start(std::move(finalized), std::move(hypothesis));
    SpeechFeeder feeder = co_await starting;
    if (!life.alive() || m_helper != helper) {
        // Cancelled or replaced while the model loaded.
        helper->cancelSync();
        co_return std::nullopt;
    }
    if (helper->isEnding()) {
        // A stop overtook the load; that stop ends the session.
        co_return std::nullopt;
    }
    co_return feeder;
}

QCoro::Task<QString> SpeechTranscriber::stop()
{
    auto life = m_guard.life();
    if (!m_helper)
        co_return displayText().trimmed();
    auto helper = m_helper;
    auto stopping = helper->stop();
    co_await stopping;
    if (!life.alive())
        co_return QString();
    const QString result = displayText().trimmed();
    writeSpeechConsole(m_options.console,
                       QStringLiteral("[SpeechTranscriber] Stopped. Transcript length: %1").arg(result.size()));
    // A session started while this one drained is not this stop's to end.
    if (m_helper == helper) {
        takeHelper();
        setFinalizedText(QString());
        setVolatileText(QString());
    }
    co_return result;
}

void SpeechTranscriber::cancel()
{
    if (!m_helper)
        return;
    auto helper = takeHelper();
    setFinalizedText(QString());
    setVolatileText(QString());
    helper->cancelSync();
}

QString SpeechTranscriber::displayText() const
{
    if (m_volatileText.isEmpty())
        return m_finalizedText;
    if (m_finalizedText.isEmpty())
        return m_volatileText;
    return m_finalizedText + QLatin1Char(' ') + m_volatileText;
}

std::shared_ptr<SpeechAnalyzerHelper> SpeechTranscriber::takeHelper()
{
    auto helper = std::exchange(m_helper, nullptr);
    if (helper)
        emit hasSessionChanged();
    return helper;
}

void SpeechTranscriber::setFinalizedText(const QString &text)
{
    if (m_finalizedText == text)
        return;
    m_finalizedText = text;
    emit finalizedTextChanged();
    emit displayTextChanged();
}

void SpeechTranscriber::setVolatileText(const QString &text)
{
    if (m_volatileText == text)
        return;
    m_volatileText = text;
    emit volatileTextChanged();
    emit displayTextChanged();
}

void SpeechTranscriber::setPermissionDenied(bool denied)
{
    if (m_permissionDenied == denied)
        return;
    m_permissionDenied = denied;
    emit permissionDeniedChanged();
}

} // namespace zelm::recording

#include "moc_SpeechTranscriber.cpp"
