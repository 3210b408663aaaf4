#pragma once

// Listens on the accessibility bus as a screen reader does: it registers
// with the bus's registry for the events Orca reads notifications from
// (an object's "showing" state turning on), and keeps, for each one, the
// role and name the object reports over the bus. Run the test under
// with-screen-reader.sh. Main thread.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QDBusMessage;

namespace zelm::test {

class ScreenReaderListener final : public QObject {
    Q_OBJECT
public:
    struct Heard {
        QString state; // "showing", "focused", ...
        QString role;  // as the bus names it: "notification", "label", ...
        QString name;
        // The names of its children, as the bus gives them (they may come
        // a moment after the rest).
        QStringList children;
        bool answered = false;
    };

    // Listens for the states Orca follows: an object shown, and with
    // `focus` the object that takes the keyboard focus.
    explicit ScreenReaderListener(bool focus = false);
    ~ScreenReaderListener() override;

    // Empty when it listens; otherwise why not.
    QString error() const { return m_error; }

    // Every object shown (or focused) since the last clear(), in order; the
    // role reads "?" until the application has answered.
    std::vector<Heard> heard() const;
    // What Orca reads out: the names of the notifications and alerts shown.
    QStringList spoken() const;
    // The objects that took the focus, once answered.
    std::vector<Heard> focused() const;
    // Qt's bridge hears of a new listener a moment after it registers, and
    // sends nothing until then: announces a probe every 100 ms until it is
    // heard, then clears. False when it never is.
    bool waitUntilHeard();
    void clear() { m_heard.clear(); }

private Q_SLOTS:
    void stateChanged(const QDBusMessage &message);

private:
    QDBusConnection m_bus;
    QString m_error;
    std::vector<std::shared_ptr<Heard>> m_heard;
};

} // namespace zelm::test
