#pragma once

#include <QObject>
#include <QString>

namespace zelm::quicklaunch {

// What the recovery view needs of an audio player. Positions in seconds.
// `changed` tells of a new duration or state the player learnt on its own
// (media loaded, end reached); `failed` of media that turned out unplayable.
class RecordingRecoveryPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual double duration() const = 0;
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual bool isPlaying() const = 0;
    virtual bool prepareToPlay() = 0;
    virtual bool play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void changed();
    void failed(const QString &description);
};

} // namespace zelm::quicklaunch
