#pragma once

// Listens on the accessibility bus as a screen reader does: it registers
// with the bus's registry for the events Orca reads notifications from
// (an object's "showing" state turning on), and keeps, for each one, the
// role and name the object reports over the bus. Run the test under
// with-screen-reader.sh. Main thread.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QVariant>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>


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
        // Where the object answers on the bus.
        QString service;
        QString path;
    };

    // One object of an application's tree, as a screen reader reads it when
    // it walks the window (flat review).
    struct Node {
        QString service;
        QString path;
        QString role;
        QString name;
        QString description;
        // The AT-SPI state bits (AtspiStateType: bit 23 is selected).
        std::uint64_t states = 0;
        bool has(int state) const { return (states >> state) & 1U; }
    };
    static constexpr int stateSelected = 23;
    static constexpr int stateFocused = 12;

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

    // Every object of every application on the bus, walked from the
    // registry as a screen reader does (each question answered while the
    // event loop runs); empty when the bus did not answer.
    std::vector<Node> tree();
    // A property of one object ("org.a11y.atspi.Value", "CurrentValue"),
    // none when it did not answer.
    std::optional<QVariant> property(const QString &service, const QString &path, const QString &interface,
                                     const QString &name);
    // Calls a method of one object and waits for its answer (an error
    // message when it failed).
    QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
                      const QVariantList &args = {});

private Q_SLOTS:
    void stateChanged(const QDBusMessage &message);

private:
    void walk(const QString &service, const QString &path, int depth, std::vector<Node> &out);

    QDBusConnection m_bus;
    QString m_error;
    std::vector<std::shared_ptr<Heard>> m_heard;
};

} // namespace zelm::test
