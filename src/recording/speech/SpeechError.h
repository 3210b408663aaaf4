#pragma once

#include <QString>

#include <stdexcept>

namespace zelm::recording {

// A transcription session could not be prepared (the recogniser's model
// would not load).
class SpeechError : public std::runtime_error {
public:
    explicit SpeechError(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {
    }
    const QString &description() const { return m_description; }

private:
    QString m_description;
};

} // namespace zelm::recording
