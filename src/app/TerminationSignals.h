#pragma once

#include <QObject>

class QSocketNotifier;

namespace zelm {

// SIGTERM, SIGINT and SIGHUP turned into a signal on the main thread, so a
// session end or `kill` takes the application's normal quit path.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace zelm
