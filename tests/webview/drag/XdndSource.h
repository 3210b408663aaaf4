#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace zelm::test {

// How a drag's source keeps a direct save (XDS) when the drop asks for it.
struct DirectSave {
    enum class Answer {
        // Writes the file at the address the target gave, then answers "S".
        savedBefore,
        // Answers "S" at once and writes `files` under their own names into
        // the address's folder once the drag has ended, as archive managers
        // extract: one after the other, the last one in two halves with
        // `gapMs` between them while it stays open.
        savedAfterTheDrag,
        // Answers "F": it cannot write there (the target may ask for
        // application/octet-stream).
        cannotSaveThere,
        // Answers "E".
        error,
    };
    QByteArray suggestedName;
    Answer answer = Answer::savedBefore;
    QList<QPair<QString, QByteArray>> files;
    int gapMs = 0;
};

// What a drag offers: targets with their data, and a direct save (which
// adds the "XdndDirectSave0" target and the suggested name on its window).
struct DragOffer {
    QList<QPair<QByteArray, QByteArray>> targets;
    std::optional<DirectSave> directSave;
};

// What the drag's source saw.
struct DragOutcome {
    bool accepted = false; // the target's XdndStatus took the drop
    bool finished = false; // XdndFinished came
    QByteArray address;    // its XdndDirectSave0 property when the save was asked for
    QStringList requested; // the targets the target asked for, in order
    QString failure;       // what went wrong in the source itself
};

// An XDND drag source as another application: its own X connection and
// thread, a window that owns XdndSelection, XdndEnter and one XdndPosition
// at `at` (root coordinates) sent to `window`, XdndDrop once the target
// accepts (XdndLeave when it refuses), the selection requests answered
// until XdndFinished.
class XdndSource {
public:
    // On `display` (":N"), or on $DISPLAY when empty.
    explicit XdndSource(DragOffer offer, QString display = {});
    ~XdndSource();
    XdndSource(const XdndSource &) = delete;
    XdndSource &operator=(const XdndSource &) = delete;

    void drag(quint32 window, QPoint at);
    // The drag has ended (and a save after it is written).
    bool done() const { return m_done.load(); }
    DragOutcome outcome() const;

private:
    void run(quint32 window, QPoint at);

    const DragOffer m_offer;
    const QString m_display;
    std::thread m_thread;
    std::atomic_bool m_done = false;
    std::atomic_bool m_stop = false;
    mutable std::mutex m_mutex;
    DragOutcome m_outcome;
};

} // namespace zelm::test
